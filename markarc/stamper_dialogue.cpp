#include "markarc/stamper_dialogue.h"

#include <cstring>
#include <memory>
#include <optional>

#include "markarc/archive_stamping.h"
#include "markarc/folder_walk.h"
#include "markarc/progress_line.h"
#include "markarc/stamp_report.h"

namespace markarc {
namespace {

bool IsHelpWord(const char* arg) {
  return std::strcmp(arg, "?") == 0 || std::strcmp(arg, "/h") == 0 || std::strcmp(arg, "/?") == 0;
}

void PrintUsage(std::FILE* out) {
  std::fputs("Version:1.00.000\r\n", out);
  std::fputs("usage: markarc [ARC Folder]\r\n", out);
}

enum class Answer { Yes, No, Other, EndOfInput };

// Prompts until a number converts; false when the input ends first.
bool AskRevisionNumber(Console& console, std::FILE* out, std::int32_t& revision) {
  for (;;) {
    console.DiscardPendingInput();
    std::fputs("Please enter revision number: ", out);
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
  std::fprintf(out, "Is the revision '%d' , right? (y/n)", static_cast<int>(revision));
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
// repeats the question. False when the input ends before a 'y'.
bool AskConfirmedRevision(Console& console, std::FILE* out, std::int32_t& revision) {
  for (;;) {
    if (!AskRevisionNumber(console, out, revision)) return false;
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
  if (start.Object == nullptr) {
    std::fprintf(err, "[ERROR] Cannot open folder %s: %s\r\n", path,
                 DescribeSystemStatus(start.Status).c_str());
    return nullptr;
  }
  SystemStatus status;
  switch (start.Object->LockAgainstOtherRuns(status)) {
    case RunLockResult::Locked:
      return std::move(start.Object);
    case RunLockResult::HeldElsewhere:
      std::fprintf(err, "[ERROR] Folder %s is in use by another markarc run\r\n", path);
      return nullptr;
    case RunLockResult::Failed:
      std::fprintf(err, "[ERROR] Cannot lock folder %s: %s\r\n", path,
                   DescribeSystemStatus(status).c_str());
      return nullptr;
  }
  return nullptr;
}

}  // namespace

int RunMarkArc(int argc, const char* const* argv, Console& console, const DialogueStreams& streams,
               FileSystem& fileSystem) {
  std::FILE* const out = streams.Out;
  if (argc != 2 || IsHelpWord(argv[1])) {
    PrintUsage(out);
    return kStatusUsage;
  }
  const char* folder = argv[1];
  std::fprintf(out, "Parsing Folder: %s\r\n", folder);
  std::fflush(out);

  std::unique_ptr<Folder> start = OpenLockedStartFolder(folder, fileSystem, streams.Err);
  if (start == nullptr) return kStatusCannotStart;

  StampRun run;
  if (!AskConfirmedRevision(console, out, run.Revision)) {
    std::fputs("Input ended before a revision number was confirmed. Nothing changed.\n", out);
    return kStatusEndOfInput;
  }
  std::optional<ProgressLine> progress;
  if (streams.Progress != nullptr) progress.emplace(streams.Progress);
  StampReport report(out, streams.Err, progress ? &*progress : nullptr);
  StampFolder(std::move(start), folder, run, report, fileSystem);
  if (progress) progress->Clear();

  // A folder left unlisted may hold archives that still wait for their stamp.
  if (run.ModifyFailed != 0 || run.FoldersUnlisted != 0) return kStatusModifyFailed;
  if (run.FilesChanged != 0) {
    std::fputs("Finished.\n", out);
    return kStatusFinished;
  }
  std::fputs("Nothing to change. Maybe your Codebase has been modified.\n", out);
  std::fputs("If you want to change revision again. Please re-build all *.a lib.\n", out);
  return kStatusNothingChanged;
}

}  // namespace markarc
