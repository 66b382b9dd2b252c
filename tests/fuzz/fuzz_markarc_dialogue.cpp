// The stamper's whole dialogue with any bytes on a piped standard input, over
// a folder that holds one archive with a revision placeholder. Whatever the
// input, the run ends; it either stamps exactly the number it last asked the
// user to confirm, and nothing else, or it changes nothing at all.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "markarc/console.h"
#include "markarc/stamper_dialogue.h"
#include "tests/fuzz/fuzz_scratch.h"
#include "tests/support/archive_builder.h"
#include "tests/support/temp_dir.h"

namespace {

struct Tree {
  std::string Folder;
  std::string ArchivePath;
  fwtest::LibraryArchive Archive;
};

const Tree& PristineTree() {
  static const Tree tree = [] {
    Tree t;
    t.Folder = fuzzscratch::FolderPath() + "/tree";
    std::filesystem::create_directories(t.Folder);
    t.ArchivePath = t.Folder + "/libx.a";
    t.Archive = fwtest::BuildLibraryArchive();
    return t;
  }();
  return tree;
}

// The revision of the last "Is the revision '...' , right? (y/n)" question.
bool LastRevisionAsked(const std::string& output, std::int32_t& revision) {
  static const char kQuestion[] = "Is the revision '";
  const std::size_t at = output.rfind(kQuestion);
  if (at == std::string::npos) return false;
  revision = static_cast<std::int32_t>(std::strtol(output.c_str() + at + sizeof kQuestion - 1, nullptr, 10));
  return true;
}

[[noreturn]] void Fail(const char* why, int status, const std::string& output) {
  std::fprintf(stderr, "%s (status %d); output:\n%s\n", why, status, output.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Tree& tree = PristineTree();
  fwtest::WriteFile(tree.ArchivePath, tree.Archive.Data);

  std::vector<std::uint8_t> input(data, data + size);
  std::FILE* in = size == 0 ? std::fopen("/dev/null", "rb") : fmemopen(input.data(), size, "rb");
  if (in == nullptr) std::abort();
  markarc::StreamConsole console(in);
  fuzzscratch::CapturedOutput out;
  fuzzscratch::CapturedOutput err;
  const char* argv[] = {"markarc", tree.Folder.c_str(), nullptr};
  const int status = markarc::RunMarkArc(2, argv, console, {out.Stream(), err.Stream(), nullptr});
  std::fclose(in);
  const std::string output = out.Take();

  if (output.rfind("Parsing Folder: " + tree.Folder + "\r\n", 0) != 0) Fail("no folder line first", status, output);
  const fwtest::Bytes after = fwtest::ReadFile(tree.ArchivePath);
  if (status == markarc::kStatusEndOfInput) {
    if (!output.ends_with("Input ended before a revision number was confirmed. Nothing changed.\n")) {
      Fail("no end-of-input line", status, output);
    }
    if (after != tree.Archive.Data) Fail("the archive changed although nothing was confirmed", status, output);
    return 0;
  }
  if (status != markarc::kStatusFinished || !output.ends_with("Finished.\n")) {
    Fail("neither stamped nor ended for lack of input", status, output);
  }
  std::int32_t revision = 0;
  if (!LastRevisionAsked(output, revision)) Fail("stamped without a question", status, output);
  std::vector<std::uint8_t> expected = tree.Archive.Data;
  const auto bits = static_cast<std::uint32_t>(revision);
  for (int i = 0; i < 4; ++i) expected[tree.Archive.RevisionFieldAt + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  if (after != expected) Fail("the archive does not hold exactly the confirmed revision", status, output);
  return 0;
}
