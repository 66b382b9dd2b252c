// Finalises a linked sample firmware image, and wraps finished images in the
// compressed container forms. Part of the sample and the tests, not a tool.
//
//   seal_image crc RAW OUT [EXTRA]       pad to 4 bytes, write Length and the length
//                                        check, then the CRC-32 (over RAW and EXTRA)
//   seal_image sum RAW OUT [EXTRA]       the same with the checksum compensation word
//   seal_image whole IMAGE OUT           the image wholly compressed behind a "BCL1" header
//   seal_image partial IMAGE OUT FIRST   the first FIRST bytes stored, with the bin-info flag
//                                        and the partial loading information set, the rest
//                                        compressed behind a "BCL1" header
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "tests/support/firmware_container_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_info_image.h"

namespace {

constexpr std::size_t kBlockOffset = 0x50;
constexpr std::uint32_t kBinaryTag = 0x5AA5C33Cu;

int Usage() {
  std::fputs(
      "usage: seal_image crc|sum RAW OUT [EXTRA]\n"
      "       seal_image whole IMAGE OUT\n"
      "       seal_image partial IMAGE OUT FIRST\n",
      stderr);
  return 2;
}

int Seal(const std::string& method, const char* raw, const char* out, const char* extra) {
  auto image = fwtest::VersionInfoImage::FromLinkedImage(fwtest::ReadFile(raw), kBlockOffset, kBinaryTag);
  if (method == "crc") {
    image.SealCrc(extra);
  } else {
    image.SealSum(extra);
  }
  fwtest::WriteFile(out, image.Data());
  return 0;
}

int WrapWhole(const char* in, const char* out) {
  fwtest::WriteFile(out, fwtest::BuildWhollyCompressedFile(fwtest::ReadFile(in)));
  return 0;
}

int WrapPartial(const char* in, const char* out, const char* firstPart) {
  fwtest::Bytes image = fwtest::ReadFile(in);
  const std::size_t firstPartLength = std::stoul(firstPart, nullptr, 0);
  if (firstPartLength < fwtest::kPartialLoadInfoAt + 12 || firstPartLength > image.size()) {
    std::fprintf(stderr, "seal_image: the first part must hold the partial loading information\n");
    return 1;
  }
  fwtest::WriteFile(out, fwtest::BuildPartiallyCompressedFile(image, firstPartLength,
                                                              fwtest::BinInfoPlace::At0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string command = argv[1];
  try {
    if ((command == "crc" || command == "sum") && argc <= 5) {
      return Seal(command, argv[2], argv[3], argc == 5 ? argv[4] : "");
    }
    if (command == "whole" && argc == 4) return WrapWhole(argv[2], argv[3]);
    if (command == "partial" && argc == 5) return WrapPartial(argv[2], argv[3], argv[4]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "seal_image: %s\n", e.what());
    return 1;
  }
  return Usage();
}
