// The component map: what only the maker knows of an image's libraries (their
// supplier, licence, purl, CPE, home page and description) and of the image
// itself, kept in a JSON file beside the release scripts and read with
// --components. Its shape is fwtools.components/1, which
// schemas/fwtools.components-1.schema.json describes as a JSON Schema.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace libsurvey {

inline constexpr std::string_view kComponentMapSchema = "fwtools.components/1";

// Who supplies a component; an empty text is not known.
struct Supplier {
  std::string Name;
  std::string Url;
  std::string Email;
  bool Known() const { return !Name.empty(); }
};

// What the map tells of one component; an empty text is not known.
struct ComponentInfo {
  libsurvey::Supplier Supplier;
  std::string License;  // an SPDX licence expression
  std::string Purl;
  std::string Cpe;  // a CPE 2.3 formatted string
  std::string Homepage;
  std::string Description;
};

// The product that a release of images belongs to.
struct ProductInfo {
  std::string Name;
  std::string Version;
};

class ComponentMap {
 public:
  struct Library {
    std::string Key;  // as the map writes it: NAME or NAME@VERSION
    ComponentInfo Info;
  };

  const ComponentInfo& Firmware() const { return firmware_; }
  const ProductInfo& Product() const { return product_; }
  const std::vector<Library>& Libraries() const { return libraries_; }
  // The SHA-256 of the map's text, in hex: what the documents' identifiers
  // are derived from. Empty when it could not be made.
  const std::string& Digest() const { return digest_; }

  // The index in Libraries() of the entry for a library: the key
  // NAME@VERSION before the key NAME, texts compared byte for byte; none for
  // a library the map does not name.
  std::optional<std::size_t> Find(std::string_view name, std::string_view version) const;
  // The entry's information, or null.
  const ComponentInfo* Info(std::string_view name, std::string_view version) const {
    const std::optional<std::size_t> index = Find(name, version);
    return index ? &libraries_[*index].Info : nullptr;
  }

 private:
  friend class ComponentMapReader;
  ComponentInfo firmware_;
  ProductInfo product_;
  std::string digest_;
  std::vector<Library> libraries_;  // in the order of their keys
  std::map<std::string, std::size_t, std::less<>> byKey_;
  mutable std::string lookupKey_;  // NAME@VERSION of a lookup, kept for its room
};

// A map read, or why not: "PATH:LINE:COLUMN: why" (line and column from 1,
// the column in bytes), or "PATH: why" where no place in the text is at fault.
struct LoadedComponentMap {
  std::optional<ComponentMap> Map;
  std::string Failure;
};

// The largest map read: far more than any release needs.
inline constexpr std::size_t kMaxComponentMapBytes = 16u << 20;

// Reads and checks the map in the file `path`.
LoadedComponentMap LoadComponentMap(const char* path);

// Checks the map in `text`; `path` names it in the messages.
LoadedComponentMap ParseComponentMap(std::string_view text, std::string_view path);

// What is wrong with the syntax of an SPDX licence expression ("MIT",
// "Apache-2.0 OR MIT", "GPL-2.0-or-later WITH Classpath-exception-2.0",
// "LicenseRef-Acme AND (BSD-3-Clause OR MIT)"); empty when nothing is. The
// identifiers are checked for their form, not looked up in the licence list,
// which changes more often than the tools; the operators are AND, OR and WITH
// in capitals.
std::string LicenseExpressionMistake(std::string_view expression);

}  // namespace libsurvey
