// What libsurvey's command-line tests share: the program under test (this
// build's, or the Windows libsurvey.exe through wine), its fixed texts, and
// firmware files that hold one version section of three records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/firmware_container_builder.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_under_test.h"
#include "tests/support/version_section_builder.h"

namespace libsurvey_test {

using fwtest::BinInfoPlace;
using fwtest::Bytes;

inline const fwtest::ToolUnderTest& Tool() { return fwtest::Libsurvey(); }

inline const std::string kUsage =
    "Version:1.00.006\r\n"
    "Usage: libsurvey FILE\r\n"
    "Check all used library version info from FILE (firmware bin file).\r\n"
    "\r\n";
inline const std::string kRule = std::string(80, '*') + "\r\n";
inline const std::string kNotice = "This firmware is compressed!\r\n";

inline const Bytes kSection = fwtest::BuildVersionSection({
    fwtest::LibRecordFields{"Bcd", "2.0", "Jan  2 2024 08:00:00", 42},
    fwtest::LibRecordFields{"libx", "1.00.000", "Jun 11 2024 12:34:56", 123},
    fwtest::LibRecordFields{"a_b", "0.9", "Mar  3 2023 23:59:59", std::nullopt},
});

// kSection as the table lists it.
inline const std::string kTable =
    kRule +
    "a_b.a------------------------------- 000000:0.9           Mar  3 2023 23:59:59\r\n"
    "Bcd.a                                000042:2.0           Jan  2 2024 08:00:00\r\n"
    "libx.a------------------------------ 000123:1.00.000      Jun 11 2024 12:34:56\r\n" +
    kRule;

inline Bytes PlainWithSection(const Bytes& section = kSection, BinInfoPlace place = BinInfoPlace::At0) {
  return fwtest::BuildPlainImage(64 * 1024, place, section, 40000);
}

inline Bytes Partial(const Bytes& section = kSection, std::optional<fwtest::PartialLoadInfo> info = std::nullopt,
                     fwtest::BfcOptions options = {}) {
  Bytes image = fwtest::MakeImageBytes(64 * 1024, section, 40000);
  return fwtest::BuildPartiallyCompressedFile(image, 8192, BinInfoPlace::At1024ByDsp, options, info);
}

inline Bytes WhollyCompressed(const Bytes& image, std::optional<std::uint32_t> totalSize = std::nullopt) {
  fwtest::BfcOptions options;
  options.Marker = 0x00;
  options.TotalSize = totalSize;
  return fwtest::BuildWhollyCompressedFile(image, options);
}

inline Bytes WhollyCompressedWithSection(const Bytes& section = kSection) {
  return WhollyCompressed(fwtest::MakeImageBytes(64 * 1024, section, 30000));
}

// What a run in `format` prints of a file that cannot be listed, whose
// message in the table is `tableMessage`: the table prints that on standard
// output; every format names the file and why on standard error, as one
// line, and JSON's standard output holds its error object alone.
struct FailureOutput {
  std::string Out;
  std::string Err;
};

// Why, on that line: `reason`, the system's, where there is one, else the
// table's message as one line.
inline FailureOutput FailureIn(const std::string& format, const std::string& file, const std::string& tableMessage,
                               const std::string& reason = "") {
  std::string line;
  for (std::size_t at = 0; at < tableMessage.size();) {
    std::size_t end = tableMessage.find("\r\n", at);
    if (end == std::string::npos) end = tableMessage.size();
    std::string piece = tableMessage.substr(at, end - at);
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    line += (line.empty() ? "" : "; ") + piece;
    at = end + 2;
  }
  if (!reason.empty()) line = reason;
  const std::string out = format == "table" ? tableMessage
                          : format != "json"
                              ? ""
                              : "{\n  \"schema\": \"fwtools.libsurvey/1\",\n  \"file\": \"" + file +
                                    "\",\n  \"error\": \"" + line + "\"\n}\n";
  return {out, "libsurvey: " + file + ": " + line + "\n"};
}

// A run in `dir`, with no standard input and these variables set.
inline fwtest::ProcessOptions InFolder(const fwtest::TempDir& dir,
                                       std::vector<std::pair<std::string, std::string>> env = {}) {
  fwtest::ProcessOptions options;
  options.WorkingDir = dir.Path().string();
  options.CloseStdin = true;
  options.Env = std::move(env);
  return options;
}

// The digest of `bytes` by coreutils' sha256sum or sha512sum (`program`),
// which the listings' hashes are held to.
inline std::string CoreutilsDigest(const std::string& program, const Bytes& bytes) {
  fwtest::ProcessOptions options;
  options.Stdin.assign(bytes.begin(), bytes.end());
  const fwtest::ProcessResult result = fwtest::RunProcess("/usr/bin/" + program, {}, options);
  if (result.ExitCode != 0) return program + " failed: " + result.Err;
  return result.Out.substr(0, result.Out.find(' '));
}

inline std::string Sha256Hex(const Bytes& bytes) { return CoreutilsDigest("sha256sum", bytes); }
inline std::string Sha512Hex(const Bytes& bytes) { return CoreutilsDigest("sha512sum", bytes); }

}  // namespace libsurvey_test
