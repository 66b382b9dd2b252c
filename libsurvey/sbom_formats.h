// The bills of materials: CycloneDX 1.6 JSON, SPDX 2.3 JSON and SPDX 3.0.1
// JSON-LD, of one image or of a release of several, with what the component
// map and the options add to what the image tells.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "libsurvey/component_map.h"
#include "libsurvey/listing_formats.h"

namespace libsurvey {

// What the user tells the bill of materials beyond the image; an empty text
// is not given.
struct SbomOptions {
  std::string Supplier = {};         // of the image and of each library the map names no supplier for
  std::string Author = {};           // of the document: "NAME <EMAIL>", a URL, or a name alone
  std::string FirmwareName = {};     // empty: the file's name without its folders
  std::string FirmwareVersion = {};  // at most kMaxSbomVersionLength characters
  std::string ProductName = {};      // a release of images: the product at the top
  std::string ProductVersion = {};
  const ComponentMap* Components = nullptr;  // none: no map
};

// CycloneDX limits a version text to 1024 characters.
inline constexpr std::size_t kMaxSbomVersionLength = 1024;

// --author as its parts: "NAME <EMAIL>" gives both, "http://..." or
// "https://..." the URL alone, any other text the name alone.
struct AuthorParts {
  std::string Name;
  std::string Email;
  std::string Url;
};
AuthorParts SplitAuthor(std::string_view author);

// One image of a document, held by the caller while the document is written.
struct SbomImage {
  const ImageFacts& Facts;
  const ListingRows& Rows;
};

// A bill of materials of one image (Image), or of a release of several
// (Document) with the product at the top. The product is the options'
// ProductName, or else the map's; without one, a document describes a
// single image.
//
// Every document names, as the table does, each library's file: its name
// and ".a". Of each component it says that it holds code that runs
// (executable), whether it is an archive (a library's archive; an image when
// it is compressed), and that what it holds is known (structured: the
// archive's members, the image's libraries from its version records); that
// the image's, and the product's, list of what they hold is complete (every
// record of the image was read) and that nothing is known of what a library
// needs in turn. Texts are written as valid UTF-8.
//
// A document's identifiers are derived before its first byte is written,
// from what decides it: the images' SHA-256 and the names the document gives
// them, the time stamp, the tool's version, the options and the map's
// SHA-256. The same images listed the same way always get the same
// identifiers, and others (or another time, name or map) others. Without a
// hash of each image, and when the stamps bring a serial number, they come
// from that serial number, which is random.
class SbomWriter : public ListingWriter {
 public:
  void Image(const ImageFacts& image, const ListingRows& rows) final {
    const SbomImage one{image, rows};
    Document(std::span(&one, 1));
  }
  virtual void Document(std::span<const SbomImage> images) = 0;

 protected:
  SbomWriter(ListingOutput& out, const SbomStamps& stamps, std::string_view toolVersion, SbomOptions options)
      : ListingWriter(out), json_(out), stamps_(stamps), toolVersion_(toolVersion), options_(std::move(options)) {}

  JsonWriter json_;
  const SbomStamps& stamps_;
  std::string_view toolVersion_;
  // A copy: the options are often a temporary of the caller's.
  SbomOptions options_;
};

// A CycloneDX 1.6 JSON document. The top component (metadata.component) is
// the image (type firmware, its name and version, its SHA-256 and SHA-512
// when given, property fwtools:compressed) or the product, with the images
// as components of type firmware; each row is a component of type library
// (name, version, purl, properties fwtools:stamped, fwtools:revision when
// stamped, fwtools:build_date when the text reads as a date,
// fwtools:build_date_text), under its image in a release. The author is
// metadata.authors (a URL: metadata.manufacturer), the tool libsurvey of
// `toolVersion`; each component depends on what it holds, and the
// compositions say how completely.
//
// A library's bom-ref is "lib/NAME@VERSION/rREVISION" ("/unstamped" for no
// revision), name and version percent-encoded byte for byte, so that it
// stays the same whatever else the image holds; a library whose name
// compares equal to another's gets "/N" behind it, its place among them from
// 1, so that every reference is unique. In a release each image is
// "firmware/N", N its place on the command line from 1, and its libraries'
// references have "firmware/N/" before them. The purl is the map's, or
// "pkg:generic/NAME@VERSION" of the texts as the document writes them,
// percent-encoded; none for an empty name, no "@VERSION" for an empty version.
// The serial number is a UUID of version 8.
class CycloneDxWriter final : public SbomWriter {
 public:
  CycloneDxWriter(ListingOutput& out, const SbomStamps& stamps, std::string_view toolVersion,
                  SbomOptions options = {})
      : SbomWriter(out, stamps, toolVersion, std::move(options)) {}
  void Document(std::span<const SbomImage> images) override;
};

// An SPDX 2.3 JSON document: the document DESCRIBES the top package (the
// image, or the product), which CONTAINS each image of a release, which
// CONTAINS each of its libraries. A package's SPDXID is "SPDXRef-" and its
// CycloneDX bom-ref written with letters, digits and '.' as they are, "--"
// for '/' and "-XX" for any other byte; the document namespace is
// "https://spdx.org/spdxdocs/libsurvey-UUID".
class SpdxWriter final : public SbomWriter {
 public:
  SpdxWriter(ListingOutput& out, const SbomStamps& stamps, std::string_view toolVersion, SbomOptions options = {})
      : SbomWriter(out, stamps, toolVersion, std::move(options)) {}
  void Document(std::span<const SbomImage> images) override;
};

// An SPDX 3.0.1 JSON-LD document (the core, software and simple licensing
// profiles): an SpdxDocument and a software_Sbom whose root is the top
// package; the packages as in SPDX 2.3, related by "contains" (complete) and
// each library's "dependsOn" (no assertion); suppliers as Organizations,
// licences as license expressions related by "hasDeclaredLicense". Each
// element's spdxId is the document's IRI, "#" and its CycloneDX bom-ref.
// File names and the executable, archive and structured properties are
// carried as CycloneDX properties (extension_CdxPropertiesExtension), the
// purpose also as software_additionalPurpose.
class Spdx3Writer final : public SbomWriter {
 public:
  Spdx3Writer(ListingOutput& out, const SbomStamps& stamps, std::string_view toolVersion, SbomOptions options = {})
      : SbomWriter(out, stamps, toolVersion, std::move(options)) {}
  void Document(std::span<const SbomImage> images) override;
};

}  // namespace libsurvey
