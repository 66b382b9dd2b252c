// A firmware file of any bytes through unpacking and the version report.
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "libsurvey/firmware_container.h"
#include "libsurvey/version_report.h"

namespace {

// Headers may ask for up to 8 GiB of decode buffer; that is the format's
// right, but it makes fuzzing slow, so such inputs are set aside here.
bool AsksForAHugeImage(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t kLargest = 64u << 20;
  std::size_t header = 0;
  if (size >= 792 && std::memcmp(data, "BCL1", 4) != 0) header = fwcommon::GetLE32(data + 780);
  return header <= size && size - header >= 12 && fwcommon::GetBE32(data + header + 8) > kLargest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (AsksForAHugeImage(data, size)) return 0;
  fwcommon::ByteBuffer file = fwcommon::AllocateBytes(size);
  if (size != 0) std::memcpy(file.get(), data, size);
  static std::FILE* sink = std::fopen("/dev/null", "wb");
  libsurvey::UnpackResult unpacked = libsurvey::UnpackImage(std::move(file), size);
  if (!unpacked.Image) {
    libsurvey::PrintUnpackFailure(unpacked.Failure, sink);
    return 0;
  }
  const libsurvey::ReportStatus status = libsurvey::ReportLibraryVersions(*unpacked.Image, sink);
  if (status != libsurvey::ReportStatus::Listed) libsurvey::PrintReportFailure(status, sink);
  return 0;
}
