#include "libsurvey/component_map.h"

#include <cstdint>
#include <iterator>
#include <regex>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/input_file.h"
#include "common/system_error.h"
#include "libsurvey/sha2.h"

namespace libsurvey {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kNoPlace = static_cast<std::size_t>(-1);

// Where a value, and the key before it, begin in the text.
struct Place {
  std::size_t Key = kNoPlace;
  std::size_t Value = 0;
};

// A document with the place of every value, by its JSON pointer.
struct PlacedJson {
  Json Root;
  std::map<std::string, Place, std::less<>> Places;
};

// Hands the parser the text's bytes and tells how far it has read: the parser
// gives no places to its events, so each is found back from there.
class ReadingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  ReadingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  ReadingIterator& operator++() {
    *furthest_ = ++at_;
    return *this;
  }
  ReadingIterator operator++(int) {
    ReadingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const ReadingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const ReadingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

bool IsLiteralByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
         c == '.';
}

std::string PointerToken(std::string_view key) {
  std::string token;
  for (const char c : key) {
    if (c == '~') {
      token += "~0";
    } else if (c == '/') {
      token += "~1";
    } else {
      token += c;
    }
  }
  return token;
}

// Builds the document as nlohmann-json's own parser would, noting where each
// value begins, and refuses a key given twice in one object (which the
// parser would let the last one win).
class PlacingBuilder final : public nlohmann::json_sax<Json> {
 public:
  PlacingBuilder(std::string_view text, const char* const& furthest, PlacedJson& document)
      : text_(text), furthest_(furthest), document_(document) {}

  bool null() override { return Value(Json(nullptr), Read() - 4); }
  bool boolean(bool value) override { return Value(Json(value), Read() - (value ? 4 : 5)); }
  bool number_integer(number_integer_t value) override { return Value(Json(value), NumberStart()); }
  bool number_unsigned(number_unsigned_t value) override { return Value(Json(value), NumberStart()); }
  bool number_float(number_float_t value, const string_t&) override { return Value(Json(value), NumberStart()); }
  bool string(string_t& value) override { return Value(Json(std::move(value)), StringStart()); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open(Json::object()); }
  bool start_array(std::size_t) override { return Open(Json::array()); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& key) override {
    Frame& frame = frames_.back();
    const std::size_t start = StringStart();
    if (frame.Node->contains(key)) {
      failure_ = "member \"" + key + "\" is given twice";
      failureAt_ = start;
      return false;
    }
    frame.Key = std::move(key);
    frame.KeyAt = start;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: WHY": the place is told apart.
    const std::string_view what = error.what();
    const std::size_t column = what.find("column ");
    const std::size_t why = column == std::string_view::npos ? std::string_view::npos : what.find(": ", column);
    failure_ = "not JSON: " + std::string(why == std::string_view::npos ? what : what.substr(why + 2));
    failureAt_ = position == 0 ? 0 : position - 1;
    return false;
  }

  const std::string& Failure() const { return failure_; }
  std::size_t FailureAt() const { return failureAt_; }

 private:
  struct Frame {
    Json* Node;
    std::string Pointer;
    std::string Key;
    std::size_t KeyAt = 0;
  };

  std::size_t Read() const { return static_cast<std::size_t>(furthest_ - text_.data()); }

  // The lexer has read one byte past a number, unless the text ended there.
  std::size_t NumberStart() const {
    std::size_t at = Read();
    if (at > 0 && !IsLiteralByte(text_[at - 1])) --at;
    while (at > 0 && IsLiteralByte(text_[at - 1])) --at;
    return at;
  }

  // A string ends with the byte read last, its closing quote; it begins at
  // the first quote before that which no backslash escapes.
  std::size_t StringStart() const {
    std::size_t at = Read() - 1;
    while (at > 0) {
      --at;
      if (text_[at] != '"') continue;
      std::size_t backslashes = 0;
      while (at > backslashes && text_[at - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) break;
    }
    return at;
  }

  // Puts a value where the parser stands; the pointer it gets, or none.
  Json* Place(Json value, std::size_t start, std::string& pointer) {
    if (frames_.empty()) {
      document_.Root = std::move(value);
      pointer.clear();
      document_.Places[pointer] = {kNoPlace, start};
      return &document_.Root;
    }
    Frame& frame = frames_.back();
    Json* placed = nullptr;
    libsurvey::Place place{kNoPlace, start};
    if (frame.Node->is_object()) {
      pointer = frame.Pointer + "/" + PointerToken(frame.Key);
      place.Key = frame.KeyAt;
      placed = &((*frame.Node)[frame.Key] = std::move(value));
    } else {
      pointer = frame.Pointer + "/" + std::to_string(frame.Node->size());
      frame.Node->push_back(std::move(value));
      placed = &frame.Node->back();
    }
    document_.Places[pointer] = place;
    return placed;
  }

  bool Value(Json value, std::size_t start) {
    std::string pointer;
    Place(std::move(value), start, pointer);
    return true;
  }

  bool Open(Json container) {
    std::string pointer;
    Json* node = Place(std::move(container), Read() - 1, pointer);
    frames_.push_back({node, std::move(pointer), {}, 0});
    return true;
  }

  bool Close() {
    frames_.pop_back();
    return true;
  }

  std::string_view text_;
  const char* const& furthest_;
  PlacedJson& document_;
  std::vector<Frame> frames_;
  std::string failure_;
  std::size_t failureAt_ = 0;
};

// "LINE:COLUMN", both from 1, the column in bytes.
std::string LineAndColumn(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return std::to_string(line) + ":" + std::to_string(offset - lineStart + 1);
}

// The patterns of schemas/fwtools.components-1.schema.json, the very same.
const std::regex& PurlPattern() {
  static const std::regex pattern("^pkg:[A-Za-z.+-][A-Za-z0-9.+-]*/[^\\s]+$");
  return pattern;
}
const std::regex& CpePattern() {
  // The CPE 2.3 formatted string, as NIST's dictionary schema writes it.
  static const std::regex pattern(
      R"(^cpe:2\.3:[aho\*\-](:(((\?*|\*?)([a-zA-Z0-9\-\._]|(\\[\\\*\?!"#$%&'\(\)\+,/:;<=>@\[\]\^`\{\|}~]))+(\?*|\*?))|[\*\-])){5}(:(([a-zA-Z]{2,3}(-([a-zA-Z]{2}|[0-9]{3}))?)|[\*\-]))(:(((\?*|\*?)([a-zA-Z0-9\-\._]|(\\[\\\*\?!"#$%&'\(\)\+,/:;<=>@\[\]\^`\{\|}~]))+(\?*|\*?))|[\*\-])){4}$)");
  return pattern;
}
const std::regex& UrlPattern() {
  static const std::regex pattern("^https?://[^\\s/?#]+[^\\s]*$");
  return pattern;
}
const std::regex& EmailPattern() {
  static const std::regex pattern("^[^@\\s]+@[^@\\s]+$");
  return pattern;
}

}  // namespace

// Checks the document against fwtools.components/1 and takes what it tells.
class ComponentMapReader {
 public:
  ComponentMapReader(std::string_view text, std::string_view path, const PlacedJson& document)
      : text_(text), path_(path), document_(document) {}

  LoadedComponentMap Read() {
    ComponentMap map;
    Sha256 hash;
    hash.Update(std::span(reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()));
    if (const std::optional<Sha256::Digest> digest = hash.Finish()) map.digest_ = ToLowerHex(*digest);
    if (TakeMap(map)) return {std::move(map), {}};
    return {std::nullopt, failure_};
  }

 private:
  bool Fail(const std::string& pointer, const std::string& why, bool atKey = false) {
    std::size_t offset = 0;
    if (const auto place = document_.Places.find(pointer); place != document_.Places.end()) {
      offset = atKey && place->second.Key != kNoPlace ? place->second.Key : place->second.Value;
    }
    const std::string where = pointer.empty() ? std::string() : pointer.substr(1) + ": ";
    failure_ = std::string(path_) + ":" + LineAndColumn(text_, offset) + ": " + where + why;
    return false;
  }

  // Each member of `object` is among `known`.
  bool OnlyMembers(const Json& object, const std::string& pointer, std::initializer_list<std::string_view> known,
                   std::string_view list) {
    for (const auto& [key, value] : object.items()) {
      bool found = false;
      for (const std::string_view name : known) found = found || key == name;
      if (!found) {
        return Fail(pointer + "/" + PointerToken(key), "unknown member; the members here are " + std::string(list),
                    true);
      }
    }
    return true;
  }

  // A text member of `object`, when it has one: a string, not empty,
  // matching `pattern` when there is one (`form` says what it must be).
  bool TakeText(const Json& object, const std::string& pointer, const char* name, std::string& text,
                const std::regex* pattern = nullptr, const char* form = nullptr) {
    const auto member = object.find(name);
    if (member == object.end()) return true;
    const std::string at = pointer + "/" + name;
    if (!member->is_string()) return Fail(at, "must be a string");
    const std::string& value = member->get_ref<const std::string&>();
    if (value.empty()) return Fail(at, "must not be empty");
    if (pattern != nullptr && !std::regex_match(value, *pattern)) return Fail(at, std::string("is not ") + form);
    text = value;
    return true;
  }

  bool TakeObject(const Json& value, const std::string& pointer) {
    return value.is_object() || Fail(pointer, "must be an object");
  }

  bool TakeSupplier(const Json& value, const std::string& pointer, Supplier& supplier) {
    if (!TakeObject(value, pointer) || !OnlyMembers(value, pointer, {"name", "url", "email"}, "name, url and email")) {
      return false;
    }
    if (!value.contains("name")) return Fail(pointer, "a supplier needs a name");
    return TakeText(value, pointer, "name", supplier.Name) &&
           TakeText(value, pointer, "url", supplier.Url, &UrlPattern(), "a URL (http:// or https://)") &&
           TakeText(value, pointer, "email", supplier.Email, &EmailPattern(), "an e-mail address");
  }

  bool TakeComponent(const Json& value, const std::string& pointer, ComponentInfo& info, bool firmware) {
    if (!TakeObject(value, pointer)) return false;
    const bool known =
        firmware ? OnlyMembers(value, pointer,
                               {"supplier", "license", "purl", "cpe", "homepage", "description", "product"},
                               "supplier, license, purl, cpe, homepage, description and product")
                 : OnlyMembers(value, pointer, {"supplier", "license", "purl", "cpe", "homepage", "description"},
                               "supplier, license, purl, cpe, homepage and description");
    if (!known) return false;
    if (const auto supplier = value.find("supplier"); supplier != value.end()) {
      if (!TakeSupplier(*supplier, pointer + "/supplier", info.Supplier)) return false;
    }
    if (!TakeText(value, pointer, "license", info.License)) return false;
    if (const std::string why = LicenseExpressionMistake(info.License); !info.License.empty() && !why.empty()) {
      return Fail(pointer + "/license", "is not an SPDX licence expression: " + why);
    }
    return TakeText(value, pointer, "purl", info.Purl, &PurlPattern(), "a package URL (pkg:TYPE/NAMESPACE/NAME@VERSION)") &&
           TakeText(value, pointer, "cpe", info.Cpe, &CpePattern(), "a CPE 2.3 name (cpe:2.3:PART:VENDOR:...)") &&
           TakeText(value, pointer, "homepage", info.Homepage, &UrlPattern(), "a URL (http:// or https://)") &&
           TakeText(value, pointer, "description", info.Description);
  }

  bool TakeProduct(const Json& value, const std::string& pointer, ProductInfo& product) {
    if (!TakeObject(value, pointer) || !OnlyMembers(value, pointer, {"name", "version"}, "name and version")) {
      return false;
    }
    if (!value.contains("name")) return Fail(pointer, "a product needs a name");
    return TakeText(value, pointer, "name", product.Name) && TakeText(value, pointer, "version", product.Version);
  }

  bool TakeMap(ComponentMap& map) {
    const Json& root = document_.Root;
    if (!root.is_object()) return Fail("", "a component map is a JSON object");
    if (!OnlyMembers(root, "", {"schema", "firmware", "libraries"}, "schema, firmware and libraries")) return false;
    const auto schema = root.find("schema");
    if (schema == root.end()) {
      return Fail("", "no member \"schema\"; a component map says \"schema\": \"" + std::string(kComponentMapSchema) +
                          "\"");
    }
    if (!schema->is_string() || *schema != kComponentMapSchema) {
      return Fail("/schema", "is not \"" + std::string(kComponentMapSchema) + "\"");
    }
    if (const auto firmware = root.find("firmware"); firmware != root.end()) {
      if (!TakeComponent(*firmware, "/firmware", map.firmware_, true)) return false;
      if (const auto product = firmware->find("product"); product != firmware->end()) {
        if (!TakeProduct(*product, "/firmware/product", map.product_)) return false;
      }
    }
    const auto libraries = root.find("libraries");
    if (libraries == root.end()) return true;
    if (!TakeObject(*libraries, "/libraries")) return false;
    for (const auto& [key, value] : libraries->items()) {
      const std::string pointer = "/libraries/" + PointerToken(key);
      if (key.empty()) return Fail(pointer, "a library's name must not be empty", true);
      ComponentMap::Library library{key, {}};
      if (!TakeComponent(value, pointer, library.Info, false)) return false;
      map.byKey_.emplace(key, map.libraries_.size());
      map.libraries_.push_back(std::move(library));
    }
    return true;
  }

  std::string_view text_;
  std::string_view path_;
  const PlacedJson& document_;
  std::string failure_;
};

std::optional<std::size_t> ComponentMap::Find(std::string_view name, std::string_view version) const {
  lookupKey_.assign(name).append("@").append(version);
  if (const auto found = byKey_.find(lookupKey_); found != byKey_.end()) return found->second;
  if (const auto found = byKey_.find(name); found != byKey_.end()) return found->second;
  return std::nullopt;
}

LoadedComponentMap ParseComponentMap(std::string_view text, std::string_view path) {
  PlacedJson document;
  const char* furthest = text.data();
  PlacingBuilder builder(text, furthest, document);
  const bool parsed = Json::sax_parse(ReadingIterator(text.data(), &furthest),
                                      ReadingIterator(text.data() + text.size(), &furthest), &builder);
  if (!parsed) {
    return {std::nullopt, std::string(path) + ":" + LineAndColumn(text, builder.FailureAt()) + ": " + builder.Failure()};
  }
  return ComponentMapReader(text, path, document).Read();
}

LoadedComponentMap LoadComponentMap(const char* path) {
  const fwcommon::OpenedFile opened = fwcommon::OpenFileForReading(path);
  if (!opened.File) return {std::nullopt, std::string(path) + ": " + fwcommon::DescribeSystemError(opened.Error)};
  std::string text;
  char piece[64 * 1024];
  for (;;) {
    const std::size_t read = std::fread(piece, 1, sizeof piece, opened.File.get());
    text.append(piece, read);
    if (text.size() > kMaxComponentMapBytes) {
      return {std::nullopt, std::string(path) + ": a component map must not be larger than 16 MiB"};
    }
    if (read < sizeof piece) break;
  }
  if (std::ferror(opened.File.get())) {
    return {std::nullopt, std::string(path) + ": " + fwcommon::DescribeSystemError(fwcommon::LastErrno())};
  }
  return ParseComponentMap(text, path);
}

// --- licence expressions -----------------------------------------------------

namespace {

// The words of an expression: "(", ")", and runs of anything else between
// blanks and parentheses.
class LicenseWords {
 public:
  explicit LicenseWords(std::string_view text) : text_(text) { Advance(); }
  std::string_view Current() const { return current_; }
  bool AtEnd() const { return current_.empty(); }
  void Advance() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    const std::size_t start = at_;
    if (at_ < text_.size() && (text_[at_] == '(' || text_[at_] == ')')) {
      ++at_;
    } else {
      while (at_ < text_.size() && text_[at_] != ' ' && text_[at_] != '\t' && text_[at_] != '(' && text_[at_] != ')') {
        ++at_;
      }
    }
    current_ = text_.substr(start, at_ - start);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::string_view current_;
};

bool IsIdString(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.')) {
      return false;
    }
  }
  return true;
}

bool IsOperator(std::string_view word) { return word == "AND" || word == "OR" || word == "WITH"; }

bool IsLowerCaseOperator(std::string_view word) { return word == "and" || word == "or" || word == "with"; }

// ["DocumentRef-" idstring ":"] PREFIX idstring
bool IsReference(std::string_view word, std::string_view prefix) {
  if (word.starts_with("DocumentRef-")) {
    const std::size_t colon = word.find(':');
    if (colon == std::string_view::npos || !IsIdString(word.substr(12, colon - 12))) return false;
    word.remove_prefix(colon + 1);
  }
  return word.starts_with(prefix) && IsIdString(word.substr(prefix.size()));
}

// expression = and-expression *("OR" and-expression)
// and-expression = with-expression *("AND" with-expression)
// with-expression = "(" expression ")" / simple ["WITH" exception]
class LicenseParser {
 public:
  explicit LicenseParser(std::string_view text) : words_(text) {}

  std::string Check() {
    if (words_.AtEnd()) return "it is empty";
    if (!Expression()) return why_;
    if (!words_.AtEnd()) return Unexpected();
    return {};
  }

 private:
  bool Expression() { return Sequence("OR", [this] { return Sequence("AND", [this] { return Term(); }); }); }

  template <class Part>
  bool Sequence(std::string_view op, Part part) {
    if (!part()) return false;
    while (words_.Current() == op) {
      words_.Advance();
      if (!part()) return false;
    }
    return true;
  }

  bool Term() {
    const std::string_view word = words_.Current();
    if (word == "(") {
      words_.Advance();
      if (!Expression()) return false;
      if (words_.Current() != ")") return Fail(words_.AtEnd() ? "a \"(\" is not closed" : Unexpected());
      words_.Advance();
      return true;
    }
    if (!SimpleExpression(word)) return false;
    words_.Advance();
    if (words_.Current() != "WITH") return true;
    words_.Advance();
    const std::string_view exception = words_.Current();
    if (!IsIdString(exception) && !IsReference(exception, "AdditionRef-")) {
      return Fail(exception.empty() ? "WITH has no exception after it" : Unexpected());
    }
    words_.Advance();
    return true;
  }

  bool SimpleExpression(std::string_view word) {
    if (word.empty()) return Fail("a licence is missing at the end");
    if (IsLowerCaseOperator(word)) return Fail("\"" + std::string(word) + "\": the operators are AND, OR and WITH");
    if (IsOperator(word) || word == ")") return Fail(Unexpected() + " where a licence should be");
    if (IsReference(word, "LicenseRef-")) return true;
    const std::string_view id = word.ends_with('+') ? word.substr(0, word.size() - 1) : word;
    if (IsIdString(id) && !id.starts_with("LicenseRef-") && !id.starts_with("DocumentRef-")) return true;
    return Fail("\"" + std::string(word) +
                "\" is no licence identifier (letters, digits, '-' and '.', or LicenseRef-...)");
  }

  std::string Unexpected() const { return "unexpected \"" + std::string(words_.Current()) + "\""; }

  bool Fail(std::string why) {
    why_ = std::move(why);
    return false;
  }

  LicenseWords words_;
  std::string why_;
};

}  // namespace

std::string LicenseExpressionMistake(std::string_view expression) { return LicenseParser(expression).Check(); }

}  // namespace libsurvey
