// The sample firmware's listing, which the format tests and the documents for
// the CycloneDX schema check both start from.
#pragma once

#include <vector>

#include "libsurvey/listing_formats.h"

namespace libsurvey_test {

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
