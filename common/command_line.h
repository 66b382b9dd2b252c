// The one command-line convention of every tool. A tool declares its options
// in a table; the reader turns the words of its command line into operands
// and options with their values, and names the first mistake it meets.
//
// - Options may stand before, between or after the operands; or, for a tool
//   that reads them in OptionPlace::BeforeOperands, only before the first
//   operand: every word from there on is an operand, whatever it looks like,
//   as POSIX getopt reads them with a leading '+'.
// - "--" ends them: every word after it is an operand, even one that begins
//   with '-'. "-" alone is always an operand.
// - Short options bundle: "-vy" is "-v -y". A short option that takes a value
//   takes the rest of its word ("-r5") or, when that is empty, the next word
//   ("-yr 5"), whatever that word is ("-r -7", "-o -").
// - A long option is named whole ("--format"; no abbreviations) and takes its
//   value as "--format=json" or "--format json".
// - A word of '-' and a digit is an operand (a negative number) in a tool
//   with no digit among its short options.
//
// What each option means, and what the operands are, is the tool's business:
// the reader hands them over left to right, and ReadCommandLine lets the
// first of help, version or a mistake decide.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fwcommon {

struct OptionSpec {
  int Id = 0;                  // the tool's own name for the option
  char Short = '\0';           // '\0': no short form
  std::string_view Long;       // without "--"; empty: no long form
  std::string_view ValueName;  // empty: a flag; else the option takes a value, named so in the help
  std::string_view Help;       // the rest of its line in the help

  bool TakesValue() const { return !ValueName.empty(); }
};

// The two options of every tool, with ids of their own.
inline constexpr int kHelpOption = -1;
inline constexpr int kVersionOption = -2;
inline constexpr OptionSpec kHelpOptionSpec{kHelpOption, 'h', "help", "", "print this help and end"};
inline constexpr OptionSpec kVersionOptionSpec{kVersionOption, '\0', "version", "", "print the version and end"};

// How a tool speaks: its name in messages, and the line end of its help and
// of its lines on standard error.
struct ToolVoice {
  std::string_view Name;
  std::string_view HelpLineEnd;
  std::string_view ErrorLineEnd;
};

// Where a tool's options may stand among its operands.
enum class OptionPlace {
  Anywhere,        // before, between or after the operands
  BeforeOperands,  // only before the first operand, which ends the options
};

struct CommandLineItem {
  enum class Kind { Operand, Option, Mistake };
  Kind What = Kind::Operand;
  std::string_view Operand;             // Kind::Operand: the whole word
  bool AfterDashes = false;             // Kind::Operand: it came after "--"
  const OptionSpec* Option = nullptr;   // Kind::Option
  std::string Written;                  // Kind::Option: as the user named it, "-r" or "--revision"
  std::string_view Value;               // Kind::Option: its value, when it takes one
  std::string Mistake;                  // Kind::Mistake: what was wrong
};

class CommandLineReader {
 public:
  CommandLineReader(std::span<const OptionSpec> options, int argc, const char* const* argv,
                    OptionPlace place = OptionPlace::Anywhere)
      : options_(options), argc_(argc), argv_(argv), place_(place) {}

  // The next item; false at the end, and after a mistake.
  bool Next(CommandLineItem& item);

 private:
  const OptionSpec* FindShort(char letter) const;
  const OptionSpec* FindLong(std::string_view name) const;
  bool IsNegativeNumber(std::string_view word) const;
  bool TakeNextWordAsValue(CommandLineItem& item);
  bool ReadShort(CommandLineItem& item);
  bool ReadLong(std::string_view word, CommandLineItem& item);
  bool Mistaken(CommandLineItem& item, std::string why);

  std::span<const OptionSpec> options_;
  int argc_;
  const char* const* argv_;
  OptionPlace place_;
  int next_ = 1;                 // argv[0] is the program
  bool dashesMet_ = false;       // "--" was met
  bool operandMet_ = false;      // an operand was met, which ends the options in OptionPlace::BeforeOperands
  bool stopped_ = false;         // a mistake was handed over
  std::string_view shortLetters_;  // the rest of a word of bundled short options
};

// A whole command line as every tool first reads it: its operands in order,
// or the first of help, version or a mistake, from the left, that ends the
// reading.
struct ReadCommandLineResult {
  enum class Request { Run, Help, Version, Mistake };
  Request What = Request::Run;
  std::vector<CommandLineItem> Operands;
  std::string Mistake;

  // For what the tool finds wrong once every option is read, such as two
  // options that do not go together.
  void SetMistake(std::string why) {
    What = Request::Mistake;
    Mistake = std::move(why);
  }
};

// Hands each option of the tool's own (all but help and version) to
// `takeOption`, which returns what is wrong with it, or nothing.
using OptionTaker = std::function<std::string(const CommandLineItem& option)>;
ReadCommandLineResult ReadCommandLine(std::span<const OptionSpec> options, int argc, const char* const* argv,
                                      const OptionTaker& takeOption, OptionPlace place = OptionPlace::Anywhere);

// The option that `word` names whole, as the reader would read it where
// options stand ("-h", "--help", "--format" or "--format=json" for an option
// that takes a value); nothing for any other word, a bundle included. For a
// tool that reads its options before the operands only, to tell the user of
// an option word that stands among them.
const OptionSpec* OptionNamedBy(std::span<const OptionSpec> options, std::string_view word);

// A word that asks for the legacy usage ("?", "/h" or "/?"), unless it came
// after "--": there it is the name of a file or folder.
inline bool IsHelpWord(const CommandLineItem& operand) {
  const std::string_view word = operand.Operand;
  return !operand.AfterDashes && (word == "?" || word == "/h" || word == "/?");
}

// The options part of a tool's --help: "Options:" and a line per option,
// their help aligned, and a last line for "--".
void PrintOptionsHelp(std::FILE* out, std::span<const OptionSpec> options, std::string_view lineEnd);

// "TOOL: MISTAKE" and "Try 'TOOL --help'.", on `err`.
void PrintMistake(std::FILE* err, const ToolVoice& voice, std::string_view mistake);

// Answers what every tool answers alike: help by `printHelp` and the version
// line on `out`, with status 0, and a mistake on `err`, with the tool's
// `usageStatus`. Nothing, and no output, for a command line that asks for a run.
std::optional<int> AnswerCommonRequest(const ReadCommandLineResult& read, const ToolVoice& voice,
                                       const std::function<void(std::FILE*)>& printHelp, int usageStatus,
                                       std::FILE* out, std::FILE* err);

}  // namespace fwcommon
