// Writes CycloneDX documents that cover what a listing can hold, for the
// schema check (validate_cyclonedx.py):
//   cyclonedx_documents OUTPUT_DIR
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "libsurvey/sbom_formats.h"
#include "tests/libsurvey/sample_listing.h"

namespace {

using libsurvey::ImageFacts;
using libsurvey::ListingRow;

struct Document {
  const char* FileName;
  std::vector<ListingRow> Rows;
  ImageFacts Image;
  libsurvey::SbomStamps Stamps;
};

bool WriteText(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string outputDir = argv[1];
  std::error_code error;
  std::filesystem::create_directories(outputDir, error);
  const libsurvey::SbomStamps& reproducible = libsurvey_test::kFixedStamps;
  const auto now = libsurvey::ChooseSbomStamps(nullptr, 1797541480);
  if (!now) return 1;

  const std::vector<ListingRow> sample = libsurvey_test::SampleRows();
  // What a damaged or unusual section can give: bytes that are no UTF-8,
  // control characters, quotes, no date, equal names, extreme revisions, a
  // version too long for the version field, empty texts.
  const std::string longVersion(1025, '9');
  const std::vector<ListingRow> unusual = {
      {"caf\xE9\xFF", "\"1,0\"\t\x01", "sometime", -2147483647 - 1},
      {"lib_a", longVersion, "", 2147483647},
      {"lib_a", "", "Feb 29 2024 23:59:59", 0},
      {"", "a#b#c", "Dec 17 2026 20:44:40", -5}};
  const std::vector<Document> documents = {
      {"sample_plain.cdx.json", sample,
       ImageFacts{"build/sample/demo/firmware_crc.bin", false,
                  "0000000000000000000000000000000000000000000000000000000000000000"},
       reproducible},
      {"sample_partial.cdx.json", sample, ImageFacts{"firmware_partial.bin", true, ""}, *now},
      {"unusual_records.cdx.json", unusual, ImageFacts{"dir/odd \xE9.bin", true, ""}, reproducible},
      {"no_records.cdx.json", {}, ImageFacts{"empty.bin", false, ""}, reproducible},
  };
  for (const Document& document : documents) {
    const std::string path = outputDir + "/" + document.FileName;
    const std::string text = libsurvey_test::Listing<libsurvey::CycloneDxWriter>(document.Rows, document.Image,
                                                                                  document.Stamps, "1.0");
    if (!WriteText(path, text)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
