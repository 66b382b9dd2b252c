// The listing of placeholders (-n) in-process, over a file system whose steps
// can be made to fail: it only opens archives for reading, never locks,
// writes or flushes one, and names what it could not read.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "markarc/folder_walk.h"
#include "markarc/stamp_report.h"
#include "markarc/stamper_dialogue.h"
#include "tests/markarc/faulty_file_system.h"
#include "tests/markarc/stamp_tree.h"

namespace markarc_test {
namespace {

// A listing asks nothing: any use of the console is a fault.
class UnusedConsole final : public markarc::Console {
 public:
  void DiscardPendingInput() override { ADD_FAILURE() << "the console was used"; }
  int ReadDecimal(std::int32_t&) override {
    ADD_FAILURE() << "the console was used";
    return markarc::kEndOfInput;
  }
  int ReadKey() override {
    ADD_FAILURE() << "the console was used";
    return markarc::kEndOfInput;
  }
};

DialogueRun RunListing(const std::string& folder, markarc::FileSystem& fileSystem) {
  const char* argv[] = {"markarc", "-n", folder.c_str()};
  UnusedConsole console;
  return RunDialogue(3, argv, console, fileSystem);
}

struct FaultCase {
  const char* Name;
  Faults Injected;
  std::string Out;  // "{sub/b.a}" stands for that path in the tree
  std::string Err;
  int Status;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.Name; }

// Each "{relative/path}" in `text` becomes that path below `tree`, as named.
std::string InTree(std::string text, const fs::path& tree) {
  for (std::size_t open; (open = text.find('{')) != std::string::npos;) {
    const std::size_t close = text.find('}', open);
    const std::string named = Named(tree / text.substr(open + 1, close - open - 1));
    text.replace(open, close - open + 1, named);
  }
  return text;
}

Faults UnlistableFolder(std::string name) {
  Faults faults;
  faults.UnlistableFolder = std::move(name);
  return faults;
}

const std::string kAllThree = "{a.a}\n{sub/b.a}\n{sub/c.a}\n";

const FaultCase kFaultCases[] = {
    // Steps that only stamping takes: a listing never reaches them.
    {"NoFault", {}, kAllThree, "", 0},
    {"OpenForWritingRefused", ArchiveFault(FaultStep::OpenForWriting, ""), kAllThree, "", 0},
    {"LockFails", ArchiveFault(FaultStep::Lock, ""), kAllThree, "", 0},
    {"WriteFails", ArchiveFault(FaultStep::Write, ""), kAllThree, "", 0},
    {"FlushFails", ArchiveFault(FaultStep::Flush, ""), kAllThree, "", 0},
    // What the listing cannot see may hold a placeholder as well.
    {"ReadFails", ArchiveFault(FaultStep::Read, "b.a"), "{a.a}\n{sub/c.a}\n",
     "markarc: {sub/b.a}: cannot read: Input/output error\r\n", -2},
    {"FolderListedHalfWay", UnlistableFolder("sub"), "{a.a}\n{sub/b.a}\n",
     "markarc: {sub}: cannot list the folder: Input/output error\r\n", -2},
};

class ListingUnderFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(ListingUnderFaults, NamesWhatItFoundAndChangesNothing) {
  const FaultCase& c = GetParam();
  fwtest::TempDir tree;
  const auto a = PutLibraryArchive(tree / "a.a");
  const auto b = PutLibraryArchive(tree / "sub/b.a");
  const auto cArchive = PutLibraryArchive(tree / "sub/c.a");
  const std::string dir = tree.Path().string();
  FaultyFileSystem fileSystem(c.Injected);
  const DialogueRun run = RunListing(dir, fileSystem);
  EXPECT_EQ(run.Out, InTree(c.Out, tree.Path()));
  EXPECT_EQ(run.Err, InTree(c.Err, tree.Path()));
  EXPECT_EQ(run.Status, c.Status);
  EXPECT_EQ(fileSystem.FlushCalls(), 0);
  EXPECT_EQ(fwtest::ReadFile(tree / "a.a"), a.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "sub/b.a"), b.Data);
  EXPECT_EQ(fwtest::ReadFile(tree / "sub/c.a"), cArchive.Data);
}

INSTANTIATE_TEST_SUITE_P(Faults, ListingUnderFaults, testing::ValuesIn(kFaultCases),
                         [](const auto& param) { return std::string(param.param.Name); });

// What the walk reports while listing, and the counts it keeps.
class RecordedEvents final : public markarc::StampEvents {
 public:
  void CannotModify(const std::string& path, const std::string&) override { Calls.push_back("CannotModify " + path); }
  void CannotList(const std::string& path, const std::string&) override { Calls.push_back("CannotList " + path); }
  void Stamped(const std::string& path) override { Calls.push_back("Stamped " + path); }
  void HoldsPlaceholder(const std::string& path) override { Calls.push_back("Holds " + path); }
  void CannotSearch(const std::string& path, const std::string&) override { Calls.push_back("CannotSearch " + path); }
  std::vector<std::string> Calls;
};

TEST(PlaceholderListingWalk, CountsWhatItFoundAndWhatItCouldNotRead) {
  fwtest::TempDir tree;
  PutLibraryArchive(tree / "a.a");
  PutLibraryArchive(tree / "b.a");
  PutLibraryArchive(tree / "done.a", {.RevisionField = fwtest::RevisionFieldBytes(3)});
  PutLibraryArchive(tree / "z.a");
  MakeReadOnly(tree / "z.a");
  const std::string dir = tree.Path().string();
  FaultyFileSystem fileSystem(ArchiveFault(FaultStep::Read, "b.a"));
  auto start = fileSystem.OpenStartFolder(dir);
  ASSERT_NE(start.Object, nullptr);
  markarc::StampRun run;
  run.Revision = 99;
  RecordedEvents events;
  markarc::WalkSettings settings;
  settings.Action = markarc::WalkAction::ListPlaceholders;
  markarc::StampFolder(std::move(start.Object), dir, run, events, fileSystem, settings);
  EXPECT_EQ(events.Calls, (std::vector<std::string>{"Holds " + Named(tree / "a.a"),
                                                    "CannotSearch " + Named(tree / "b.a"),
                                                    "Holds " + Named(tree / "z.a")}));
  EXPECT_EQ(run.PlaceholdersFound, 2);
  EXPECT_EQ(run.ArchivesUnsearched, 1);
  EXPECT_EQ(run.ArchivesExamined, 4);
  EXPECT_EQ(run.FilesChanged, 0);
  EXPECT_EQ(run.ModifyFailed, 0u);
}

// The listing's paths wait in standard output's buffer while the walk goes
// on; where both streams go to one file (2>&1), each error line still stands
// between the paths that came before and after it.
TEST(PlaceholderListingWalk, KeepsItsPathsAndErrorLinesInOrderWhereTheStreamsMeet) {
  fwtest::TempDir tree;
  PutLibraryArchive(tree / "a.a");
  PutLibraryArchive(tree / "sub/b.a");
  PutLibraryArchive(tree / "sub/c.a");
  fwtest::TempDir outputDir;
  const fs::path both = outputDir / "both";
  std::FILE* out = std::fopen(both.string().c_str(), "ab");
  std::FILE* err = std::fopen(both.string().c_str(), "ab");
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  std::setvbuf(err, nullptr, _IONBF, 0);  // as standard error is
  const std::string dir = tree.Path().string();
  FaultyFileSystem fileSystem(ArchiveFault(FaultStep::Read, "b.a"));
  auto start = fileSystem.OpenStartFolder(dir);
  ASSERT_NE(start.Object, nullptr);
  markarc::StampRun run;
  markarc::StampReport report(out, err, nullptr);
  markarc::WalkSettings settings;
  settings.Action = markarc::WalkAction::ListPlaceholders;
  markarc::StampFolder(std::move(start.Object), dir, run, report, fileSystem, settings);
  std::fclose(out);
  std::fclose(err);
  EXPECT_EQ(fwtest::ToString(fwtest::ReadFile(both)), InTree("{a.a}\nmarkarc: {sub/b.a}: cannot read: Input/output error\r\n{sub/c.a}\n", tree.Path()));
}

}  // namespace
}  // namespace markarc_test
