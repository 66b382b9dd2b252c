// The texts of markarc's dialogue, byte for byte, for the tests that run it
// in-process, through a pipe or on a terminal.
#pragma once

#include <string>

namespace markarc_test {

inline const std::string kUsage = "Version:1.00.000\r\nusage: markarc [ARC Folder]\r\n";
inline const std::string kPrompt = "Please enter revision number: ";

// The question about `revision` without its line end, which a terminal shows
// as "\r\n".
inline std::string QuestionText(const std::string& revision) {
  return "Is the revision '" + revision + "' , right? (y/n)";
}
inline std::string Question(const std::string& revision) { return QuestionText(revision) + "\n"; }
inline std::string Question(int revision) { return Question(std::to_string(revision)); }

inline const std::string kFinished = "Finished.\n";
inline const std::string kNothing =
    "Nothing to change. Maybe your Codebase has been modified.\n"
    "If you want to change revision again. Please re-build all *.a lib.\n";
inline const std::string kEnded = "Input ended before a revision number was confirmed. Nothing changed.\n";

}  // namespace markarc_test
