#include "libsurvey/sbom_formats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <span>

#include "libsurvey/sha2.h"

namespace libsurvey {
namespace {

// Both cases of hexadecimal digits pass. An empty or shortened text fails on its length, and the
// callers then leave the hash out rather than write a malformed one.
bool IsHexOfLength(std::string_view text, std::size_t length) {
  return text.size() == length && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Two digits a byte: 64 for the 32 bytes of a SHA-256, 128 for the 64 bytes of a SHA-512.
bool IsSha256Hex(std::string_view text) { return IsHexOfLength(text, 64); }
bool IsSha512Hex(std::string_view text) { return IsHexOfLength(text, 128); }

// The file's name without the folders before it.
std::string_view FileNameOf(std::string_view path) {
#ifdef _WIN32
  // Windows takes either slash as a separator, even mixed in one path, so the last of both kinds
  // counts.
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.rfind('/');
#endif
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A path that ends in a separator has nothing after it: "images/" gives "images/" again rather
  // than an empty name. The result is empty only for an empty path, and it is a view into `path`,
  // so it lives no longer than that text.
  return name.empty() ? path : name;
}

// The longest value, -9223372036854775808, takes 20 characters, so the 24 always suffice and the
// error code of to_chars needs no check.
void AppendDecimal(std::string& out, std::int64_t value) {
  std::array<char, 24> digits;
  const std::to_chars_result end = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), end.ptr);
}

// Appends the bytes of `text` as a purl writes a component: ASCII letters,
// digits, '.', '-', '_', '~' and ':' as they are, every other byte as %XX.
// As UTF-8 (`asUtf8`), a byte outside a well-formed sequence stands for
// U+FFFD, as in the document's other texts; else every byte is taken as it
// is, so that different texts always give different results.
void AppendPercentEncoded(std::string& out, std::string_view text, bool asUtf8) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // U+FFFD in UTF-8. It passes through putByte like any other text and so comes out as
  // "%EF%BF%BD".
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  // The byte is unsigned so that the shift gives an index from 0 to 15; a negative char would
  // index before the digits. A space, 0x20, becomes "%20".
  const auto putByte = [&out](unsigned char byte) {
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        std::string_view(".-_~:").find(static_cast<char>(byte)) != std::string_view::npos) {
      out += static_cast<char>(byte);
      return;
    }
    out += '%';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  };
  for (std::size_t at = 0; at < text.size();) {
    // A length of 0 marks a byte that begins no well-formed sequence. With the bytes 'a', 0xFF,
    // 'b' the result is "a%EF%BF%BDb" as UTF-8 and "a%FFb" otherwise.
    const std::size_t length = asUtf8 ? WellFormedSequenceLength(text.substr(at)) : 1;
    const std::string_view piece = length == 0 ? kReplacement : text.substr(at, length);
    for (const char c : piece) putByte(static_cast<unsigned char>(c));
    // A malformed byte is stepped over alone, so the loop always moves on and the next byte gets
    // its own chance to begin a sequence.
    at += length == 0 ? 1 : length;
  }
}

// The position of row `index` among the rows whose names compare equal, from
// 1, given that of the row before; 0 for a name that no other row has.
std::size_t NameOrdinal(const ListingRows& rows, std::size_t index, std::size_t previous) {
  // Only neighbours are compared, so equal names must stand next to each other in the rows, and
  // the calls must go through the rows in order, each given the result of the one before. The
  // names A, B, B, B, C give 0, 1, 2, 3, 0: the first B gets 1 by looking ahead, the others count
  // on from it.
  if (index > 0 && rows.SameName(index - 1, index)) return previous + 1;
  return index + 1 < rows.Count() && rows.SameName(index, index + 1) ? 1 : 0;
}

// PREFIX "lib/NAME@VERSION/rREVISION" (or ".../unstamped"), then "/N" for
// the N-th of equal names, in place of what `ref` held.
void MakeLibraryRef(std::string& ref, std::string_view prefix, const ListingRow& row, std::size_t nameOrdinal) {
  ref.assign(prefix).append("lib/");
  AppendPercentEncoded(ref, row.LibName, false);
  ref += '@';
  AppendPercentEncoded(ref, row.LibVersion, false);
  if (row.Revision) {
    ref += "/r";
    AppendDecimal(ref, *row.Revision);
  } else {
    ref += "/unstamped";
  }
  // Rows may agree in name, version and revision; the ordinal alone then keeps their references
  // apart. A name that occurs once gets no suffix.
  if (nameOrdinal != 0) {
    ref += '/';
    AppendDecimal(ref, static_cast<std::int64_t>(nameOrdinal));
  }
}

void MakeGenericPurl(std::string& purl, const ListingRow& row) {
  purl.assign("pkg:generic/");
  AppendPercentEncoded(purl, row.LibName, true);
  if (!row.LibVersion.empty()) {
    purl += '@';
    AppendPercentEncoded(purl, row.LibVersion, true);
  }
}

// An SPDX 2.3 identifier of a bom-ref: "SPDXRef-", then letters, digits and
// '.' as they are, "--" for '/', "-XX" for every other byte (a "%XX" of the
// reference as it stands). No two references give the same identifier.
void MakeSpdxId(std::string& id, std::string_view ref) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  id.assign("SPDXRef-");
  for (std::size_t at = 0; at < ref.size(); ++at) {
    const char c = ref[at];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.') {
      id += c;
    } else if (c == '/') {
      id += "--";
    } else if (c == '%' && at + 2 < ref.size()) {
      id += '-';
      id += ref[at + 1];
      id += ref[at + 2];
      at += 2;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      id += '-';
      id += kDigits[byte >> 4];
      id += kDigits[byte & 0x0F];
    }
  }
}

// Each library of `rows` in order, with its place among equal names.
template <class Visit>
void ForEachLibrary(const ListingRows& rows, const ListingOutput& out, Visit visit) {
  // The ordinal is carried from row to row and starts at 0 on each walk, so every walk over the
  // same rows numbers them alike. A failed output ends the walk early, since nothing written after
  // that is of use.
  for (std::size_t i = 0, ordinal = 0; i < rows.Count() && !out.Failed(); ++i) {
    ordinal = NameOrdinal(rows, i, ordinal);
    visit(rows.Row(i), ordinal);
  }
}

// Stands for a missing map or a missing entry, so that the lookups can return a reference and
// their callers test fields for being empty instead of a pointer for null. It has static storage,
// so that reference never dangles.
const ComponentInfo kNothingKnown;

// Who a component comes from, as far as the map and the options tell.
struct Party {
  // Views only: the texts belong to the component's information or to the options, which must
  // outlive the Party.
  std::string_view Name;
  std::string_view Url;
  std::string_view Email;
  // The name decides alone. A URL or an e-mail address without a name counts as nothing known and
  // is not written.
  bool Known() const { return !Name.empty(); }
};

// What the document says beyond the rows: the top, the images' names and
// references, the map's information and the identifiers' seed.
class Release {
 public:
  // The images and options are referred to, not copied, and the product's name and version are
  // views into the options or the map, so all of these must outlive the Release.
  Release(std::span<const SbomImage> images, const SbomOptions& options, const SbomStamps& stamps,
          std::string_view toolVersion, std::string_view purpose)
      : images_(images), options_(options) {
    const ComponentMap* map = options.Components;
    // The option wins over the map's product. If neither gives a name the view stays empty, which
    // makes the document one about a single image (see IsProduct).
    productName_ = !options.ProductName.empty() ? std::string_view(options.ProductName)
                   : map != nullptr             ? std::string_view(map->Product().Name)
                                                : std::string_view();
    // The map's version belongs to the map's product name, so it is used only if the option did
    // not replace that name. With a product name from the options, a map that says 2.0 and no
    // version option, the version stays empty.
    productVersion_ = !options.ProductVersion.empty() ? std::string_view(options.ProductVersion)
                      : map != nullptr && options.ProductName.empty() ? std::string_view(map->Product().Version)
                                                                      : std::string_view();
    author_ = SplitAuthor(options.Author);
    productInfo_ = FirmwareInfo();
    productInfo_.Purl.clear();  // the image's, not the product's
    productInfo_.Cpe.clear();
    // This comes last because DerivedUuid hashes the product's name and version set above. A
    // serial number from the stamps is taken unchanged and must have the "urn:uuid:" form that
    // UuidText cuts.
    uuid_ = stamps.SerialNumber.empty() ? DerivedUuid(stamps, toolVersion, purpose) : stamps.SerialNumber;
  }

  // Decides the shape of the whole document. With a product name there is a component "product"
  // that holds the images; without one the image itself is the top.
  bool IsProduct() const { return !productName_.empty(); }
  std::string_view ProductName() const { return productName_; }
  std::string_view ProductVersion() const { return productVersion_; }
  std::size_t Count() const { return images_.size(); }
  const SbomImage& Image(std::size_t i) const { return images_[i]; }
  const AuthorParts& Author() const { return author_; }
  // "urn:uuid:..."
  const std::string& Uuid() const { return uuid_; }
  // Skips the nine characters of "urn:uuid:". On a text shorter than that, substr would throw.
  std::string_view UuidText() const { return std::string_view(uuid_).substr(9); }

  // A name from the options replaces that of every image, not just the first; otherwise each image
  // goes by its file's name.
  std::string_view ImageName(std::size_t i) const {
    return options_.FirmwareName.empty() ? FileNameOf(images_[i].Facts.FilePath)
                                         : std::string_view(options_.FirmwareName);
  }
  std::string_view ImageVersion() const { return options_.FirmwareVersion; }
  std::string_view TopRef() const { return IsProduct() ? "product" : "firmware"; }
  // Counts from 1, so image 0 of a product is "firmware/1". Without a product the result is
  // "firmware" whatever the index, so references are distinct only if there is a single image.
  std::string ImageRef(std::size_t i) const {
    return IsProduct() ? "firmware/" + std::to_string(i + 1) : std::string("firmware");
  }
  // Under a product the image's reference goes before those of its libraries, as in
  // "firmware/1/lib/...", so that the same library in two images has two references.
  std::string LibraryPrefix(std::size_t i) const { return IsProduct() ? ImageRef(i) + "/" : std::string(); }

  // The map describes one firmware, so all images of a product share this information.
  const ComponentInfo& FirmwareInfo() const {
    return options_.Components != nullptr ? options_.Components->Firmware() : kNothingKnown;
  }
  // What the map tells of the image, but what names the image alone.
  const ComponentInfo& ProductComponent() const { return productInfo_; }
  // Looked up by name and version together; a null result means that the map has no entry for the
  // pair.
  const ComponentInfo& LibraryInfo(const ListingRow& row) const {
    const ComponentInfo* info =
        options_.Components != nullptr ? options_.Components->Info(row.LibName, row.LibVersion) : nullptr;
    return info != nullptr ? *info : kNothingKnown;
  }
  // The map's supplier of the component, or else --supplier.
  Party SupplierOf(const ComponentInfo& info) const {
    // The map's supplier is taken whole or not at all: the option's name is never mixed with a URL
    // or an e-mail address of the map. If the option is empty as well, the Party is not Known.
    if (info.Supplier.Known()) return {info.Supplier.Name, info.Supplier.Url, info.Supplier.Email};
    return {options_.Supplier, {}, {}};
  }

 private:
  // The first bytes of the SHA-256 of what decides the document. NUL ends
  // each part, since none can hold one, so that no two sets of parts give
  // the same bytes.
  std::string DerivedUuid(const SbomStamps& stamps, std::string_view toolVersion, std::string_view purpose) const {
    Sha256 hash;
    // The end byte is hashed for an empty part too, so an empty part still holds its place: "a"
    // followed by an empty part differs from an empty part followed by "a".
    const auto part = [&hash](std::string_view text) {
      hash.Update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      static constexpr std::uint8_t kEnd = 0;
      hash.Update(std::span(&kEnd, 1));
    };
    bool hashed = true;
    part(purpose);
    for (std::size_t i = 0; i < images_.size(); ++i) {
      hashed = hashed && IsSha256Hex(images_[i].Facts.Sha256Hex);
      part(images_[i].Facts.Sha256Hex);
      part(ImageName(i));
    }
    // Without a valid SHA-256 for each image the parts do not tell what was read, and two
    // different images could get the same UUID. A random one is used then, so the document is no
    // longer repeatable.
    if (!hashed) return RandomSerialNumber();
    const std::string_view mapDigest =
        options_.Components != nullptr ? std::string_view(options_.Components->Digest()) : std::string_view();
    // The order and number of these parts settle the result: moving, adding or dropping one gives
    // every document a new UUID, even for unchanged input. The timestamp is among them, so a
    // repeatable document needs a fixed one. The map enters by its digest, which is empty if there
    // is no map.
    for (const std::string_view text :
         {std::string_view(stamps.Timestamp), toolVersion, std::string_view(options_.FirmwareVersion),
          std::string_view(options_.Supplier), std::string_view(options_.Author), productName_, productVersion_,
          mapDigest}) {
      part(text);
    }
    // The hash may fail and then has no digest; the random number takes over here too.
    const std::optional<Sha256::Digest> digest = hash.Finish();
    if (!digest) return RandomSerialNumber();
    std::array<std::uint8_t, 16> bytes;
    // A UUID has 16 bytes, so only the first half of the 32-byte digest is used.
    std::copy_n(digest->begin(), bytes.size(), bytes.begin());
    return FormatUuid(bytes, 8);
  }

  // Neither the images nor the options are owned here, while the author's parts, the product's
  // information and the UUID are the Release's own.
  std::span<const SbomImage> images_;
  const SbomOptions& options_;
  std::string_view productName_;
  std::string_view productVersion_;
  AuthorParts author_;
  ComponentInfo productInfo_;
  std::string uuid_;
};

// The guideline's properties of a component, by their CycloneDX names.
struct FileProperties {
  std::string_view FileName;
  bool Archive = false;
};

template <class Put>
void ForEachFileProperty(const FileProperties& file, Put put) {
  if (!file.FileName.empty()) put("bsi:component:filename", file.FileName);
  put("bsi:component:executable", "executable");
  put("bsi:component:archive", file.Archive ? "archive" : "no archive");
  put("bsi:component:structured", "structured");
}

// A library's file: its name and ".a", as the table shows it.
std::string LibraryFileName(const ListingRow& row) {
  // A row without a name still gives ".a", so a library's file name is never empty and its
  // property is always written.
  std::string name(row.LibName);
  return name.append(".a");
}

// --- CycloneDX ----------------------------------------------------------------

void PutProperty(JsonWriter& json, std::string_view name, std::string_view value) {
  json.BeginObject().Key("name").String(name).Key("value").String(value).EndObject();
}

// An organizational entity: name, url, contact e-mail.
void PutCdxEntity(JsonWriter& json, const char* key, const Party& party) {
  // The return comes before the key is written, since a key without a value would break the JSON.
  // An unknown party so leaves no trace in the object.
  if (!party.Known()) return;
  json.Key(key).BeginObject().Key("name").String(party.Name);
  if (!party.Url.empty()) json.Key("url").BeginArray().String(party.Url).EndArray();
  if (!party.Email.empty()) {
    json.Key("contact").BeginArray().BeginObject().Key("email").String(party.Email).EndObject().EndArray();
  }
  json.EndObject();
}

class CdxDocument {
 public:
  CdxDocument(JsonWriter& json, ListingOutput& out, const Release& release) : json_(json), out_(out), release_(release) {}

  // What the map tells of a component: its supplier (who is also its maker),
  // description, licence, CPE and home page, all but the purl.
  void PutKnown(const ComponentInfo& info, bool nameAndVersionFirst, auto putNameAndVersion) {
    // The caller opens the component's object beforehand and closes it afterwards. The supplier
    // may come from the options, the manufacturer from the map alone: with only --supplier given,
    // a supplier is written and no manufacturer.
    const Party supplier = release_.SupplierOf(info);
    PutCdxEntity(json_, "supplier", supplier);
    PutCdxEntity(json_, "manufacturer", {info.Supplier.Name, info.Supplier.Url, info.Supplier.Email});
    if (nameAndVersionFirst) putNameAndVersion();
    if (!info.Description.empty()) json_.Key("description").String(info.Description);
    if (!info.License.empty()) {
      // The licence comes from the map and was not found in the image, hence "declared" rather
      // than "concluded".
      json_.Key("licenses").BeginArray().BeginObject().Key("expression").String(info.License);
      json_.Key("acknowledgement").String("declared").EndObject().EndArray();
    }
    if (!info.Cpe.empty()) json_.Key("cpe").String(info.Cpe);
    if (!info.Homepage.empty()) {
      json_.Key("externalReferences").BeginArray().BeginObject().Key("type").String("website");
      json_.Key("url").String(info.Homepage).EndObject().EndArray();
    }
  }

  // `withLibraries` is false if the image is the document's own top, whose libraries then stand in
  // the outer "components"; under a product each image holds its libraries itself.
  void PutImage(std::size_t i, bool withLibraries) {
    const ImageFacts& facts = release_.Image(i).Facts;
    const ComponentInfo& info = release_.FirmwareInfo();
    json_.BeginObject().Key("type").String("firmware").Key("bom-ref").String(release_.ImageRef(i));
    PutKnown(info, true, [&] {
      json_.Key("name").String(release_.ImageName(i));
      if (!release_.ImageVersion().empty()) json_.Key("version").String(release_.ImageVersion());
    });
    if (!info.Purl.empty()) json_.Key("purl").String(info.Purl);
    // The SHA-512 is written only beside a valid SHA-256, and without one the whole "hashes"
    // member is left out rather than written empty.
    if (IsSha256Hex(facts.Sha256Hex)) {
      json_.Key("hashes").BeginArray();
      json_.BeginObject().Key("alg").String("SHA-256").Key("content").String(facts.Sha256Hex).EndObject();
      if (IsSha512Hex(facts.Sha512Hex)) {
        json_.BeginObject().Key("alg").String("SHA-512").Key("content").String(facts.Sha512Hex).EndObject();
      }
      json_.EndArray();
    }
    json_.Key("properties").BeginArray();
    PutProperty(json_, "fwtools:compressed", facts.Compressed ? "true" : "false");
    // An image counts as an archive exactly when it is compressed.
    ForEachFileProperty({FileNameOf(facts.FilePath), facts.Compressed},
                        [&](std::string_view name, std::string_view value) { PutProperty(json_, name, value); });
    json_.EndArray();
    if (withLibraries) {
      json_.Key("components");
      PutLibraries(i);
    }
    json_.EndObject();
  }

  // Writes only the array, so the caller must have written its key. MakeLibraryRef has to run
  // before PutLibrary, which takes the bom-ref from `ref_` and not from an argument.
  void PutLibraries(std::size_t i) {
    const std::string prefix = release_.LibraryPrefix(i);
    json_.BeginArray();
    ForEachLibrary(release_.Image(i).Rows, out_, [&](const ListingRow& row, std::size_t ordinal) {
      MakeLibraryRef(ref_, prefix, row, ordinal);
      PutLibrary(row);
    });
    json_.EndArray();
  }

  // The product is no file, so it has no hashes and no file properties. Release has cleared the
  // CPE in this information, so PutKnown writes none for it.
  void PutProduct() {
    const ComponentInfo& info = release_.ProductComponent();
    json_.BeginObject().Key("type").String("firmware").Key("bom-ref").String("product");
    PutKnown(info, true, [&] {
      json_.Key("name").String(release_.ProductName());
      if (!release_.ProductVersion().empty()) json_.Key("version").String(release_.ProductVersion());
    });
    json_.EndObject();
  }

  // Each component depends on what it holds; a library on nothing the image
  // tells. The references are made again from the rows, which are not held.
  void PutDependencies() {
    json_.Key("dependencies").BeginArray();
    if (release_.IsProduct()) {
      json_.BeginObject().Key("ref").String("product").Key("dependsOn").BeginArray();
      for (std::size_t i = 0; i < release_.Count(); ++i) json_.String(release_.ImageRef(i));
      json_.EndArray().EndObject();
    }
    // Each image takes two walks over its rows: one for the references in its "dependsOn", one for
    // an entry per library. An image with libraries a and b gives three entries: the image with
    // both references, then a and b, each without "dependsOn" because what they need is not known.
    for (std::size_t i = 0; i < release_.Count(); ++i) {
      json_.BeginObject().Key("ref").String(release_.ImageRef(i)).Key("dependsOn");
      PutLibraryRefs(i);
      json_.EndObject();
      const std::string prefix = release_.LibraryPrefix(i);
      ForEachLibrary(release_.Image(i).Rows, out_, [&](const ListingRow& row, std::size_t ordinal) {
        MakeLibraryRef(ref_, prefix, row, ordinal);
        json_.BeginObject().Key("ref").String(ref_).EndObject();
      });
    }
    json_.EndArray();
  }

  // The top and the images hold what every record read says; what the
  // libraries need is not known.
  void PutCompositions() {
    // Sorts the references into two groups by how much is known of their dependencies: the product
    // and the images as "complete", all libraries as "unknown". A new kind of component has to
    // join one of them here.
    json_.Key("compositions").BeginArray();
    json_.BeginObject().Key("aggregate").String("complete").Key("dependencies").BeginArray();
    if (release_.IsProduct()) json_.String("product");
    for (std::size_t i = 0; i < release_.Count(); ++i) json_.String(release_.ImageRef(i));
    json_.EndArray().EndObject();
    json_.BeginObject().Key("aggregate").String("unknown").Key("dependencies").BeginArray();
    for (std::size_t i = 0; i < release_.Count(); ++i) {
      const std::string prefix = release_.LibraryPrefix(i);
      ForEachLibrary(release_.Image(i).Rows, out_, [&](const ListingRow& row, std::size_t ordinal) {
        MakeLibraryRef(ref_, prefix, row, ordinal);
        json_.String(ref_);
      });
    }
    json_.EndArray().EndObject();
    json_.EndArray();
  }

 private:
  // Writes the value of a "dependsOn" key that the caller has just written, so nothing may come
  // between the two.
  void PutLibraryRefs(std::size_t i) {
    const std::string prefix = release_.LibraryPrefix(i);
    json_.BeginArray();
    ForEachLibrary(release_.Image(i).Rows, out_, [&](const ListingRow& row, std::size_t ordinal) {
      MakeLibraryRef(ref_, prefix, row, ordinal);
      json_.String(ref_);
    });
    json_.EndArray();
  }

  void PutLibrary(const ListingRow& row) {
    const ComponentInfo& info = release_.LibraryInfo(row);
    // Counts code points, not bytes, so a letter of two bytes in UTF-8 counts once. A version of
    // exactly the greatest length still fits, and an empty one is written as an empty string.
    const bool versionFits = CountValidUtf8CodePoints(row.LibVersion) <= kMaxSbomVersionLength;
    json_.BeginObject().Key("type").String("library").Key("bom-ref").String(ref_);
    PutKnown(info, true, [&] {
      json_.Key("name").String(row.LibName);
      if (versionFits) json_.Key("version").String(row.LibVersion);
    });
    // The map's purl goes before the generic one. A row without a name gets none, since a purl
    // cannot do without its name.
    if (!info.Purl.empty()) {
      json_.Key("purl").String(info.Purl);
    } else if (!row.LibName.empty()) {
      MakeGenericPurl(purl_, row);
      json_.Key("purl").String(purl_);
    }
    json_.Key("properties").BeginArray();
    // Too long for the version field: kept whole as a property instead.
    if (!versionFits) PutProperty(json_, "fwtools:version", row.LibVersion);
    // The flag stands beside the number, so a reader can tell a library without a revision from
    // one whose revision is 0.
    PutProperty(json_, "fwtools:stamped", row.Revision ? "true" : "false");
    if (row.Revision) {
      std::string revision;
      AppendDecimal(revision, *row.Revision);
      PutProperty(json_, "fwtools:revision", revision);
    }
    // Written only if the text converts to a date. The text itself follows in any case, so a build
    // date that does not parse is still in the document.
    if (const std::optional<IsoDateTime> iso = BuildDateTimeToIso8601(row.BuildDateTime)) {
      PutProperty(json_, "fwtools:build_date", iso->Text());
    }
    PutProperty(json_, "fwtools:build_date_text", row.BuildDateTime);
    // FileProperties holds only a view of the name, so the string is put in a member that outlives
    // the call below.
    fileName_ = LibraryFileName(row);
    ForEachFileProperty({fileName_, true},
                        [&](std::string_view name, std::string_view value) { PutProperty(json_, name, value); });
    json_.EndArray().EndObject();
  }

  JsonWriter& json_;
  ListingOutput& out_;
  const Release& release_;
  std::string ref_;  // kept for its room, as are the two below
  std::string purl_;
  std::string fileName_;
};

// --- SPDX 2.3 -----------------------------------------------------------------

// "Organization: NAME (EMAIL)", or NOASSERTION.
std::string SpdxAgent(const Party& party) {
  // Unlike a CycloneDX entity, which is left out, an unknown agent is written as NOASSERTION. The
  // party's URL has no place in this form and is dropped.
  if (!party.Known()) return "NOASSERTION";
  std::string agent = "Organization: " + std::string(party.Name);
  if (!party.Email.empty()) agent.append(" (").append(party.Email).append(")");
  return agent;
}

std::string SpdxCreator(const AuthorParts& author) {
  // SplitAuthor leaves the name empty if the author is a URL, so the URL takes the name's place
  // and the author counts as an organization.
  if (!author.Url.empty()) return "Organization: " + author.Url;
  std::string creator = "Person: " + author.Name;
  if (!author.Email.empty()) creator.append(" (").append(author.Email).append(")");
  return creator;
}

class Spdx2Document {
 public:
  Spdx2Document(JsonWriter& json, ListingOutput& out, const Release& release) : json_(json), out_(out), release_(release) {}

  // The packages form one flat list: the product if there is one, then each image followed by its
  // libraries. Which holds which is told by PutRelationships alone, so both must go through the
  // same references.
  void PutPackages() {
    json_.Key("packages").BeginArray();
    if (release_.IsProduct()) {
      PutPackage("product", release_.ProductName(), release_.ProductVersion(), {}, release_.ProductComponent(), {},
                 "FIRMWARE", nullptr);
    }
    for (std::size_t i = 0; i < release_.Count(); ++i) {
      const ImageFacts& facts = release_.Image(i).Facts;
      PutPackage(release_.ImageRef(i), release_.ImageName(i), release_.ImageVersion(), FileNameOf(facts.FilePath),
                 release_.FirmwareInfo(), release_.FirmwareInfo().Purl, "FIRMWARE", &facts);
      const std::string prefix = release_.LibraryPrefix(i);
      ForEachLibrary(release_.Image(i).Rows, out_, [&](const ListingRow& row, std::size_t ordinal) {
        MakeLibraryRef(ref_, prefix, row, ordinal);
        const ComponentInfo& info = release_.LibraryInfo(row);
        if (info.Purl.empty() && !row.LibName.empty()) {
          MakeGenericPurl(purl_, row);
        } else {
          // Also needed if the map's purl is empty: `purl_` still holds the text of the row
          // before, and a library without a name would otherwise show its neighbour's purl.
          purl_ = info.Purl;
        }
        fileName_ = LibraryFileName(row);
        // `ref_` goes in as a view, so PutPackage must leave that member alone; it builds its
        // identifier in `id_`.
        PutPackage(ref_, row.LibName, row.LibVersion, fileName_, info, purl_, "LIBRARY", nullptr);
      });
    }
    json_.EndArray();
  }

  void PutRelationships() {
    json_.Key("relationships").BeginArray();
    PutRelationship("SPDXRef-DOCUMENT", "DESCRIBES", release_.TopRef());
    if (release_.IsProduct()) {
      for (std::size_t i = 0; i < release_.Count(); ++i) PutRelationship("product", "CONTAINS", release_.ImageRef(i));
    }
    for (std::size_t i = 0; i < release_.Count(); ++i) {
      const std::string image = release_.ImageRef(i);
      const std::string prefix = release_.LibraryPrefix(i);
      ForEachLibrary(release_.Image(i).Rows, out_, [&](const ListingRow& row, std::size_t ordinal) {
        MakeLibraryRef(ref_, prefix, row, ordinal);
        PutRelationship(image, "CONTAINS", ref_);
      });
    }
    json_.EndArray();
  }

 private:
  // `from` and `to` are bom-refs, but for the document's own identifier.
  void PutRelationship(std::string_view from, std::string_view type, std::string_view to) {
    json_.BeginObject().Key("spdxElementId");
    // A bom-ref starts with "product", "firmware" or "lib/", so this prefix marks the document's
    // identifier, which must not be encoded a second time.
    if (from.starts_with("SPDXRef-")) {
      json_.String(from);
    } else {
      MakeSpdxId(id_, from);
      json_.String(id_);
    }
    // Both ends are built in `id_`, so the first must have been written before this line
    // overwrites it.
    MakeSpdxId(id_, to);
    json_.Key("relationshipType").String(type).Key("relatedSpdxElement").String(id_).EndObject();
  }

  void PutPackage(std::string_view ref, std::string_view name, std::string_view version, std::string_view fileName,
                  const ComponentInfo& info, std::string_view purl, std::string_view purpose,
                  const ImageFacts* facts) {
    MakeSpdxId(id_, ref);
    json_.BeginObject().Key("SPDXID").String(id_).Key("name").String(name);
    if (!version.empty()) json_.Key("versionInfo").String(version);
    if (!fileName.empty()) json_.Key("packageFileName").String(fileName);
    // The supplier may fall back to the options, the originator may not. With only --supplier
    // given, the supplier is that organization and the originator is NOASSERTION.
    const std::string supplier = SpdxAgent(release_.SupplierOf(info));
    json_.Key("supplier").String(supplier);
    json_.Key("originator").String(SpdxAgent({info.Supplier.Name, info.Supplier.Url, info.Supplier.Email}));
    json_.Key("downloadLocation").String("NOASSERTION").Key("filesAnalyzed").Bool(false);
    if (facts != nullptr && IsSha256Hex(facts->Sha256Hex)) {
      json_.Key("checksums").BeginArray();
      json_.BeginObject().Key("algorithm").String("SHA256").Key("checksumValue").String(facts->Sha256Hex).EndObject();
      if (IsSha512Hex(facts->Sha512Hex)) {
        json_.BeginObject().Key("algorithm").String("SHA512").Key("checksumValue").String(facts->Sha512Hex);
        json_.EndObject();
      }
      json_.EndArray();
    }
    if (!info.Homepage.empty()) json_.Key("homepage").String(info.Homepage);
    // The map's licence is a declaration and goes in the next member; nothing was concluded from
    // the image.
    json_.Key("licenseConcluded").String("NOASSERTION");
    json_.Key("licenseDeclared").String(info.License.empty() ? std::string_view("NOASSERTION") : info.License);
    json_.Key("copyrightText").String("NOASSERTION");
    if (!info.Description.empty()) json_.Key("description").String(info.Description);
    // The member is left out if it would be empty. A package can have a purl, a CPE or both, the
    // purl first.
    if (!purl.empty() || !info.Cpe.empty()) {
      json_.Key("externalRefs").BeginArray();
      if (!purl.empty()) {
        json_.BeginObject().Key("referenceCategory").String("PACKAGE-MANAGER").Key("referenceType").String("purl");
        json_.Key("referenceLocator").String(purl).EndObject();
      }
      if (!info.Cpe.empty()) {
        json_.BeginObject().Key("referenceCategory").String("SECURITY").Key("referenceType").String("cpe23Type");
        json_.Key("referenceLocator").String(info.Cpe).EndObject();
      }
      json_.EndArray();
    }
    json_.Key("primaryPackagePurpose").String(purpose).EndObject();
  }

  JsonWriter& json_;
  ListingOutput& out_;
  const Release& release_;
  std::string ref_;  // kept for their room
  std::string id_;
  std::string purl_;
  std::string fileName_;
};

// --- SPDX 3.0.1 ---------------------------------------------------------------

constexpr std::string_view kCreationInfo = "_:creationinfo";
// The individuals that stand for no element and for an element not known.
constexpr std::string_view kNoneElement = "https://spdx.org/rdf/3.0.1/terms/Core/NoneElement";
constexpr std::string_view kNoAssertionElement = "https://spdx.org/rdf/3.0.1/terms/Core/NoAssertionElement";

// The graph is flat: packages, agents, licences and relationships are separate elements that name
// each other by identifier, and each refers to the one shared CreationInfo. An element's object
// must therefore be closed before the next begins, even where the two belong together.
class Spdx3Document {
 public:
  Spdx3Document(JsonWriter& json, ListingOutput& out, const Release& release)
      : json_(json), out_(out), release_(release), base_("https://spdx.org/spdxdocs/libsurvey-") {
    // Every identifier of the document starts with this base, so the Release must have its UUID by
    // now.
    base_.append(release.UuidText());
  }

  const std::string& Base() const { return base_; }

  void PutHeader(std::string_view toolVersion, std::string_view created, std::string_view documentName) {
    const AuthorParts& author = release_.Author();
    // "author" and "agent" are alternatives: the choice made here settles both the identifier in
    // "createdBy" and the element written below, and the two must agree or the reference leads
    // nowhere.
    const bool byAuthor = !author.Name.empty() || !author.Url.empty();
    json_.BeginObject().Key("type").String("CreationInfo").Key("@id").String(kCreationInfo);
    json_.Key("specVersion").String("3.0.1").Key("created").String(created);
    json_.Key("createdBy").BeginArray().String(Id(byAuthor ? "author" : "agent")).EndArray();
    json_.Key("createdUsing").BeginArray().String(Id("tool")).EndArray().EndObject();

    Begin("Tool", "tool");
    json_.Key("name").String("libsurvey " + std::string(toolVersion)).EndObject();
    if (byAuthor) {
      Begin(author.Url.empty() ? "Person" : "Organization", "author");
      // An author given as a URL has no name, so the URL serves as name and as identifier.
      // SplitAuthor never fills both the URL and the e-mail address, so one identifier is enough.
      json_.Key("name").String(author.Url.empty() ? author.Name : author.Url);
      if (!author.Email.empty() || !author.Url.empty()) {
        json_.Key("externalIdentifier").BeginArray().BeginObject().Key("type").String("ExternalIdentifier");
        json_.Key("externalIdentifierType").String(author.Url.empty() ? "email" : "urlScheme");
        json_.Key("identifier").String(author.Url.empty() ? author.Email : author.Url).EndObject().EndArray();
      }
      json_.EndObject();
    } else {
      Begin("SoftwareAgent", "agent");
      json_.Key("name").String("libsurvey").EndObject();
    }

    json_.BeginObject().Key("type").String("SpdxDocument").Key("spdxId").String(base_);
    json_.Key("creationInfo").String(kCreationInfo).Key("name").String(documentName);
    json_.Key("dataLicense").String(Id("license/CC0-1.0"));
    json_.Key("profileConformance").BeginArray().String("core").String("software").String("simpleLicensing");
    // The roots form a chain: the document points to the "sbom" element, and that one to the
    // product or the single image.
    json_.EndArray().Key("rootElement").BeginArray().String(Id("sbom")).EndArray().EndObject();
    // The document's "dataLicense" is only a reference, so the licence it names needs an element
    // of its own in the graph.
    PutLicenseExpression(Id("license/CC0-1.0"), "CC0-1.0");

    Begin("software_Sbom", "sbom");
    json_.Key("software_sbomType").BeginArray().String("analyzed").EndArray();
    json_.Key("rootElement").BeginArray().String(Id(release_.TopRef())).EndArray().EndObject();
  }

  void PutElements() {
    if (release_.IsProduct()) {
      // Without facts and without a file name PutPackage takes this for something that is no file,
      // and leaves out the hashes, the additional purposes and the file properties.
      PutPackage("product", release_.ProductName(), release_.ProductVersion(), release_.ProductComponent(), {},
                 "firmware", nullptr, {});
      json_.BeginObject();
      PutRelationshipStart("product/contains", "product", "contains");
      json_.BeginArray();
      for (std::size_t i = 0; i < release_.Count(); ++i) json_.String(Id(release_.ImageRef(i)));
      json_.EndArray().Key("completeness").String("complete").EndObject();
    }
    for (std::size_t i = 0; i < release_.Count(); ++i) PutImage(i);
  }

 private:
  std::string Id(std::string_view ref) const {
    // The reference is added as it stands: "firmware/1" gives the base followed by "#firmware/1".
    // The suffixes such as "/supplier" are added to the reference by the callers.
    std::string id = base_;
    return id.append("#").append(ref);
  }

  // Leaves the object open for the members of its type; the caller must end it.
  void Begin(std::string_view type, std::string_view ref) {
    json_.BeginObject().Key("type").String(type).Key("spdxId").String(Id(ref));
    json_.Key("creationInfo").String(kCreationInfo);
  }

  void PutLicenseExpression(const std::string& id, std::string_view expression) {
    json_.BeginObject().Key("type").String("simplelicensing_LicenseExpression").Key("spdxId").String(id);
    json_.Key("creationInfo").String(kCreationInfo);
    json_.Key("simplelicensing_licenseExpression").String(expression).EndObject();
  }

  // A relationship's members up to "to", whose value the caller writes.
  void PutRelationshipStart(std::string_view ref, std::string_view from, std::string_view type) {
    // Unlike Begin, this does not open the object: the caller does so before, then writes the
    // array for "to" and ends the object.
    json_.Key("type").String("Relationship").Key("spdxId").String(Id(ref));
    json_.Key("creationInfo").String(kCreationInfo);
    json_.Key("from").String(Id(from)).Key("relationshipType").String(type).Key("to");
  }

  void PutImage(std::size_t i) {
    const ImageFacts& facts = release_.Image(i).Facts;
    const std::string image = release_.ImageRef(i);
    PutPackage(image, release_.ImageName(i), release_.ImageVersion(), release_.FirmwareInfo(),
               release_.FirmwareInfo().Purl, "firmware", &facts,
               {FileNameOf(facts.FilePath), facts.Compressed});
    const std::string prefix = release_.LibraryPrefix(i);
    const ListingRows& rows = release_.Image(i).Rows;
    json_.BeginObject();
    PutRelationshipStart(image + "/contains", image, "contains");
    json_.BeginArray();
    // A relationship names at least one element: that it holds none, when it does.
    if (rows.Count() == 0) json_.String(kNoneElement);
    // The first walk fills only the "contains" list, since no element can be written inside that
    // open array. The second walk, after the relationship is closed, writes the package of each
    // library and what it depends on.
    ForEachLibrary(rows, out_, [&](const ListingRow& row, std::size_t ordinal) {
      MakeLibraryRef(ref_, prefix, row, ordinal);
      json_.String(Id(ref_));
    });
    json_.EndArray().Key("completeness").String("complete").EndObject();
    ForEachLibrary(rows, out_, [&](const ListingRow& row, std::size_t ordinal) {
      MakeLibraryRef(ref_, prefix, row, ordinal);
      const ComponentInfo& info = release_.LibraryInfo(row);
      if (info.Purl.empty() && !row.LibName.empty()) {
        MakeGenericPurl(purl_, row);
      } else {
        // Replaces the purl of the row before even if the new one is empty, so that it does not
        // carry over.
        purl_ = info.Purl;
      }
      fileName_ = LibraryFileName(row);
      PutPackage(ref_, row.LibName, row.LibVersion, info, purl_, "library", nullptr, {fileName_, true});
      // What a library needs in turn, the image does not tell.
      json_.BeginObject();
      PutRelationshipStart(ref_ + "/dependsOn", ref_, "dependsOn");
      json_.BeginArray().String(kNoAssertionElement).EndArray();
      json_.Key("completeness").String("noAssertion").EndObject();
    });
  }

  void PutPackage(std::string_view ref, std::string_view name, std::string_view version, const ComponentInfo& info,
                  std::string_view purl, std::string_view purpose, const ImageFacts* facts,
                  const FileProperties& file) {
    const std::string refText(ref);
    const Party supplier = release_.SupplierOf(info);
    const Party maker{info.Supplier.Name, info.Supplier.Url, info.Supplier.Email};
    Begin("software_Package", refText);
    json_.Key("name").String(name);
    if (!version.empty()) json_.Key("software_packageVersion").String(version);
    if (!info.Description.empty()) json_.Key("description").String(info.Description);
    json_.Key("software_primaryPurpose").String(purpose);
    // Facts or a file name mark a component that is a file. The product has neither, so it gets no
    // additional purpose here and no properties further down.
    if (facts != nullptr || !file.FileName.empty()) {
      json_.Key("software_additionalPurpose").BeginArray().String("executable");
      if (file.Archive) json_.String("archive");
      json_.EndArray();
    }
    if (supplier.Known()) json_.Key("suppliedBy").String(Id(refText + "/supplier"));
    // Points to the same element as "suppliedBy". That holds because SupplierOf returns the map's
    // supplier whenever there is one, so a known maker is also the supplier.
    if (maker.Known()) json_.Key("originatedBy").BeginArray().String(Id(refText + "/supplier")).EndArray();
    if (!purl.empty()) json_.Key("software_packageUrl").String(purl);
    if (!info.Homepage.empty()) json_.Key("software_homePage").String(info.Homepage);
    if (!purl.empty() || !info.Cpe.empty()) {
      json_.Key("externalIdentifier").BeginArray();
      if (!purl.empty()) PutExternalIdentifier("packageUrl", purl);
      if (!info.Cpe.empty()) PutExternalIdentifier("cpe23", info.Cpe);
      json_.EndArray();
    }
    if (facts != nullptr && IsSha256Hex(facts->Sha256Hex)) {
      json_.Key("verifiedUsing").BeginArray();
      PutHash("sha256", facts->Sha256Hex);
      if (IsSha512Hex(facts->Sha512Hex)) PutHash("sha512", facts->Sha512Hex);
      json_.EndArray();
    }
    if (facts != nullptr || !file.FileName.empty()) {
      json_.Key("extension").BeginArray().BeginObject().Key("type").String("extension_CdxPropertiesExtension");
      json_.Key("extension_cdxProperty").BeginArray();
      ForEachFileProperty(file, [&](std::string_view propName, std::string_view value) {
        json_.BeginObject().Key("type").String("extension_CdxPropertyEntry");
        json_.Key("extension_cdxPropName").String(propName).Key("extension_cdxPropValue").String(value).EndObject();
      });
      json_.EndArray().EndObject().EndArray();
    }
    // The package ends here because its supplier and licence are elements beside it, not members
    // of it. The references to them above are written first, which a graph allows.
    json_.EndObject();

    // Each package gets a supplier element of its own, under its own reference, even if many share
    // one supplier. The condition must match that of "suppliedBy" above.
    if (supplier.Known()) {
      Begin("Organization", refText + "/supplier");
      json_.Key("name").String(supplier.Name);
      if (!supplier.Email.empty() || !supplier.Url.empty()) {
        json_.Key("externalIdentifier").BeginArray();
        if (!supplier.Email.empty()) PutExternalIdentifier("email", supplier.Email);
        if (!supplier.Url.empty()) PutExternalIdentifier("urlScheme", supplier.Url);
        json_.EndArray();
      }
      json_.EndObject();
    }
    // A declared licence takes two elements: the expression and a relationship from the package to
    // it. Without a licence in the map neither is written.
    if (!info.License.empty()) {
      PutLicenseExpression(Id(refText + "/license"), info.License);
      json_.BeginObject();
      PutRelationshipStart(refText + "/hasDeclaredLicense", refText, "hasDeclaredLicense");
      json_.BeginArray().String(Id(refText + "/license")).EndArray().EndObject();
    }
  }

  void PutExternalIdentifier(std::string_view type, std::string_view identifier) {
    json_.BeginObject().Key("type").String("ExternalIdentifier").Key("externalIdentifierType").String(type);
    json_.Key("identifier").String(identifier).EndObject();
  }

  void PutHash(std::string_view algorithm, std::string_view value) {
    json_.BeginObject().Key("type").String("Hash").Key("algorithm").String(algorithm);
    json_.Key("hashValue").String(value).EndObject();
  }

  JsonWriter& json_;
  ListingOutput& out_;
  const Release& release_;
  std::string base_;
  std::string ref_;  // kept for their room
  std::string purl_;
  std::string fileName_;
};

std::string_view DocumentName(const Release& release) {
  // Without a product the first image gives the name, so there must be at least one image.
  return release.IsProduct() ? release.ProductName() : release.ImageName(0);
}

}  // namespace

AuthorParts SplitAuthor(std::string_view author) {
  // The schemes are matched in lower case only; any other spelling is treated as a name. A URL
  // fills nothing but the URL part.
  if (author.starts_with("https://") || author.starts_with("http://")) return {{}, {}, std::string(author)};
  if (author.ends_with('>')) {
    const std::size_t open = author.rfind('<');
    // The '<' must have something before it and an '@' after it. If either is missing, the whole
    // text, brackets included, becomes the name.
    if (open != std::string_view::npos && open > 0 && author.find('@', open) != std::string_view::npos) {
      std::string_view name = author.substr(0, open);
      while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
      // Only spaces before the '<' leave no name, and the text is then kept whole, as above.
      if (!name.empty()) {
        // Both brackets are left out: with the '<' at 3 in a text of 8 characters, 8 - 3 - 2 gives
        // the three characters from 4 to 6. Spaces inside the brackets stay.
        return {std::string(name), std::string(author.substr(open + 1, author.size() - open - 2)), {}};
      }
    }
  }
  // An empty author ends here too and gives three empty parts, which the writers take as no
  // author.
  return {std::string(author), {}, {}};
}

void CycloneDxWriter::Document(std::span<const SbomImage> images) {
  // The release is local and the document refers to it, so it must be made first. The last
  // argument goes into the derived UUID, so changing its wording changes every serial number.
  const Release release(images, options_, stamps_, toolVersion_, "libsurvey CycloneDX serial number");
  CdxDocument document(json_, out_, release);
  json_.BeginObject();
  json_.Key("$schema").String("http://cyclonedx.org/schema/bom-1.6.schema.json");
  json_.Key("bomFormat").String("CycloneDX").Key("specVersion").String("1.6");
  json_.Key("serialNumber").String(release.Uuid()).Key("version").Integer(1);
  json_.Key("metadata").BeginObject().Key("timestamp").String(stamps_.Timestamp);
  json_.Key("tools").BeginObject().Key("components").BeginArray();
  json_.BeginObject().Key("type").String("application").Key("name").String("libsurvey");
  json_.Key("version").String(toolVersion_).EndObject();
  json_.EndArray().EndObject();
  const AuthorParts& author = release.Author();
  // At most one of this and the next block applies: an author with a name goes in "authors", one
  // given as a URL in "manufacturer".
  if (!author.Name.empty()) {
    json_.Key("authors").BeginArray().BeginObject().Key("name").String(author.Name);
    if (!author.Email.empty()) json_.Key("email").String(author.Email);
    json_.EndObject().EndArray();
  }
  if (!author.Url.empty()) {
    json_.Key("manufacturer").BeginObject().Key("url").BeginArray().String(author.Url).EndArray().EndObject();
  }
  json_.Key("component");
  if (release.IsProduct()) {
    document.PutProduct();
  } else {
    // The top image is described here without its libraries, which follow in the outer
    // "components" below.
    document.PutImage(0, false);
  }
  PutCdxEntity(json_, "supplier", release.SupplierOf(release.FirmwareInfo()));
  json_.EndObject();  // metadata

  json_.Key("components");
  if (release.IsProduct()) {
    json_.BeginArray();
    // Under a product the images are the components and hold their libraries. The loop ends once
    // the output has failed; the closing calls still run, so the JsonWriter's nesting stays
    // balanced.
    for (std::size_t i = 0; i < release.Count() && !out_.Failed(); ++i) document.PutImage(i, true);
    json_.EndArray();
  } else {
    document.PutLibraries(0);
  }
  document.PutDependencies();
  document.PutCompositions();
  json_.EndObject();
  out_.Put('\n');
}

void SpdxWriter::Document(std::span<const SbomImage> images) {
  const Release release(images, options_, stamps_, toolVersion_, "libsurvey SPDX 2.3 document");
  Spdx2Document document(json_, out_, release);
  json_.BeginObject();
  json_.Key("spdxVersion").String("SPDX-2.3").Key("dataLicense").String("CC0-1.0");
  json_.Key("SPDXID").String("SPDXRef-DOCUMENT").Key("name").String(DocumentName(release));
  // Built on the same UUID as the serial number would be, so equal input and stamps give an equal
  // namespace, except where the UUID had to be random.
  json_.Key("documentNamespace").String("https://spdx.org/spdxdocs/libsurvey-" + std::string(release.UuidText()));
  json_.Key("creationInfo").BeginObject().Key("created").String(stamps_.Timestamp);
  json_.Key("creators").BeginArray();
  json_.String("Tool: libsurvey-" + std::string(toolVersion_));
  if (!options_.Author.empty()) json_.String(SpdxCreator(release.Author()));
  json_.EndArray().EndObject();
  document.PutPackages();
  document.PutRelationships();
  json_.EndObject();
  out_.Put('\n');
}

void Spdx3Writer::Document(std::span<const SbomImage> images) {
  const Release release(images, options_, stamps_, toolVersion_, "libsurvey SPDX 3.0.1 document");
  Spdx3Document document(json_, out_, release);
  json_.BeginObject().Key("@context").String("https://spdx.org/rdf/3.0.1/spdx-context.jsonld");
  json_.Key("@graph").BeginArray();
  // The header and the elements both write into the "@graph" array opened above, so they must run
  // before it is closed.
  document.PutHeader(toolVersion_, stamps_.Timestamp, DocumentName(release));
  document.PutElements();
  json_.EndArray().EndObject();
  out_.Put('\n');
}

}  // namespace libsurvey
