#include "markarc/stamper_dialogue.h"

#include <cstring>

#include "markarc/archive_stamping.h"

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

}  // namespace

int RunMarkArc(int argc, const char* const* argv, Console& console, std::FILE* out,
               const RewriteOps& ops) {
  if (argc != 2 || IsHelpWord(argv[1])) {
    PrintUsage(out);
    return kStatusUsage;
  }
  const char* folder = argv[1];
  std::fprintf(out, "Parsing Folder: %s\r\n", folder);

  StampRun run;
  if (!AskConfirmedRevision(console, out, run.Revision)) {
    std::fputs("Input ended before a revision number was confirmed. Nothing changed.\n", out);
    return kStatusEndOfInput;
  }
  StampFolder(folder, run, out, ops);

  if (run.ModifyFailed != 0) return kStatusModifyFailed;
  if (run.FilesChanged != 0) {
    std::fputs("Finished.\n", out);
    return kStatusFinished;
  }
  std::fputs("Nothing to change. Maybe your Codebase has been modified.\n", out);
  std::fputs("If you want to change revision again. Please re-build all *.a lib.\n", out);
  return kStatusNothingChanged;
}

}  // namespace markarc
