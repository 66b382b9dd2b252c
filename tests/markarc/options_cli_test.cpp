// The options of the built markarc: a number and its confirmation given on
// the command line, the named stamps, the listing that changes nothing, help,
// version, bundled short options, and the mistakes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/markarc/library_tree.h"
#include "tests/markarc/markarc_cli.h"
#include "tests/support/command_line_texts.h"
#include "tests/support/expected_version.h"
#include "tests/support/process.h"

namespace markarc_test {
namespace {

// Starts the built program as a child process on temporary trees and compares its output, error
// text, exit status and the files left behind. Most cases are table rows: one parameterised body
// makes a tree with a single archive, puts the tree's path into the row's texts, runs the tool and
// checks the result. The single tests further down build their own trees, for what one archive
// cannot show: walk order, counts, odd names, locked or closed folders, and two runs compared. A
// row's expected output may also be a mark such as this one, which picks another check instead of
// a literal comparison.
const std::string kVersionMark = "{VERSION}";
// Has to be the whole expected output of a row, since the test body compares for equality; inside
// a longer text it would be taken literally.
const std::string kHelpMark = "{HELP}";

// Gives the complete expected error text for a rejected command line, with CR LF line ends, so a
// row states just the reason.
std::string Mistake(const std::string& why) { return fwtest::MistakeLines("markarc", why, "\r\n"); }
// The rejected word follows exactly as it was typed, blanks included; for the empty value in
// "--revision=" the message therefore ends behind the colon and its space.
const std::string kBadNumber = "not a revision number from -2147483648 to 2147483647: ";
// The NUL is added as a char because a NUL inside the literal would end the conversion to
// std::string there. The result is 12 characters long before "{DIR}" is replaced, and the last one
// is compared too.
const std::string kNulEnded = std::string("{DIR}/lib.a") + '\0';

// As WithDir, and "{.}" for the working folder given as ".".
std::string Expanded(const std::string& text, const std::string& dir) {
  // Serves the expected output alone; expected error texts go through WithDir, so "{.}" in a row's
  // error column would stay as it is.
  return WithFolder(WithDir(text, dir), "{.}", ".");
}

// Holds no state: each row gets a fresh tree inside the test body, so rows cannot influence each
// other, and the suites below share that one body.
class MarkarcOptions : public testing::TestWithParam<RunCase> {};

// Besides the printed texts, each row checks the archive's bytes and the folder's contents, so a
// refused command line that stamped anyway would fail even with the right message.
TEST_P(MarkarcOptions, PrintsExactlyAndStampsWhatWasAskedFor) {
  const RunCase& c = GetParam();
  // A non-null text marks a row for POSIX systems and is the reason shown for the skip; it is
  // tested before any tree is made.
  if (c.PosixOnly != nullptr) FWTEST_SKIP_ON_WINDOWS(Tool(), c.PosixOnly);
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  const std::string dir = Arg(tree.Path());
  // The tree is also the working folder, so relative names in the rows, such as ".", "-" and "?",
  // are looked up beside lib.a.
  const auto result = Tool().Run(WithDir(c.Args, dir), Piped(c.Input, tree.Path().string()));
  // Help is checked by its parts, the usage and the start of each option's entry, so rewording a
  // description needs no change here, but adding or renaming an option may.
  if (c.Out == kHelpMark) {
    EXPECT_TRUE(fwtest::IsHelp(result.Out, kUsage + "\r\n",
                               {"-r, --revision=N", "-y, --yes", "-v, --verbose", "-n, --dry-run", "-0, --null",
                                "-h, --help", "    --version"},
                               "\r\n"));
  } else {
    // The version line names no folder and is compared as it is; other outputs first get their
    // folder marks replaced.
    EXPECT_EQ(result.Out, c.Out == kVersionMark ? fwtest::ExpectedVersionLine("markarc") : Expanded(c.Out, dir));
  }
  // Error output is compared in every row: one that gives no error text demands that nothing was
  // written there.
  EXPECT_EQ(result.Err, WithDir(c.Errors, dir));
  // The parent sees a status cut to its low eight bits: -1 arrives as 255 and -2 as 254.
  EXPECT_EQ(result.ExitCode, c.Status);
  // An empty Stamped means the archive must be untouched. It is an optional because 0 is a real
  // revision, as the MinusZero row shows, and could not double as "none".
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), c.Stamped ? StampedBytes(archive, *c.Stamped) : archive.Data);
  // The run may leave nothing beside the archive, such as a temporary or lock file.
  EXPECT_EQ(NamesIn(tree.Path()), std::vector<std::string>{"lib.a"});
}

// Some rows pipe in "1\ny\n", the answers that would stamp revision 1: were help overlooked and
// the dialogue started, the archive's bytes would give it away. Help and version end with 0 even
// beside other options, while the help words end with 255 and print the usage to standard output,
// not to the error output.
INSTANTIATE_TEST_SUITE_P(
    HelpAndVersion, MarkarcOptions,
    testing::Values(RunCase{"ShortHelp", {"-h"}, "", kHelpMark, 0, {}},
                    RunCase{"LongHelp", {"--help"}, "", kHelpMark, 0, {}},
                    RunCase{"Version", {"--version"}, "", kVersionMark, 0, {}},
                    RunCase{"HelpAfterTheFolder", {"{DIR}", "--help"}, "1\ny\n", kHelpMark, 0, {}},
                    RunCase{"HelpInABundle", {"-vh", "{DIR}"}, "1\ny\n", kHelpMark, 0, {}},
                    RunCase{"VersionBesideOtherOptions", {"-r", "5", "--version", "{DIR}"}, "", kVersionMark, 0, {}},
                    // The first of help, version or a mistake decides.
                    RunCase{"HelpBeforeAMistake", {"-h", "--bogus"}, "", kHelpMark, 0, {}},
                    RunCase{"MistakeBeforeHelp", {"--bogus", "-h"}, "", "", 255, {},
                            Mistake("unknown option: --bogus")},
                    // The help words still show the usage as a refusal.
                    RunCase{"HelpWordWithAnOption", {"-v", "?"}, "", kUsage, 255, {}},
                    RunCase{"SlashHWithOptions", {"-r", "5", "-y", "/h"}, "", kUsage, 255, {}}),
    [](const auto& param) { return std::string(param.param.Name); });

// Each row ends with 255 and an untouched archive. Where a mistake is named, standard output stays
// empty, without even the "Parsing Folder" line, so the whole command line is judged before the
// folder is touched. In a bundle the offending letter alone is named: "-vx" gives "-x". An
// option's value is taken whatever it looks like: "-r -" fails as a bad number, not as a missing
// one. The range rows lie one step outside each end: 2147483648 and -2147483649.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, MarkarcOptions,
    testing::Values(
        RunCase{"UnknownShortOption", {"-x", "{DIR}"}, "1\ny\n", "", 255, {}, Mistake("unknown option: -x")},
        RunCase{"CapitalHIsAnOption", {"-H"}, "", "", 255, {}, Mistake("unknown option: -H")},
        RunCase{"UnknownInABundle", {"-vx", "{DIR}"}, "", "", 255, {}, Mistake("unknown option: -x")},
        RunCase{"BundledYesWithoutNumber", {"-vy", "{DIR}"}, "", "", 255, {},
                Mistake("option -y/--yes needs a revision number from -r")},
        RunCase{"UnknownAfterTheFolder", {"{DIR}", "--force"}, "", "", 255, {},
                Mistake("unknown option: --force")},
        RunCase{"UnknownWithAValue", {"--force=yes", "{DIR}"}, "", "", 255, {}, Mistake("unknown option: --force")},
        // -0 is an option here, so a negative number is one too.
        RunCase{"DigitsAreOptions", {"-5", "{DIR}"}, "", "", 255, {}, Mistake("unknown option: -5")},
        RunCase{"FlagGivenAValue", {"--yes=no", "-r", "5", "{DIR}"}, "", "", 255, {},
                Mistake("option --yes takes no value")},
        RunCase{"NumberMissing", {"{DIR}", "-r"}, "", "", 255, {}, Mistake("option -r needs a value")},
        RunCase{"NumberMissingInABundle", {"{DIR}", "-yr"}, "", "", 255, {}, Mistake("option -r needs a value")},
        RunCase{"LongNumberMissing", {"{DIR}", "--revision"}, "", "", 255, {},
                Mistake("option --revision needs a value")},
        RunCase{"Letters", {"-r", "abc", "{DIR}"}, "", "", 255, {}, Mistake(kBadNumber + "abc")},
        RunCase{"LettersBehindTheNumber", {"-r", "12abc", "-y", "{DIR}"}, "", "", 255, {},
                Mistake(kBadNumber + "12abc")},
        RunCase{"Hexadecimal", {"-r", "0x10", "-y", "{DIR}"}, "", "", 255, {}, Mistake(kBadNumber + "0x10")},
        RunCase{"LeadingBlank", {"-r", " 5", "-y", "{DIR}"}, "", "", 255, {}, Mistake(kBadNumber + " 5")},
        RunCase{"TrailingBlank", {"-r", "5 ", "-y", "{DIR}"}, "", "", 255, {}, Mistake(kBadNumber + "5 ")},
        RunCase{"EmptyNumber", {"--revision=", "-y", "{DIR}"}, "", "", 255, {}, Mistake(kBadNumber)},
        RunCase{"SignAlone", {"-r", "-", "-y", "{DIR}"}, "", "", 255, {}, Mistake(kBadNumber + "-")},
        // Outside the signed 32-bit range, which the prompt would ask again for.
        RunCase{"OneAboveTheLargest", {"-r", "2147483648", "-y", "{DIR}"}, "", "", 255, {},
                Mistake(kBadNumber + "2147483648")},
        RunCase{"OneBelowTheSmallest", {"-r", "-2147483649", "-y", "{DIR}"}, "", "", 255, {},
                Mistake(kBadNumber + "-2147483649")},
        RunCase{"ManyDigits", {"-r", "99999999999999999999", "-y", "{DIR}"}, "", "", 255, {},
                Mistake(kBadNumber + "99999999999999999999")},
        RunCase{"NumberGivenTwice", {"-r", "5", "--revision=6", "-y", "{DIR}"}, "", "", 255, {},
                Mistake("option -r/--revision is given twice")},
        RunCase{"SameNumberGivenTwice", {"-r", "5", "-r", "5", "-y", "{DIR}"}, "", "", 255, {},
                Mistake("option -r/--revision is given twice")},
        RunCase{"YesWithoutNumber", {"-y", "{DIR}"}, "7\ny\n", "", 255, {},
                Mistake("option -y/--yes needs a revision number from -r")},
        RunCase{"DryRunWithNumber", {"-n", "-r", "5", "{DIR}"}, "", "", 255, {},
                Mistake("option -n/--dry-run cannot be combined with -r, -y or -v")},
        RunCase{"DryRunWithVerbose", {"{DIR}", "-v", "--dry-run"}, "", "", 255, {},
                Mistake("option -n/--dry-run cannot be combined with -r, -y or -v")},
        RunCase{"DryRunWithYes", {"-y", "-n", "{DIR}"}, "", "", 255, {},
                Mistake("option -n/--dry-run cannot be combined with -r, -y or -v")},
        RunCase{"NullWithoutDryRun", {"-0", "-r", "5", "-y", "{DIR}"}, "", "", 255, {},
                Mistake("option -0/--null needs -n/--dry-run")},
        // Not exactly one folder: the usage alone, as without options.
        RunCase{"OptionsButNoFolder", {"-v", "-r", "5", "-y"}, "", kUsage, 255, {}},
        RunCase{"DryRunWithoutFolder", {"-n"}, "", kUsage, 255, {}},
        RunCase{"TwoFolders", {"-r", "5", "-y", "{DIR}", "{DIR}"}, "", kUsage, 255, {}},
        RunCase{"DashesWithoutFolder", {"-r", "5", "-y", "--"}, "", kUsage, 255, {}},
        RunCase{"SecondFolderAfterDashes", {"{DIR}", "--", "{DIR}"}, "", kUsage, 255, {}}),
    [](const auto& param) { return std::string(param.param.Name); });

// The expected output is the full dialogue, prompt and question included, even when both answers
// come from options. The question shows the parsed value, not the typed word: "+5" becomes 5,
// "007" becomes 7 and "-0" becomes 0. In "-vyr-7" the letters v and y are flags and r takes the
// remaining "-7". Input that ends before a confirmation gives 252 and no stamp. In the last rows
// the "Parsing Folder" line comes before the folder is found unusable, so both streams carry text.
INSTANTIATE_TEST_SUITE_P(
    GivenAnswers, MarkarcOptions,
    testing::Values(
        RunCase{"NumberAndYes", {"-r", "42", "-y", "{DIR}"}, "", kParsing + kPrompt + Question("42") + kFinished, 0,
                42},
        RunCase{"LongForms", {"--revision", "42", "--yes", "{DIR}"}, "",
                kParsing + kPrompt + Question("42") + kFinished, 0, 42},
        RunCase{"LongFormWithEquals", {"--revision=42", "--yes", "{DIR}"}, "",
                kParsing + kPrompt + Question("42") + kFinished, 0, 42},
        RunCase{"OptionsAfterTheFolder", {"{DIR}", "-y", "-r", "42"}, "",
                kParsing + kPrompt + Question("42") + kFinished, 0, 42},
        // Short options bundle; -r takes the rest of its word, or else the next word.
        RunCase{"BundleEndingWithTheNumber", {"-yr", "42", "{DIR}"}, "",
                kParsing + kPrompt + Question("42") + kFinished, 0, 42},
        RunCase{"NumberJoinedToShortOption", {"-r42", "-y", "{DIR}"}, "",
                kParsing + kPrompt + Question("42") + kFinished, 0, 42},
        RunCase{"BundleWithJoinedNegativeNumber", {"-vyr-7", "{DIR}"}, "",
                kParsing + kPrompt + Question("-7") + "Stamped {DIR}/lib.a\n" + kFinished, 0, -7},
        RunCase{"NegativeNumber", {"-r", "-7", "-y", "{DIR}"}, "", kParsing + kPrompt + Question("-7") + kFinished,
                0, -7},
        RunCase{"PlusSign", {"-r", "+5", "-y", "{DIR}"}, "", kParsing + kPrompt + Question("5") + kFinished, 0, 5},
        RunCase{"LeadingZeros", {"-r", "007", "-y", "{DIR}"}, "", kParsing + kPrompt + Question("7") + kFinished, 0,
                7},
        RunCase{"MinusZero", {"-r", "-0", "-y", "{DIR}"}, "", kParsing + kPrompt + Question("0") + kFinished, 0, 0},
        RunCase{"Largest", {"-r", "2147483647", "-y", "{DIR}"}, "",
                kParsing + kPrompt + Question("2147483647") + kFinished, 0, 2147483647},
        RunCase{"Smallest", {"-r", "-2147483648", "-y", "{DIR}"}, "",
                kParsing + kPrompt + Question("-2147483648") + kFinished, 0, INT32_MIN},
        RunCase{"RepeatedFlags", {"-y", "-v", "-r", "9", "--yes", "--verbose", "{DIR}"}, "",
                kParsing + kPrompt + Question("9") + "Stamped {DIR}/lib.a\n" + kFinished, 0, 9},
        // Without -y the question is still asked about the given number.
        RunCase{"NumberConfirmedByKey", {"-r", "42", "{DIR}"}, "y\n",
                kParsing + kPrompt + Question("42") + kFinished, 0, 42},
        RunCase{"OtherKeyRepeatsTheQuestion", {"-r", "42", "{DIR}"}, "x\nY\n",
                kParsing + kPrompt + Question("42") + Question("42") + kFinished, 0, 42},
        RunCase{"NumberRefusedIsAskedFor", {"-r", "42", "{DIR}"}, "n\n7\ny\n",
                kParsing + kPrompt + Question("42") + kPrompt + Question("7") + kFinished, 0, 7},
        RunCase{"InputEndsAtTheQuestion", {"-r", "42", "{DIR}"}, "", kParsing + kPrompt + Question("42") + kEnded,
                252, {}},
        RunCase{"InputEndsAfterRefusal", {"-r", "42", "{DIR}"}, "n\n",
                kParsing + kPrompt + Question("42") + kPrompt + "\n" + kEnded, 252, {}},
        RunCase{"VerboseDialogue", {"-v", "{DIR}"}, "9\ny\n",
                kParsing + kPrompt + Question("9") + "Stamped {DIR}/lib.a\n" + kFinished, 0, 9},
        RunCase{"VerboseNamesNothingUnstamped", {"-v", "{DIR}"}, "",
                kParsing + kPrompt + "\n" + kEnded, 252, {}},
        // "-" alone, and a help word after "--", are folder names.
        RunCase{"DashAloneIsAFolder", {"-r", "1", "-y", "-"}, "", "Parsing Folder: -\r\n", 255, {},
                "markarc: -: No such file or directory\r\n"},
        RunCase{"HelpWordAfterDashes", {"-r", "1", "-y", "--", "?"}, "", "Parsing Folder: ?\r\n", 255, {},
                "markarc: ?: No such file or directory\r\n"},
        RunCase{"MissingFolder", {"-r", "1", "-y", "{DIR}/none"}, "", "Parsing Folder: {DIR}/none\r\n", 255, {},
                "markarc: {DIR}/none: No such file or directory\r\n"},
        RunCase{"ArchiveAsTheFolder", {"-r", "1", "-y", "{DIR}/lib.a"}, "", "Parsing Folder: {DIR}/lib.a\r\n", 255,
                {}, "markarc: {DIR}/lib.a: Not a directory\r\n"}),
    [](const auto& param) { return std::string(param.param.Name); });

// A listing prints paths alone, with no "Parsing Folder" line even on failure, so its output can
// be fed to another program. Paths end in a bare line feed or a NUL, while error lines keep CR LF.
// A folder given with a trailing separator does not get a second one: "{DIR}/" still yields
// "{DIR}/lib.a".
INSTANTIATE_TEST_SUITE_P(
    DryRun, MarkarcOptions,
    testing::Values(RunCase{"Short", {"-n", "{DIR}"}, "", "{DIR}/lib.a\n", 0, {}},
                    RunCase{"Long", {"--dry-run", "{DIR}"}, "", "{DIR}/lib.a\n", 0, {}},
                    RunCase{"AfterTheFolderAndRepeated", {"{DIR}", "-n", "--dry-run"}, "", "{DIR}/lib.a\n", 0, {}},
                    RunCase{"FolderWithSeparator", {"-n", "{DIR}/"}, "", "{DIR}/lib.a\n", 0, {}},
                    RunCase{"RelativeFolder", {"-n", "."}, "", "{.}/lib.a\n", 0, {}},
                    RunCase{"NulAfterEachPath", {"-n", "-0", "{DIR}"}, "", kNulEnded, 0, {}},
                    RunCase{"LongNullBeforeTheDryRun", {"--null", "{DIR}", "--dry-run"}, "", kNulEnded, 0, {}},
                    RunCase{"MissingFolder", {"-n", "{DIR}/none"}, "", "", 255, {},
                            "markarc: {DIR}/none: No such file or directory\r\n"},
                    RunCase{"ArchiveAsTheFolder", {"-n", "{DIR}/lib.a"}, "", "", 255, {},
                            "markarc: {DIR}/lib.a: Not a directory\r\n"}),
    [](const auto& param) { return std::string(param.param.Name); });

// Every file of a tree with its bytes and modification time, to see that a
// run changed nothing at all.
std::map<std::string, std::pair<fwtest::Bytes, fs::file_time_type>> Snapshot(const fs::path& root) {
  // Keyed by path and thus sorted, so two snapshots compare equal whatever order the directory
  // iterator delivers.
  std::map<std::string, std::pair<fwtest::Bytes, fs::file_time_type>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders are walked through but not recorded themselves; an added or removed file shows as a
    // differing key.
    if (entry.is_regular_file()) {
      // The time is kept beside the bytes because a file rewritten with the same contents would
      // otherwise pass as unchanged.
      files[entry.path().string()] = {fwtest::ReadFile(entry.path()), fs::last_write_time(entry.path())};
    }
  }
  return files;
}

// Stamped and unstamped archives side by side, in nested folders, in either
// case of the extension, with an archive and a file that hold no placeholder.
struct MixedTree {
  fwtest::TempDir Tree;
  // Must stay below Tree: members are initialised in the order of their declaration, and this one
  // reads the tree's path.
  std::string Dir = Arg(Tree.Path());  // as the program is given it
  // Of the six files, three are to be found: b/libnet.a, a/deep/er/LIBUSB.A and c.a. Five count as
  // archives, since a/old.a and empty.a are looked at as well. Tests below rely on both numbers,
  // so a file added here changes their expected texts.
  MixedTree() {
    PutLibraryArchive(Tree / "b/libnet.a");
    PutLibraryArchive(Tree / "a/deep/er/LIBUSB.A");
    // Carries revision 12 where the placeholder would be, as an archive stamped earlier does.
    PutLibraryArchive(Tree / "a/old.a", {.RevisionField = fwtest::RevisionFieldBytes(12)});
    PutLibraryArchive(Tree / "c.a");
    // Has the contents of a real archive, so its absence from the listing shows that the extension
    // decides.
    PutLibraryArchive(Tree / "notes.txt");
    // Zero bytes long: it is counted as an archive, and finding nothing in it is no error.
    fwtest::WriteFile(Tree / "empty.a", "");
  }
};

TEST(MarkarcDryRun, ListsOnlyTheArchivesThatHoldAPlaceholderAndChangesNothing) {
  MixedTree mixed;
  const auto before = Snapshot(mixed.Tree.Path());
  // The input is empty, so a listing that asked a question would meet the end of input instead of
  // waiting for an answer.
  const auto result = Tool().Run({"-n", mixed.Dir}, Piped(""));
  // Walk order: each folder's entries by name, depth first.
  EXPECT_EQ(result.Out, Named(mixed.Dir, "a/deep/er/LIBUSB.A") + "\n" + Named(mixed.Dir, "b/libnet.a") + "\n" +
                            Named(mixed.Dir, "c.a") + "\n");
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.ExitCode, 0);
  // Covers modification times too, so opening an archive and writing back the same bytes would be
  // noticed.
  EXPECT_EQ(Snapshot(mixed.Tree.Path()), before);
}

TEST(MarkarcDryRun, AfterTheStampingNothingIsListed) {
  MixedTree mixed;
  // Asserted, because the checks below say nothing about a stamped tree if the stamping itself
  // failed.
  ASSERT_EQ(Tool().Run({"-r", "5", "-y", mixed.Dir}).ExitCode, 0);
  // Taken after the stamping, which changes files; what must change nothing is the listing that
  // follows.
  const auto before = Snapshot(mixed.Tree.Path());
  const auto result = Tool().Run({"--dry-run", mixed.Dir}, Piped(""));
  EXPECT_EQ(result.Out, "");
  // The five are the three archives just stamped, a/old.a and empty.a; notes.txt is not among
  // them.
  EXPECT_EQ(result.Err, "markarc: " + mixed.Dir + ": no archive holds a placeholder (5 archives looked at)\r\n");
  // Finding nothing has a status of its own, so a caller can tell it from a successful listing (0)
  // and from an incomplete one (254).
  EXPECT_EQ(result.ExitCode, 253);
  EXPECT_EQ(Snapshot(mixed.Tree.Path()), before);
}

// A name may hold any byte but '/' and NUL: a listing shows each path on a
// line of its own, escaped, or with -0 exactly as it is, ended by a NUL.
TEST(MarkarcDryRun, NamesWithLineEndsAndOtherControlBytesAreEscapedOrEndedByANul) {
  FWTEST_SKIP_ON_WINDOWS(Tool(), "Windows names hold no control bytes, and the backslash is its separator");
  fwtest::TempDir tree;
  // Listed in byte order, which is also the walk's order, so the expected output can be built by
  // going through them once.
  const std::vector<std::string> names = {"back\\slash.a", "esc\x1b.a", "line\nbreak.a", "tab\t\x7f.a"};
  for (const std::string& name : names) PutLibraryArchive(tree / name);
  const std::string dir = tree.Path().string();
  const auto escaped = Tool().Run({"-n", dir});
  // The backslash is doubled so that escaped names stay unambiguous: a real line end prints as \n,
  // while a backslash followed by n prints as \\n. Control bytes without a short form become \x
  // and two hexadecimal digits, as 0x1b and 0x7f do here.
  EXPECT_EQ(escaped.Out, dir + "/back\\\\slash.a\n" + dir + "/esc\\x1b.a\n" + dir + "/line\\nbreak.a\n" + dir +
                             "/tab\\t\\x7f.a\n");
  EXPECT_EQ(escaped.ExitCode, 0);
  const auto exact = Tool().Run({"-0", "-n", dir});
  std::string expected;
  // The raw name goes in unescaped, and the NUL follows each path, the last one included.
  for (const std::string& name : names) expected += dir + "/" + name + '\0';
  EXPECT_EQ(exact.Out, expected);
  EXPECT_EQ(exact.ExitCode, 0);
}

// A read-only archive holds a placeholder all the same; only stamping it fails.
TEST(MarkarcDryRun, ListsAReadOnlyArchive) {
  fwtest::TempDir tree;
  PutLibraryArchive(tree / "ro.a");
  // Done after the archive is written. The same state makes a stamping run end with 254, as the
  // verbose test below shows.
  MakeReadOnly(tree / "ro.a");
  const std::string dir = Arg(tree.Path());
  const auto result = Tool().Run({"-n", dir});
  EXPECT_EQ(result.Out, Named(dir, "ro.a") + "\n");
  EXPECT_EQ(result.ExitCode, 0);
}

TEST(MarkarcDryRun, AFolderThatCannotBeListedMayHoldMore) {
  FWTEST_SKIP_ON_WINDOWS(Tool(), "wine cannot run as another user, and folder rights are POSIX permissions here");
  const TreeWithAClosedFolder closed;
  const std::string dir = closed.Tree.Path().string();
  // Started through the fixture's own program and options instead of Tool().Run, because the run
  // has to happen as a user whom the folder's permissions keep out.
  const auto result = fwtest::RunProcess(closed.Program, {"-n", dir}, closed.Options);
  // Comes after the run has ended; opened any earlier, the folder could be listed and the error
  // would not arise.
  closed.OpenTheClosedFolder();
  // What was found elsewhere is still printed; the status 254 tells that the listing may be
  // incomplete.
  EXPECT_EQ(result.Out, dir + "/open/lib.a\n");
  EXPECT_EQ(result.Err, "markarc: " + dir + "/closed: cannot list the folder: Permission denied\r\n");
  EXPECT_EQ(result.ExitCode, 254);
}

TEST(MarkarcDryRun, WaitsForNoOtherRunButRefusesATreeInUse) {
  fwtest::TempDir tree;
  const auto archive = PutLibraryArchive(tree / "lib.a");
  const std::string dir = Arg(tree.Path());
  // Runs in the background with no number given, so it stops at the prompt and keeps the tree in
  // use until it is answered below.
  fwtest::RunningProcess stamping(Tool().Launcher(), Tool().LauncherArgs({dir}));
  // Waiting for the prompt makes the order certain: without it the listing might start before the
  // first run has taken the tree.
  ASSERT_EQ(stamping.OutputUpTo(kPrompt), "Parsing Folder: " + dir + "\r\n" + kPrompt);
  // Must return while the other run still waits for its answers. Those are written only
  // afterwards, so a listing that waited its turn would hang the test.
  const auto listing = Tool().Run({"-n", dir});
  EXPECT_EQ(listing.Out, "");
  EXPECT_EQ(listing.Err, "markarc: " + dir + ": in use by another markarc run\r\n");
  EXPECT_EQ(listing.ExitCode, 255);
  stamping.Write("8\ny\n");
  // The refused listing must not have disturbed the first run, which now takes its answers and
  // stamps 8.
  EXPECT_EQ(stamping.Wait().ExitCode, 0);
  EXPECT_EQ(fwtest::ReadFile(tree / "lib.a"), StampedBytes(archive, 8));
}

// "--" lets a folder whose name begins with '-' be named; without it the
// same word is the option.
TEST(MarkarcDashFolder, NamedAfterTheDashes) {
  fwtest::TempDir tree;
  // The folder itself is called "-n". The three runs below share it, and stamping comes last
  // because it uses up the placeholder that the listing needs.
  const auto archive = PutLibraryArchive(tree / "-n/lib.a");
  const std::string dir = tree.Path().string();

  // The first "-n" is the option and the one behind "--" is the folder, found relative to the
  // working folder.
  const auto listing = Tool().Run({"-n", "--", "-n"}, Piped("", dir));
  EXPECT_EQ(listing.Out, Named("-n", "lib.a") + "\n");
  EXPECT_EQ(listing.ExitCode, 0);

  // Here "-n" is read as the option and clashes with -r and -y. No folder is left on the command
  // line either, yet the clash is reported and not the usage.
  const auto asOption = Tool().Run({"-r", "3", "-y", "-n"}, Piped("", dir));
  EXPECT_EQ(asOption.Out, "");
  EXPECT_EQ(asOption.Err, Mistake("option -n/--dry-run cannot be combined with -r, -y or -v"));
  EXPECT_EQ(asOption.ExitCode, 255);
  EXPECT_EQ(fwtest::ReadFile(tree / "-n/lib.a"), archive.Data);

  const auto stamped = Tool().Run({"-r", "3", "-y", "-v", "--", "-n"}, Piped("", dir));
  EXPECT_EQ(stamped.Out,
            "Parsing Folder: -n\r\n" + kPrompt + Question("3") + "Stamped " + Named("-n", "lib.a") + "\n" + kFinished);
  EXPECT_EQ(stamped.ExitCode, 0);
  EXPECT_EQ(fwtest::ReadFile(tree / "-n/lib.a"), StampedBytes(archive, 3));
}

// The same tree twice: once through the piped dialogue, once with -r N -y.
// Both runs print the same bytes and leave the same files, the error line
// of an archive that cannot be stamped included.
TEST(MarkarcGivenAnswers, PrintExactlyWhatTheAnsweredDialoguePrints) {
  struct Run {
    const char* Name;
    std::vector<std::string> Args;
    std::string Input;
  };
  // Negative on purpose: as a word after -r it begins with a dash and must still be taken as the
  // value.
  const std::string kRevision = "-31337";
  // The dialogue has to come first, since the runs after it are measured against its result.
  const Run runs[] = {{"dialogue", {"{DIR}"}, kRevision + "\ny\n"},
                      {"options", {"-r", kRevision, "-y", "{DIR}"}, ""},
                      {"options after the folder", {"{DIR}", "--yes", "--revision=" + kRevision}, ""}};
  // Empty until the first run has been recorded, which is how the loop tells the reference run
  // from the others.
  std::optional<fwtest::ProcessResult> first;
  std::optional<std::map<std::string, std::pair<fwtest::Bytes, fs::file_time_type>>> firstFiles;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.Name);
    // A fresh tree for each run: the one before has replaced the placeholders, so a reused tree
    // would have little left to stamp.
    fwtest::TempDir tree;
    PutLibraryArchive(tree / "a/liba.a");
    PutLibraryArchive(tree / "b/ro.a");
    PutLibraryArchive(tree / "c/old.a", {.RevisionField = fwtest::RevisionFieldBytes(1)});
    PutLibraryArchive(tree / "d/LIBD.A");
    MakeReadOnly(tree / "b/ro.a");
    // The folder is given as "." from inside the tree, so the printed paths do not contain the
    // differing names of the temporary folders and the outputs can be compared byte for byte.
    const auto result = Tool().Run(WithDir(run.Args, "."), Piped(run.Input, tree.Path().string()));
    EXPECT_EQ(result.ExitCode, 254);
    std::map<std::string, std::pair<fwtest::Bytes, fs::file_time_type>> files;
    for (const auto& [path, contents] : Snapshot(tree.Path())) {
      // Paths are made relative and the time is replaced by an empty one, because the trees differ
      // in place and in moment of writing; names and bytes are what must agree.
      files[fs::relative(path, tree.Path()).string()] = {contents.first, {}};
    }
    if (!first) {
      // The reference is checked against a literal text; comparing the runs with each other alone
      // would let the same wrong output pass three times.
      EXPECT_EQ(result.Out, "Parsing Folder: .\r\n" + kPrompt + Question(kRevision) +
                                "[ERROR] Cannot modify " + Named(".", "b/ro.a") + "!\r\n");
      first = result;
      firstFiles = files;
      continue;
    }
    EXPECT_EQ(result.Out, first->Out);
    EXPECT_EQ(result.Err, first->Err);
    EXPECT_EQ(files, *firstFiles);
  }
}

// A stamp is named once it is on disk. Stamps are brought to disk in
// batches, so an archive that fails later in the walk may be named first.
TEST(MarkarcVerbose, NamesEachArchiveStampedInWalkOrderAndNoOther) {
  MixedTree mixed;
  // Adds an archive that holds a placeholder but cannot be written, next to b/libnet.a, which can.
  PutLibraryArchive(mixed.Tree / "b/ro.a");
  MakeReadOnly(mixed.Tree / "b/ro.a");
  const auto result = Tool().Run({"-v", "-r", "77", "-y", mixed.Dir});
  const std::string head = "Parsing Folder: " + mixed.Dir + "\r\n" + kPrompt + Question("77");
  // Stops the test on a mismatch, since cutting the head off a shorter output would throw.
  ASSERT_TRUE(result.Out.starts_with(head)) << result.Out;
  std::string rest = result.Out.substr(head.size());
  const std::string error = "[ERROR] Cannot modify " + Named(mixed.Dir, "b/ro.a") + "!\r\n";
  // The error line may stand anywhere among the stamped names, so it is located and removed, and
  // what remains must match exactly and in walk order.
  const std::size_t errorAt = rest.find(error);
  // Has to stop the test, because erasing at npos would throw.
  ASSERT_NE(errorAt, std::string::npos) << result.Out;
  rest.erase(errorAt, error.size());
  EXPECT_EQ(rest, "Stamped " + Named(mixed.Dir, "a/deep/er/LIBUSB.A") + "\n" + "Stamped " +
                      Named(mixed.Dir, "b/libnet.a") + "\n" + "Stamped " + Named(mixed.Dir, "c.a") + "\n");
  EXPECT_EQ(result.ExitCode, 254);
}

TEST(MarkarcVerbose, NothingToStampNamesNothing) {
  fwtest::TempDir tree;
  PutLibraryArchive(tree / "old.a", {.RevisionField = fwtest::RevisionFieldBytes(2)});
  const std::string dir = Arg(tree.Path());
  const auto result = Tool().Run({"-v", "-r", "3", "-y", dir});
  // The number is asked for and confirmed before the search, so the prompt and question appear
  // although nothing can be stamped; -v adds no line.
  EXPECT_EQ(result.Out, "Parsing Folder: " + dir + "\r\n" + kPrompt + Question("3") + kNothing);
  // With a single archive the count reads "1 archive", against "5 archives" in the dry run above.
  EXPECT_EQ(result.Err, "markarc: " + dir + ": no archive holds a placeholder (1 archive looked at)\r\n");
  EXPECT_EQ(result.ExitCode, 253);
}

}  // namespace
}  // namespace markarc_test
