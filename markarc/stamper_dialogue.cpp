#include "markarc/stamper_dialogue.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "fwtools_version.h"
#include "markarc/archive_stamping.h"
#include "markarc/decimal_input.h"
#include "markarc/folder_walk.h"
#include "markarc/progress_line.h"
#include "markarc/stamp_report.h"

namespace markarc {
namespace {

constexpr const char* kPrompt = "Please enter revision number: ";

void PrintUsage(std::FILE* out) {
  std::fputs("Version:1.00.000\r\n", out);
  std::fputs("usage: markarc [ARC Folder]\r\n", out);
}

constexpr fwcommon::ToolVoice kVoice{"markarc", "\r\n", "\r\n"};

enum Option { kRevision, kYes, kVerbose, kDryRun, kNul };

constexpr fwcommon::OptionSpec kOptions[] = {
    {kRevision, 'r', "revision", "N", "stamp N (-2147483648 to 2147483647) without asking for it"},
    {kYes, 'y', "yes", "", "answer the question with y; needs -r"},
    {kVerbose, 'v', "verbose", "", "print \"Stamped PATH\" for each archive stamped"},
    {kDryRun, 'n', "dry-run", "", "list the archives that hold a placeholder; change nothing"},
    {kNul, '0', "null", "", "with -n, end each path with a NUL instead of a line end"},
    fwcommon::kHelpOptionSpec,
    fwcommon::kVersionOptionSpec,
};

// The usage, then every option.
void PrintHelp(std::FILE* out) {
  PrintUsage(out);
  std::fputs("\r\n", out);
  fwcommon::PrintOptionsHelp(out, kOptions, kVoice.HelpLineEnd);
}

// What a run that is neither help, version nor a mistake does.
enum class Request {
  Stamp,             // the dialogue and the walk
  ListPlaceholders,  // -n
  Usage,             // a help word, or not exactly one folder
};

struct CommandLine {
  fwcommon::ReadCommandLineResult Read;
  Request What = Request::Usage;
  const char* Folder = nullptr;
  std::optional<std::int32_t> Revision;  // -r: the answer to the first prompt
  bool Yes = false;                      // -y: the answer to the question
  bool NameStamped = false;              // -v
  PathEnd ListingEnd = PathEnd::Line;    // -0: a NUL after each listed path
};

// The bytes of one argument as the number reader takes them from a console.
struct ArgumentSource {
  std::string_view Text;
  std::size_t At = 0;
  int Next() { return At < Text.size() ? static_cast<unsigned char>(Text[At++]) : EOF; }
  void PutBack(int) { --At; }
};

// The whole argument must be the number: what the prompt would take from a
// line (a sign, digits, the signed 32-bit range), with nothing before or
// behind it, since a typo on a command line is not asked about again.
std::optional<std::int32_t> ParseRevisionArgument(std::string_view text) {
  if (text.empty() || IsWhiteSpace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  ArgumentSource source{text};
  std::int32_t value = 0;
  if (ParseDecimal(source, value) != 1 || source.At != text.size()) return std::nullopt;
  return value;
}

// Takes one of markarc's own options into `line`; what is wrong with it, or nothing.
std::string TakeOption(const fwcommon::CommandLineItem& option, CommandLine& line, bool& listOnly) {
  switch (option.Option->Id) {
    case kVerbose:
      line.NameStamped = true;
      break;
    case kYes:
      line.Yes = true;
      break;
    case kDryRun:
      listOnly = true;
      break;
    case kNul:
      line.ListingEnd = PathEnd::Nul;
      break;
    case kRevision:
      if (line.Revision) return "option -r/--revision is given twice";
      line.Revision = ParseRevisionArgument(option.Value);
      if (!line.Revision) return "not a revision number from -2147483648 to 2147483647: " + std::string(option.Value);
      break;
  }
  return {};
}

CommandLine ReadCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  bool listOnly = false;
  line.Read = fwcommon::ReadCommandLine(kOptions, argc, argv, [&](const fwcommon::CommandLineItem& option) {
    return TakeOption(option, line, listOnly);
  });
  if (line.Read.What != fwcommon::ReadCommandLineResult::Request::Run) return line;
  if (listOnly && (line.Revision || line.Yes || line.NameStamped)) {
    line.Read.SetMistake("option -n/--dry-run cannot be combined with -r, -y or -v");
  } else if (line.Yes && !line.Revision) {
    line.Read.SetMistake("option -y/--yes needs a revision number from -r");
  } else if (line.ListingEnd == PathEnd::Nul && !listOnly) {
    line.Read.SetMistake("option -0/--null needs -n/--dry-run");
  }
  const std::vector<fwcommon::CommandLineItem>& folders = line.Read.Operands;
  // A help word asks for the usage, as ever; after "--" it is a folder's name.
  if (folders.size() != 1 || fwcommon::IsHelpWord(folders.front())) return line;
  line.Folder = folders.front().Operand.data();
  line.What = listOnly ? Request::ListPlaceholders : Request::Stamp;
  return line;
}

enum class Answer { Yes, No, Other, EndOfInput };

// The question about `revision`, without its line end.
void PrintQuestion(std::FILE* out, std::int32_t revision) {
  std::fprintf(out, "Is the revision '%d' , right? (y/n)", static_cast<int>(revision));
}

// Prompts until a number converts; false when the input ends first.
bool AskRevisionNumber(Console& console, std::FILE* out, std::int32_t& revision) {
  for (;;) {
    console.DiscardPendingInput();
    std::fputs(kPrompt, out);
    std::fflush(out);
    const int converted = console.ReadDecimal(revision);
    if (converted == 1) return true;
    if (converted == kEndOfInput) {
      std::fputs("\n", out);  // the prompt has no line end of its own
      return false;
    }
  }
}

Answer AskConfirmation(Console& console, std::FILE* out, std::int32_t revision) {
  PrintQuestion(out, revision);
  std::fflush(out);
  const int key = console.ReadKey();
  std::fputs("\n", out);
  if (key == kEndOfInput) return Answer::EndOfInput;
  switch (key & 0xFF) {
    case 'y':
    case 'Y':
      return Answer::Yes;
    case 'n':
    case 'N':
      return Answer::No;
    default:
      return Answer::Other;
  }
}

// A number asked for and confirmed; 'n' asks for a new one, any other key
// repeats the question. False when the input ends before a 'y'. A number
// given on the command line answers the first prompt (which is still shown,
// so that the output reads as the answered dialogue), and -y the question
// about it; a number refused with 'n' is asked for as usual.
bool AskConfirmedRevision(Console& console, std::FILE* out, const CommandLine& line,
                          std::int32_t& revision) {
  bool numberGiven = line.Revision.has_value();
  for (;;) {
    if (numberGiven) {
      numberGiven = false;
      std::fputs(kPrompt, out);
      revision = line.Revision.value_or(0);
      if (line.Yes) {
        PrintQuestion(out, revision);
        std::fputs("\n", out);
        std::fflush(out);
        return true;
      }
    } else if (!AskRevisionNumber(console, out, revision)) {
      return false;
    }
    Answer answer;
    do answer = AskConfirmation(console, out, revision); while (answer == Answer::Other);
    if (answer == Answer::Yes) return true;
    if (answer == Answer::EndOfInput) return false;
  }
}

// Opens and locks the start folder before anything is asked, so that a
// mistyped path or a second run on the same tree ends at once and plainly.
std::unique_ptr<Folder> OpenLockedStartFolder(const char* path, FileSystem& fileSystem,
                                              std::FILE* err) {
  Opened<Folder> start = fileSystem.OpenStartFolder(path);
  if (start.Failure == OpenFailure::ForeignLink) {
    PrintPathLine(err, path,
                  "the symbolic link " + start.Link.Path + " belongs to user " + std::to_string(start.Link.Owner) +
                      ", neither root nor the user running markarc");
    return nullptr;
  }
  if (start.Object == nullptr) {
    PrintPathLine(err, path, DescribeSystemStatus(start.Status));
    return nullptr;
  }
  SystemStatus status;
  switch (start.Object->LockAgainstOtherRuns(status)) {
    case RunLockResult::Locked:
      break;
    case RunLockResult::LockedForThisSessionOnly:
      PrintPathLine(err, path, "warning: locked against runs of this session only: " + DescribeSystemStatus(status));
      break;
    case RunLockResult::HeldElsewhere:
      PrintPathLine(err, path, "in use by another markarc run");
      return nullptr;
    case RunLockResult::Failed:
      // Where the folder cannot be locked at all (NFS takes no exclusive
      // lock on a descriptor that cannot be written, which a folder's
      // cannot; some FUSE and CIFS mounts take none), the run goes on: each
      // archive is still locked while it is searched and stamped, which
      // keeps two runs from stamping one record twice.
      PrintPathLine(err, path,
                    "warning: cannot lock it against other runs: " + DescribeSystemStatus(status) +
                        "; going on without that lock");
      break;
  }
  return std::move(start.Object);
}

// The walk from the locked start folder, with what it finds reported on the
// dialogue's streams and the progress line cleared once it is done.
void WalkAndReport(std::unique_ptr<Folder> start, const char* folder, StampRun& run,
                   const DialogueStreams& streams, FileSystem& fileSystem, const CommandLine& line,
                   const WalkSettings& settings) {
  std::optional<ProgressLine> progress;
  if (streams.Progress != nullptr) progress.emplace(streams.Progress);
  StampReport report(streams.Out, streams.Err, progress ? &*progress : nullptr, line.NameStamped,
                     line.ListingEnd);
  StampFolder(std::move(start), folder, run, report, fileSystem, settings);
  if (progress) progress->Clear();
}

// Why a run ends with "nothing to change": no archive below the start holds
// a placeholder; the count tells an empty or mistyped tree from a stamped one.
void PrintNothingToStamp(std::FILE* err, const char* folder, const StampRun& run) {
  const std::int64_t count = run.ArchivesExamined;
  PrintPathLine(err, folder,
                "no archive holds a placeholder (" + std::to_string(count) + (count == 1 ? " archive" : " archives") +
                    " looked at)");
}

// -n: the same walk, which only names the archives that hold a placeholder.
// It takes the start folder's lock like a stamping run, so that it never
// lists a tree while another run stamps it.
int ListPlaceholders(const CommandLine& line, const DialogueStreams& streams, FileSystem& fileSystem) {
  std::unique_ptr<Folder> start = OpenLockedStartFolder(line.Folder, fileSystem, streams.Err);
  if (start == nullptr) return kStatusCannotStart;
  StampRun run;
  WalkSettings settings;
  settings.Action = WalkAction::ListPlaceholders;
  WalkAndReport(std::move(start), line.Folder, run, streams, fileSystem, line, settings);
  std::fflush(streams.Out);
  // An archive or folder that could not be read may hold a placeholder too.
  if (run.ArchivesUnsearched != 0 || run.FoldersUnlisted != 0) return kStatusModifyFailed;
  if (run.PlaceholdersFound != 0) return kStatusFinished;
  PrintNothingToStamp(streams.Err, line.Folder, run);
  return kStatusNothingChanged;
}

}  // namespace

int RunMarkArc(int argc, const char* const* argv, Console& console, const DialogueStreams& streams,
               FileSystem& fileSystem) {
  std::FILE* const out = streams.Out;
  const CommandLine line = ReadCommandLine(argc, argv);
  if (const std::optional<int> status =
          fwcommon::AnswerCommonRequest(line.Read, kVoice, PrintHelp, kStatusUsage, out, streams.Err)) {
    return *status;
  }
  switch (line.What) {
    case Request::Usage:
      PrintUsage(out);
      return kStatusUsage;
    case Request::ListPlaceholders:
      return ListPlaceholders(line, streams, fileSystem);
    case Request::Stamp:
      break;
  }
  const char* folder = line.Folder;
  std::fprintf(out, "Parsing Folder: %s\r\n", folder);
  std::fflush(out);

  std::unique_ptr<Folder> start = OpenLockedStartFolder(folder, fileSystem, streams.Err);
  if (start == nullptr) return kStatusCannotStart;

  StampRun run;
  if (!AskConfirmedRevision(console, out, line, run.Revision)) {
    std::fputs("Input ended before a revision number was confirmed. Nothing changed.\n", out);
    return kStatusEndOfInput;
  }
  WalkAndReport(std::move(start), folder, run, streams, fileSystem, line, WalkSettings{});

  // A folder left unlisted may hold archives that still wait for their stamp.
  if (run.ModifyFailed != 0 || run.FoldersUnlisted != 0) return kStatusModifyFailed;
  if (run.FilesChanged != 0) {
    std::fputs("Finished.\n", out);
    return kStatusFinished;
  }
  std::fputs("Nothing to change. Maybe your Codebase has been modified.\n", out);
  std::fputs("If you want to change revision again. Please re-build all *.a lib.\n", out);
  std::fflush(out);
  PrintNothingToStamp(streams.Err, folder, run);
  return kStatusNothingChanged;
}

}  // namespace markarc
