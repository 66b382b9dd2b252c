// Writes CycloneDX, SPDX 2.3 and SPDX 3.0.1 documents that cover what a
// listing can hold, for the schema checks (validate_cyclonedx.py,
// validate_spdx.py): NAME.cdx.json, NAME.spdx.json and NAME.spdx3.json of each.
//   sbom_documents OUTPUT_DIR
#include <cstdio>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "libsurvey/component_map.h"
#include "libsurvey/sbom_formats.h"
#include "tests/libsurvey/sample_listing.h"

namespace {

using libsurvey::ImageFacts;
using libsurvey::ListingRow;

// Opens in binary mode, so the bytes on disk are those of `text` on each platform, with no
// line-end translation.
bool WriteText(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // The close comes first in the condition so that it also runs after a short write. Its result
  // counts because buffered bytes may reach the disk only here, and a full disk can show up this
  // late.
  return std::fclose(file) == 0 && written;
}

struct Document {
  const char* Name;
  std::vector<ListingRow> Rows;
  ImageFacts Image;
  libsurvey::SbomStamps Stamps;
};

// A map with every field, for libraries of the sample.
constexpr std::string_view kMap = R"({
  "schema": "fwtools.components/1",
  "firmware": {"supplier": {"name": "Acme Devices", "url": "https://acme.example", "email": "sbom@acme.example"},
               "license": "LicenseRef-Acme-Proprietary", "purl": "pkg:generic/acme/speaker@2027.1",
               "cpe": "cpe:2.3:o:acme:speaker_firmware:2027.1:*:*:*:*:*:*:*",
               "homepage": "https://acme.example/speaker", "description": "Speaker firmware",
               "product": {"name": "Acme Speaker", "version": "2027.1"}},
  "libraries": {
    "audio_dsp": {"supplier": {"name": "Acme Devices", "email": "sbom@acme.example"}, "license": "Apache-2.0",
                  "purl": "pkg:generic/acme/audio_dsp@2.3.1", "cpe": "cpe:2.3:a:acme:audio_dsp:2.3.1:*:*:*:*:*:*:*",
                  "homepage": "https://acme.example/dsp", "description": "Filters and mixer"},
    "crypto@3.1.0": {"license": "Apache-2.0 OR MIT"}
  }
})";

// The three writers share one constructor shape and a Document(images) call, so one template
// serves them all. Written hands the lambda an output and returns the text that went into it.
template <class Writer>
std::string DocumentOf(std::span<const libsurvey::SbomImage> images, const libsurvey::SbomStamps& stamps,
                       const libsurvey::SbomOptions& options) {
  return libsurvey_test::Written(
      [&](libsurvey::ListingOutput& output) { Writer(output, stamps, "1.0", options).Document(images); });
}

bool WriteDocuments(const std::string& outputDir, const char* name, std::span<const libsurvey::SbomImage> images,
                    const libsurvey::SbomStamps& stamps, const libsurvey::SbomOptions& options) {
  const std::string base = outputDir + "/" + name;
  // The list is built whole before the loop starts, so all three texts exist before the first file
  // is opened. std::pair decays the suffix literals to const char*, which gives the three elements
  // one type despite their different lengths. A failed write ends the loop and leaves the files
  // written before it.
  for (const auto& [suffix, text] :
       {std::pair{".cdx.json", DocumentOf<libsurvey::CycloneDxWriter>(images, stamps, options)},
        std::pair{".spdx.json", DocumentOf<libsurvey::SpdxWriter>(images, stamps, options)},
        std::pair{".spdx3.json", DocumentOf<libsurvey::Spdx3Writer>(images, stamps, options)}}) {
    if (!WriteText(base + suffix, text)) {
      std::fprintf(stderr, "cannot write %s%s\n", base.c_str(), suffix);
      return false;
    }
  }
  return true;
}

}  // namespace

// Exit codes: 2 for a wrong argument count, 1 for a failed step, 0 when every document is written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string outputDir = argv[1];
  std::error_code error;
  // With an error_code the call reports a failure there instead of throwing. A directory that
  // could not be made then shows as a failed open in WriteText, which leads to the message and
  // exit code 1.
  std::filesystem::create_directories(outputDir, error);
  const libsurvey::SbomStamps& reproducible = libsurvey_test::kFixedStamps;
  const auto now = libsurvey::ChooseSbomStamps(nullptr, 1797541480);
  if (!now) return 1;

  const std::vector<ListingRow> sample = libsurvey_test::SampleRows();
  // What a damaged or unusual section can give: bytes that are no UTF-8,
  // control characters, quotes, no date, equal names, extreme revisions, a
  // version too long for the version field, empty texts.
  const std::string longVersion(1025, '9');
  // The least revision is written as -2147483647 - 1 to keep each step within int. The two lib_a
  // rows differ in version, date and revision, so only their name is equal.
  const std::vector<ListingRow> unusual = {
      {"caf\xE9\xFF", "\"1,0\"\t\x01", "sometime", -2147483647 - 1},
      {"lib_a", longVersion, "", 2147483647},
      {"lib_a", "", "Feb 29 2024 23:59:59", 0},
      {"", "a#b#c", "Dec 17 2026 20:44:40", -5}};
  const std::vector<Document> documents = {
      {"sample_plain", sample,
       ImageFacts{"build/sample/demo/firmware_crc.bin", false,
                  "0000000000000000000000000000000000000000000000000000000000000000"},
       reproducible},
      {"sample_partial", sample, ImageFacts{"firmware_partial.bin", true, ""}, *now},
      {"unusual_records", unusual, ImageFacts{"dir/odd \xE9.bin", true, ""}, reproducible},
      {"no_records", {}, ImageFacts{"empty.bin", false, ""}, reproducible},
  };
  // Four entries of three files each give 12 files, and the release below brings the total to 15.
  // The empty options mean that these documents get neither a component map nor a supplier from
  // here.
  for (const Document& document : documents) {
    const libsurvey_test::RowsOf rows(document.Rows);
    const libsurvey::SbomImage image{document.Image, rows};
    if (!WriteDocuments(outputDir, document.Name, std::span(&image, 1), document.Stamps, {})) return 1;
  }

  // A release of two images with a library in both, with the map and every option.
  const libsurvey::LoadedComponentMap map = libsurvey::ParseComponentMap(kMap, "map.json");
  if (!map.Map) {
    std::fprintf(stderr, "%s\n", map.Failure.c_str());
    return 1;
  }
  const std::vector<ListingRow> boot = {{"Bootloader", "1.00.006", "Dec 17 2026 20:44:40", 4242},
                                        {"crypto", "3.1.0", "Dec 17 2026 20:44:40", 4242}};
  const libsurvey_test::RowsOf bootRows(boot);
  const libsurvey_test::RowsOf appRows(sample);
  // The digests are made-up but have the right length: 32 bytes of SHA-256 are 64 hexadecimal
  // digits, and 64 bytes of SHA-512 are 128.
  ImageFacts bootImage{"out/boot.bin", false, std::string(64, 'b')};
  bootImage.Sha512Hex = std::string(128, 'b');
  ImageFacts appImage{"out/app.bin", true, std::string(64, 'a')};
  appImage.Sha512Hex = std::string(128, 'a');
  const libsurvey::SbomImage release[] = {{bootImage, bootRows}, {appImage, appRows}};
  // Components points into `map`, which must therefore outlive the writing. ProductVersion differs
  // on purpose from the "2027.1" in the map, so the output shows which of the two is used.
  const libsurvey::SbomOptions options{.Supplier = "Acme Devices",
                                       .Author = "Release Team <release@acme.example>",
                                       .ProductVersion = "2027.1.1",
                                       .Components = &*map.Map};
  if (!WriteDocuments(outputDir, "release", release, reproducible, options)) return 1;
  return 0;
}
