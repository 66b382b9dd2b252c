// The whole lister run: a command line (options, formats, help words, "--")
// and a firmware file, both taken from the input, with SOURCE_DATE_EPOCH
// from it too; the file may also be read as the component map. Whatever they
// are, the run ends with 0 or 255, and a listing for scripts that it writes
// is well formed: JSON, CycloneDX and SPDX parse, each CSV record has its six
// fields, each row of a Markdown table its cells, and every bill of materials
// carries the SHA-256 that the platform gives for the file.
#include <stdio.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libsurvey/lister_driver.h"
#include "libsurvey/sha2.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_scratch.h"
#include "tests/support/temp_dir.h"

namespace {

using Json = nlohmann::json;

// The input: words each ended by a NUL, SOURCE_DATE_EPOCH first (empty: as
// if not set), then up to kMostWords words of the command line, ended by an
// empty word; the rest is the file. The word "@" stands for the file's path.
// A word with a '/' in it (but the help words "/h" and "/?") names a file
// that is not there, so that no input reaches a device or a file elsewhere.
constexpr std::size_t kMostWords = 8;

struct Invocation {
  std::string SourceDateEpoch;
  std::vector<std::string> Words;
  fwtest::Bytes File;
};

Invocation ReadInvocation(const std::uint8_t* data, std::size_t size, const std::string& imagePath) {
  fuzzinput::InputCursor in(data, size);
  Invocation call;
  call.SourceDateEpoch = in.Word();
  while (call.Words.size() < kMostWords) {
    std::string word = in.Word();
    if (word.empty()) break;
    if (word == "@") {
      word = imagePath;
    } else if (word.find('/') != std::string::npos && word != "/h" && word != "/?") {
      word = fuzzscratch::FolderPath() + "/absent";
    }
    call.Words.push_back(std::move(word));
  }
  call.File = in.Rest();
  return call;
}

// A stream like /dev/null that keeps the first kKept bytes written to it, so
// that a listing of any size costs no more memory than that.
class BoundedCapture {
 public:
  static constexpr std::size_t kKept = 8u << 20;

  BoundedCapture() {
    const cookie_io_functions_t functions = {nullptr, &BoundedCapture::Write, nullptr, nullptr};
    stream_ = fopencookie(this, "w", functions);
    if (stream_ == nullptr) std::abort();
  }
  ~BoundedCapture() {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  BoundedCapture(const BoundedCapture&) = delete;
  BoundedCapture& operator=(const BoundedCapture&) = delete;

  std::FILE* Stream() const { return stream_; }

  // Everything written, or nothing when more was written than was kept.
  bool Take(std::string& text) {
    std::fclose(stream_);
    stream_ = nullptr;
    text = std::move(kept_);
    return !cut_;
  }

 private:
  static ssize_t Write(void* cookie, const char* data, std::size_t size) {
    auto* self = static_cast<BoundedCapture*>(cookie);
    if (self->kept_.size() + size <= kKept) {
      self->kept_.append(data, size);
    } else {
      self->cut_ = true;
    }
    return static_cast<ssize_t>(size);
  }

  std::FILE* stream_ = nullptr;
  std::string kept_;
  bool cut_ = false;
};

[[noreturn]] void Fail(const char* why, int status, const std::string& output) {
  std::fprintf(stderr, "%s (status %d); output:\n%.4000s\n", why, status, output.c_str());
  std::abort();
}

// RFC 4180 records, each line ended by "\n"; false where a quote is misplaced.
bool ParseCsv(std::string_view text, std::vector<std::vector<std::string>>& records) {
  std::vector<std::string> record(1);
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& field = record.back();
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
        if (i + 1 < text.size() && text[i + 1] != ',' && text[i + 1] != '\n') return false;
      }
    } else if (c == '"') {
      if (!field.empty()) return false;
      quoted = true;
    } else if (c == ',') {
      record.emplace_back();
    } else if (c == '\n') {
      records.push_back(std::move(record));
      record.assign(1, std::string());
    } else {
      field += c;
    }
  }
  return !quoted && record.size() == 1 && record.front().empty();
}

void CheckCsv(const std::string& output, int status) {
  std::vector<std::vector<std::string>> records;
  if (!ParseCsv(output, records) || records.empty()) Fail("CSV that does not parse", status, output);
  const std::vector<std::string> header = {"file", "name", "version", "revision", "stamped", "build_date",
                                           "build_date_text"};
  if (records.front() != header) Fail("no CSV header", status, output);
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (records[i].size() != header.size()) Fail("a CSV record without seven fields", status, output);
    const std::string& stamped = records[i][4];
    if ((stamped != "true" && stamped != "false") || (stamped == "false") != records[i][3].empty()) {
      Fail("a CSV record whose revision and stamped disagree", status, output);
    }
  }
}

// The member `key` of an object; null where there is none.
const Json& Member(const Json& object, const char* key) {
  static const Json kNone;
  if (!object.is_object()) return kNone;
  const auto found = object.find(key);
  return found == object.end() ? kNone : *found;
}

void CheckJsonListing(const Json& listing, int status, const std::string& output) {
  if (Member(listing, "schema") != "fwtools.libsurvey/1" || !Member(listing, "compressed").is_boolean() ||
      !Member(listing, "libraries").is_array()) {
    Fail("a JSON listing of the wrong shape", status, output);
  }
  for (const Json& row : Member(listing, "libraries")) {
    const Json& revision = Member(row, "revision");
    if (row.size() != 6 || !Member(row, "name").is_string() || !Member(row, "stamped").is_boolean() ||
        revision.is_number_integer() != Member(row, "stamped").get<bool>() ||
        !(revision.is_number_integer() || revision.is_null()) || !Member(row, "version").is_string() ||
        !Member(row, "build_date_text").is_string() ||
        !(Member(row, "build_date").is_string() || Member(row, "build_date").is_null())) {
      Fail("a JSON row of the wrong shape", status, output);
    }
  }
}

std::string Sha256Of(const fwtest::Bytes& file) {
  libsurvey::Sha256 hash;
  hash.Update(file);
  const std::optional<libsurvey::Sha256Digest> digest = hash.Finish();
  return digest ? libsurvey::ToLowerHex(*digest) : "no digest";
}

void CheckBillOfMaterials(const Json& bom, const fwtest::Bytes& file, int status, const std::string& output) {
  const std::string sha256 = Sha256Of(file);
  const Json& top = Member(Member(bom, "metadata"), "component");
  const Json& components = Member(bom, "components");
  if (Member(top, "bom-ref") == "product") {
    // A release: every image is the file.
    if (!components.is_array() || components.empty()) Fail("a release without its images", status, output);
    for (const Json& image : components) {
      if (Member(Member(image, "hashes")[0], "content") != sha256) {
        Fail("an image of a release without the file's SHA-256", status, output);
      }
    }
    return;
  }
  const Json& hashes = Member(top, "hashes");
  if (!hashes.is_array() || hashes.size() != 2 || Member(hashes[0], "content") != sha256) {
    Fail("a bill of materials without the file's SHA-256", status, output);
  }
  const Json& dependencies = Member(bom, "dependencies");
  if (!components.is_array() || !dependencies.is_array() || dependencies.size() != components.size() + 1 ||
      Member(dependencies[0], "dependsOn").size() != components.size()) {
    Fail("a bill of materials whose dependencies miss a library", status, output);
  }
}

// Each package is contained in one other, but the top, which the document
// describes; each image carries the file's SHA-256.
void CheckSpdx(const Json& spdx, const fwtest::Bytes& file, int status, const std::string& output) {
  const Json& packages = Member(spdx, "packages");
  if (!packages.is_array() || Member(spdx, "relationships").size() != packages.size()) {
    Fail("an SPDX document whose relationships miss a package", status, output);
  }
  const std::string sha256 = Sha256Of(file);
  for (const Json& package : packages) {
    if (Member(package, "checksums").is_array() &&
        Member(Member(package, "checksums")[0], "checksumValue") != sha256) {
      Fail("an SPDX image without the file's SHA-256", status, output);
    }
  }
}

// Every element has an identifier of its own; each image carries the file's SHA-256.
void CheckSpdx3(const Json& spdx, const fwtest::Bytes& file, int status, const std::string& output) {
  const Json& graph = Member(spdx, "@graph");
  std::vector<std::string> ids;
  const std::string sha256 = Sha256Of(file);
  for (const Json& node : graph) {
    if (Member(node, "spdxId").is_string()) ids.push_back(Member(node, "spdxId"));
    if (Member(node, "verifiedUsing").is_array() && Member(Member(node, "verifiedUsing")[0], "hashValue") != sha256) {
      Fail("an SPDX 3 image without the file's SHA-256", status, output);
    }
  }
  std::sort(ids.begin(), ids.end());
  if (ids.empty() || std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
    Fail("SPDX 3 identifiers that are not unique", status, output);
  }
}

// Each row of a table has as many cells as its header: no text ends a cell
// or the row before its time.
void CheckMarkdown(const std::string& output, int status) {
  std::size_t cells = 0;
  for (std::size_t at = 0; at < output.size();) {
    const std::size_t end = output.find('\n', at);
    if (end == std::string::npos) Fail("a Markdown line without its end", status, output);
    const std::string_view line(output.data() + at, end - at);
    at = end + 1;
    if (!line.starts_with("|")) {
      cells = 0;
      continue;
    }
    std::size_t bars = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == '|') {
        ++bars;
      }
    }
    if (cells == 0) cells = bars;
    if (bars != cells) Fail("a Markdown row whose cells differ from its header's", status, output);
  }
}

// What a successful run wrote: the listing, or the usage or version asked for.
void CheckOutput(const std::string& output, const fwtest::Bytes& file, int status) {
  if (output.starts_with("file,")) {
    CheckCsv(output, status);
    return;
  }
  if (output.starts_with("| ") || output.starts_with("## ")) {
    CheckMarkdown(output, status);
    return;
  }
  if (!output.starts_with("[") && !output.starts_with("{")) return;
  Json document;
  try {
    document = Json::parse(output);
  } catch (const Json::exception&) {
    Fail("JSON that does not parse", status, output);
  }
  if (Member(document, "bomFormat") == "CycloneDX") {
    CheckBillOfMaterials(document, file, status, output);
  } else if (Member(document, "spdxVersion") == "SPDX-2.3") {
    CheckSpdx(document, file, status, output);
  } else if (Member(document, "@context").is_string()) {
    CheckSpdx3(document, file, status, output);
  } else if (Member(document, "schema") == "fwtools.libsurvey/1") {
    CheckJsonListing(document, status, output);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string imagePath = fuzzscratch::FolderPath() + "/image.bin";
  Invocation call = ReadInvocation(data, size, imagePath);
  fwtest::WriteFile(imagePath, call.File);
  setenv("SOURCE_DATE_EPOCH", call.SourceDateEpoch.c_str(), 1);

  std::vector<const char*> argv = {"libsurvey"};
  for (const std::string& word : call.Words) argv.push_back(word.c_str());
  argv.push_back(nullptr);

  BoundedCapture sink;
  const int status =
      libsurvey::RunLibSurvey(static_cast<int>(argv.size() - 1), argv.data(), sink.Stream(), sink.Stream());
  std::string output;
  const bool whole = sink.Take(output);
  if (status != libsurvey::kExitListed && status != libsurvey::kExitDiffer && status != libsurvey::kExitFailed) {
    Fail("an unknown status", status, output);
  }
  if (status == libsurvey::kExitListed && whole) CheckOutput(output, call.File, status);
  return 0;
}
