// The four tools on real build outputs: the sample SDK's libraries compiled
// with gcc and archived with ar, stamped by markarc, linked into a firmware
// image, sealed and packed by fwseal, verified by fwcheck and listed by
// libsurvey.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fwtest::Bytes;
using fwtest::ProcessResult;

// The libraries' build date and time, fixed through SOURCE_DATE_EPOCH.
constexpr const char* kBuildEpoch = "1796635805";
constexpr const char* kRule =
    "********************************************************************************\r\n";

// The revision goes in as given, so callers pass it already padded. The order ignores case, since
// plain byte order would put Bootloader.a and USB_stack.a first. A revision longer than six
// characters moves the rest of its row to the right.
std::string LibraryRows(const std::string& revision) {
  return "audio_dsp.a------------------------- " + revision + ":2.3.1         Dec  7 2026 09:30:05\r\n" +
         "Bootloader.a                         " + revision + ":1.00.006      Dec  7 2026 09:30:05\r\n" +
         "crypto.a---------------------------- " + revision + ":3.1.0         Dec  7 2026 09:30:05\r\n" +
         "USB_stack.a                          " + revision + ":4.12          Dec  7 2026 09:30:05\r\n";
}

// Each test gets its own temporary folder with newly built, unstamped archives. The usual order is
// Stamp, then LinkAndSeal, then the tools that read the images, because an image holds the
// archives as they were when it was linked.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override { RunTool("bash", {BUILD_SAMPLE_SCRIPT, "archives", Sdk()}); }

  std::string Sdk() const { return (dir_ / "sdk").string(); }
  std::string At(const std::string& name) const { return (dir_ / name).string(); }

  // For steps that have to succeed before the real check. A failure is recorded with the tool's
  // output but does not stop the test, as an ASSERT cannot be used in a function that returns a
  // value. Calls whose exit code is itself under test go to RunProcess directly.
  static ProcessResult RunTool(const std::string& program, const std::vector<std::string>& args) {
    fwtest::ProcessOptions options;
    // 1796635805 is 2026-12-07 09:30:05 UTC, the date and time that LibraryRows expects in every
    // row. The two have to be changed together.
    options.Env = {{"SOURCE_DATE_EPOCH", kBuildEpoch},
                   {"CC", SAMPLE_CC},
                   {"AR", SAMPLE_AR},
                   {"OBJCOPY", SAMPLE_OBJCOPY}};
    const std::string path = program == "bash" ? "/bin/bash" : program;
    ProcessResult r = fwtest::RunProcess(path, args, options);
    EXPECT_EQ(r.ExitCode, 0) << program << " failed:\n" << r.Out << r.Err;
    return r;
  }

  // The answers reach the tool's prompts through standard input, one per line: a revision, then y
  // or n. The exit code is left to the caller, since one test expects a run that changes nothing.
  ProcessResult Stamp(const std::string& answers) {
    fwtest::ProcessOptions options;
    options.Stdin = answers;
    return fwtest::RunProcess(MARKARC_EXE, {Sdk()}, options);
  }

  // Links the firmware from the archives as they are now and seals it both
  // ways, the CRC image into a new file, the checksum image in place.
  void LinkAndSeal(const std::string& extra = "") {
    RunTool("bash", {BUILD_SAMPLE_SCRIPT, "firmware", Sdk(), At("firmware.raw")});
    // "sum" writes into the file it reads, so it gets a copy and firmware.raw stays unsealed for
    // the CRC. Overwriting is needed because some tests call this more than once in the same
    // folder.
    fs::copy_file(At("firmware.raw"), At("sum.bin"), fs::copy_options::overwrite_existing);
    // An empty extra is still passed, as an empty argument. The block offset 0x50 is the one that
    // fwcheck is given later.
    RunTool(FWSEAL_EXE, {"crc", At("firmware.raw"), "0x50", extra, "--binary-tag", "0x5AA5C33C", "-o", At("crc.bin")});
    RunTool(FWSEAL_EXE, {"sum", At("sum.bin"), "0x50", extra});
  }

  // Maps each path to its bytes for all regular files below the SDK, not just the archives, so
  // comparing two of these also reveals a file that was added or removed.
  std::map<std::string, Bytes> ArchiveContents() const {
    std::map<std::string, Bytes> contents;
    for (const auto& entry : fs::recursive_directory_iterator(Sdk())) {
      if (entry.is_regular_file()) contents[entry.path().string()] = fwtest::ReadFile(entry.path());
    }
    return contents;
  }

  fwtest::TempDir dir_;
};

TEST_F(Pipeline, StampedRevisionsAreListedInSortedOrder) {
  struct Case {
    const char* answers;
    const char* shown;
  };
  // The shown text is padded to six characters with the sign counted in, so -5 becomes -00005. In
  // the last case n turns 123 down and the tool asks again; the ten digits of 2147483647, the
  // largest 32-bit signed value, are shown uncut.
  const Case cases[] = {
      {"70000\ny\n", "070000"},
      {"-5\ny\n", "-00005"},
      {"123\nn\n2147483647\ny\n", "2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    // Archives that carry a stamp are not stamped again, so every case needs a fresh build.
    fs::remove_all(Sdk());
    RunTool("bash", {BUILD_SAMPLE_SCRIPT, "archives", Sdk()});
    const ProcessResult stamped = Stamp(c.answers);
    EXPECT_EQ(stamped.ExitCode, 0) << stamped.Out;
    EXPECT_TRUE(stamped.Out.ends_with("Finished.\n")) << stamped.Out;
    LinkAndSeal();
    const ProcessResult listed = fwtest::RunProcess(LIBSURVEY_EXE, {At("crc.bin")});
    EXPECT_EQ(listed.Out, kRule + LibraryRows(c.shown) + kRule);
    EXPECT_EQ(listed.ExitCode, 0);
  }
}

TEST_F(Pipeline, UnstampedLibrariesShowRevisionZero) {
  LinkAndSeal();
  const ProcessResult listed = fwtest::RunProcess(LIBSURVEY_EXE, {At("crc.bin")});
  EXPECT_EQ(listed.Out, kRule + LibraryRows("000000") + kRule);
}

TEST_F(Pipeline, CompressedFormsListTheSameRowsAndTheNotice) {
  ASSERT_EQ(Stamp("70000\ny\n").ExitCode, 0);
  LinkAndSeal();
  RunTool(FWSEAL_EXE, {"pack", "whole", At("crc.bin"), At("whole.bin")});
  // The first 1024 bytes stay as they are and the compressed part begins behind them, which is why
  // the marker is looked for at offset 1024 further down.
  RunTool(FWSEAL_EXE, {"pack", "partial", At("crc.bin"), At("partial.bin"), "1024"});
  for (const char* form : {"whole.bin", "partial.bin"}) {
    const ProcessResult listed = fwtest::RunProcess(LIBSURVEY_EXE, {At(form)});
    EXPECT_EQ(listed.Out, kRule + LibraryRows("070000") + kRule + "This firmware is compressed!\r\n") << form;
    EXPECT_EQ(listed.ExitCode, 0);
  }
  // The files really are the compressed forms, not the plain image again.
  EXPECT_EQ(fwtest::ToString(fwtest::ReadFile(At("whole.bin"))).substr(0, 4), "BCL1");
  EXPECT_EQ(fwtest::ToString(fwtest::ReadFile(At("partial.bin"))).substr(1024, 4), "BCL1");
}

TEST_F(Pipeline, FwcheckMatchesBothSealedImages) {
  ASSERT_EQ(Stamp("70000\ny\n").ExitCode, 0);
  // The extra string takes part in sealing and checking alike, so the images are sealed anew for
  // each value and fwcheck gets the same one.
  for (const std::string extra : {"", "PSEUDOSTR"}) {
    SCOPED_TRACE("extra string '" + extra + "'");
    LinkAndSeal(extra);
    for (const char* method : {"crc", "sum"}) {
      std::vector<std::string> args = {method, At(std::string(method) + ".bin"), "0x50", "VT38215"};
      // Unlike the sealing call, the check leaves the argument out altogether when there is no
      // extra string.
      if (!extra.empty()) args.push_back(extra);
      const ProcessResult r = fwtest::RunProcess(FWCHECK_EXE, args);
      EXPECT_EQ(r.ExitCode, 0) << r.Out;
      EXPECT_TRUE(r.Out.ends_with(std::string(method) == "crc" ? "CRC match!\nParsing done.\n"
                                                               : "Checksum match!\nParsing done.\n"))
          << r.Out;
      EXPECT_NE(r.Out.find("Model Name: VT38215 \nVersionNumber: 2.0.1\nReleaseDate: 20261217\n"),
                std::string::npos);
    }
  }
}

// As the demo ships it: the linked ELF file sealed into the HEX file for the
// programmer by its block's symbol; the HEX file is checked and listed as
// the raw image sealed the same way is, and packs to the same container.
TEST_F(Pipeline, ElfSealedIntoHexIsCheckedAndListedAsTheRawImage) {
  ASSERT_EQ(Stamp("70000\ny\n").ExitCode, 0);
  RunTool("bash", {BUILD_SAMPLE_SCRIPT, "firmware", Sdk(), At("firmware.raw"), At("firmware.elf")});
  RunTool(FWSEAL_EXE, {"crc", "--block-symbol", "fw_info", At("firmware.elf"), "-o", At("firmware.hex")});
  // Sealed without a binary tag or extra string, unlike in LinkAndSeal, because the HEX file above
  // has neither and the two must match byte for byte once packed.
  RunTool(FWSEAL_EXE, {"crc", At("firmware.raw"), "0x50", "-o", At("crc.bin")});
  const ProcessResult checked = fwtest::RunProcess(FWCHECK_EXE, {"crc", At("firmware.hex"), "0x50", "VT38215"});
  EXPECT_EQ(checked.ExitCode, 0) << checked.Out << checked.Err;
  // Behind the "Reading" line, which names the file, the lines are the raw image's.
  const std::string raw = fwtest::RunProcess(FWCHECK_EXE, {"crc", At("crc.bin"), "0x50", "VT38215"}).Out;
  // Both texts are cut at their first line break. If an output had none, substr would throw and
  // the test would fail.
  EXPECT_EQ(checked.Out.substr(checked.Out.find('\n')), raw.substr(raw.find('\n')));
  const ProcessResult listed = fwtest::RunProcess(LIBSURVEY_EXE, {At("firmware.hex")});
  EXPECT_EQ(listed.Out, kRule + LibraryRows("070000") + kRule);
  RunTool(FWSEAL_EXE, {"pack", "whole", At("firmware.hex"), At("from_hex.bin")});
  RunTool(FWSEAL_EXE, {"pack", "whole", At("crc.bin"), At("from_raw.bin")});
  EXPECT_EQ(fwtest::ReadFile(At("from_hex.bin")), fwtest::ReadFile(At("from_raw.bin")));
}

TEST_F(Pipeline, OneChangedByteFailsBothMethods) {
  ASSERT_EQ(Stamp("70000\ny\n").ExitCode, 0);
  LinkAndSeal();
  const Bytes crcImage = fwtest::ReadFile(At("crc.bin"));
  const Bytes sumImage = fwtest::ReadFile(At("sum.bin"));
  const std::size_t records = fwtest::ToString(crcImage).find("audio_dsp#");
  // Without a match records would be the largest size_t, and records + 3 would wrap round to a
  // small offset that has nothing to do with the records.
  ASSERT_NE(records, std::string::npos);
  // The CRC field (0x6C..0x6F) is the one place a change may not show.
  for (std::size_t at : {std::size_t{0}, std::size_t{0x58}, std::size_t{0x400}, records + 3,
                         crcImage.size() - 1}) {
    SCOPED_TRACE("byte " + std::to_string(at));
    for (const auto& [method, image] : {std::pair{"crc", crcImage}, std::pair{"sum", sumImage}}) {
      // A fresh copy each time, so exactly one byte differs from the sealed image.
      Bytes changed = image;
      // Flipping a bit changes the byte whatever its value, where writing a fixed value might
      // leave it as it was.
      changed[at] ^= 0x04;
      fwtest::WriteFile(At("changed.bin"), changed);
      const ProcessResult r = fwtest::RunProcess(FWCHECK_EXE, {method, At("changed.bin"), "0x50", "VT38215"});
      EXPECT_EQ(r.ExitCode, 255) << method << "\n" << r.Out;
      EXPECT_TRUE(r.Out.ends_with(std::string(method) == "crc" ? "CRC error!\n" : "Checksum error!\n")) << r.Out;
    }
  }
}

TEST_F(Pipeline, SecondStampingRunFindsNothingAndChangesNothing) {
  ASSERT_EQ(Stamp("70000\ny\n").ExitCode, 0);
  const auto stamped = ArchiveContents();
  // A different revision on purpose: had this run stamped anything, the contents would differ from
  // the first run's, while a repeated 70000 could hide it.
  const ProcessResult again = Stamp("71000\ny\n");
  EXPECT_EQ(again.ExitCode, 253);
  EXPECT_TRUE(again.Out.ends_with("Nothing to change. Maybe your Codebase has been modified.\n"
                                  "If you want to change revision again. Please re-build all *.a lib.\n"))
      << again.Out;
  EXPECT_EQ(ArchiveContents(), stamped);
}

}  // namespace
