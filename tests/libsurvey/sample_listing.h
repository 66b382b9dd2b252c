// The sample firmware's listing, which the format tests and the documents for
// the CycloneDX schema check both start from, and the listing a writer makes
// of rows, as text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/listing_output.h"
#include "firmware/lib_version_list.h"
#include "libsurvey/listing_formats.h"

namespace libsurvey_test {

// Gathers a listing's bytes.
class StringSink final : public libsurvey::ListingSink {
 public:
  bool Write(std::string_view bytes) override {
    Text.append(bytes);
    return true;
  }
  std::string Text;
};

// What write(output) writes.
template <class Write>
std::string Written(Write write) {
  StringSink sink;
  libsurvey::ListingOutput output(sink);
  write(output);
  output.Flush();
  return sink.Text;
}

// Rows held in a vector, as the listings take them.
class RowsOf final : public libsurvey::ListingRows {
 public:
  explicit RowsOf(const std::vector<libsurvey::ListingRow>& rows) : rows_(rows) {}
  std::size_t Count() const override { return rows_.size(); }
  libsurvey::ListingRow Row(std::size_t index) const override { return rows_[index]; }
  bool SameName(std::size_t a, std::size_t b) const override {
    return firmware::CompareLibNames(rows_[a].LibName, rows_[b].LibName) == 0;
  }

 private:
  const std::vector<libsurvey::ListingRow>& rows_;
};

// The whole listing of one image that a Writer made with `arguments` writes
// of `rows`.
template <class Writer, class... Arguments>
std::string Listing(const std::vector<libsurvey::ListingRow>& rows, const libsurvey::ImageFacts& image,
                    const Arguments&... arguments) {
  return Written([&](libsurvey::ListingOutput& output) {
    Writer writer(output, arguments...);
    writer.Begin();
    writer.Image(image, RowsOf(rows));
    writer.End();
  });
}

// The four libraries of the sample firmware, in the table's order, as the
// demo stamps them.
inline std::vector<libsurvey::ListingRow> SampleRows() {
  return {{"audio_dsp", "2.3.1", "Dec 17 2026 20:44:40", 4242},
          {"Bootloader", "1.00.006", "Dec 17 2026 20:44:40", 4242},
          {"crypto", "3.1.0", "Dec 17 2026 20:44:40", 4242},
          {"USB_stack", "4.12", "Dec 17 2026 20:44:40", 4242}};
}

// A fixed time and a serial number derived from the document: a bill of
// materials that is the same on every run.
inline const libsurvey::SbomStamps kFixedStamps{"2026-12-17T21:04:40Z", ""};

}  // namespace libsurvey_test
