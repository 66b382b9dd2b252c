/*
 * Turns argv into a sequence of options, operands and mistakes, and prints the help, version and
 * error text that goes with them. ReadCommandLine pulls items from CommandLineReader::Next, hands
 * options other than help and version to the caller's function and gathers the operands;
 * AnswerCommonRequest then prints what was asked for or says to carry on. The reader keeps its
 * place between calls as the index of the next word and the letters still unread of a bundle such
 * as -ab. The first mistake ends the reading.
 */
#include "common/command_line.h"

#include <algorithm>
#include <cctype>

#include "fwtools_version.h"

namespace fwcommon {

namespace {

const OptionSpec* FindShortIn(std::span<const OptionSpec> options, char letter) {
  for (const OptionSpec& option : options) {
    if (option.Short != '\0' && option.Short == letter) return &option;
  }
  return nullptr;
}

const OptionSpec* FindLongIn(std::span<const OptionSpec> options, std::string_view name) {
  // An option without a long form has an empty name, which the word "--=x" would otherwise match,
  // since its name is empty too.
  for (const OptionSpec& option : options) {
    if (!option.Long.empty() && option.Long == name) return &option;
  }
  return nullptr;
}

}  // namespace

const OptionSpec* CommandLineReader::FindShort(char letter) const { return FindShortIn(options_, letter); }

const OptionSpec* CommandLineReader::FindLong(std::string_view name) const { return FindLongIn(options_, name); }

// A negative number is left to the operands only where it cannot be meant as
// a bundle of digit options.
bool CommandLineReader::IsNegativeNumber(std::string_view word) const {
  // Only the first character after the dash is looked at, so "-5x" counts as well. The caller has
  // already seen the dash.
  if (word.size() < 2 || std::isdigit(static_cast<unsigned char>(word[1])) == 0) return false;
  return std::none_of(options_.begin(), options_.end(), [](const OptionSpec& option) {
    return std::isdigit(static_cast<unsigned char>(option.Short)) != 0;
  });
}

// Returns true because the mistake is itself an item for the caller to see; the next call of Next
// then returns false.
bool CommandLineReader::Mistaken(CommandLineItem& item, std::string why) {
  item.What = CommandLineItem::Kind::Mistake;
  item.Mistake = std::move(why);
  stopped_ = true;
  return true;
}

// The next word is taken whatever it looks like, even "--" or one that begins with a dash.
bool CommandLineReader::TakeNextWordAsValue(CommandLineItem& item) {
  if (next_ >= argc_) return Mistaken(item, "option " + item.Written + " needs a value");
  item.Value = argv_[next_++];
  return true;
}

// Needs at least one unread letter. Where r takes a value and v does not, "-vr5" gives v on one
// call, then r with the value "5" on the next; "-r 5" takes the following word instead. An equals
// sign is not special here: "-r=5" gives "=5".
bool CommandLineReader::ReadShort(CommandLineItem& item) {
  const char letter = shortLetters_.front();
  shortLetters_.remove_prefix(1);
  item.Written = std::string{'-', letter};
  item.Option = FindShort(letter);
  if (item.Option == nullptr) return Mistaken(item, "unknown option: " + item.Written);
  item.What = CommandLineItem::Kind::Option;
  if (!item.Option->TakesValue()) return true;
  if (!shortLetters_.empty()) {
    item.Value = shortLetters_;
    shortLetters_ = {};
    return true;
  }
  return TakeNextWordAsValue(item);
}

bool CommandLineReader::ReadLong(std::string_view word, CommandLineItem& item) {
  // The first equals sign splits the word, so a value may hold others. In "--revision=7" it stands
  // at 10, which leaves 8 characters of name after the dashes. "--revision=" gives an empty value,
  // not the next word.
  const std::size_t equals = word.find('=');
  const std::string_view name = word.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
  item.Written = "--" + std::string(name);
  item.Option = FindLong(name);
  if (item.Option == nullptr) return Mistaken(item, "unknown option: " + item.Written);
  item.What = CommandLineItem::Kind::Option;
  if (equals != std::string_view::npos) {
    if (!item.Option->TakesValue()) return Mistaken(item, "option " + item.Written + " takes no value");
    item.Value = word.substr(equals + 1);
    return true;
  }
  return item.Option->TakesValue() ? TakeNextWordAsValue(item) : true;
}

bool CommandLineReader::Next(CommandLineItem& item) {
  if (stopped_) return false;
  item = CommandLineItem{};
  // The rest of a bundle comes before any new word, so options keep the order they were written
  // in.
  if (!shortLetters_.empty()) return ReadShort(item);
  while (next_ < argc_) {
    const std::string_view word = argv_[next_++];
    const bool optionsEnded = dashesMet_ || (place_ == OptionPlace::BeforeOperands && operandMet_);
    // Only the first "--" is swallowed; once options have ended, by it or by an operand under
    // BeforeOperands, another is an operand.
    if (!optionsEnded && word == "--") {
      dashesMet_ = true;
      continue;
    }
    // The size test comes first, as an empty word has no first character; it also makes a lone "-"
    // an operand.
    if (optionsEnded || word.size() < 2 || word[0] != '-' || IsNegativeNumber(word)) {
      item.What = CommandLineItem::Kind::Operand;
      item.Operand = word;
      item.AfterDashes = dashesMet_;
      operandMet_ = true;
      return true;
    }
    if (word[1] == '-') return ReadLong(word, item);
    shortLetters_ = word.substr(1);
    return ReadShort(item);
  }
  return false;
}

ReadCommandLineResult ReadCommandLine(std::span<const OptionSpec> options, int argc, const char* const* argv,
                                      const OptionTaker& takeOption, OptionPlace place) {
  using Request = ReadCommandLineResult::Request;
  ReadCommandLineResult result;
  CommandLineReader reader(options, argc, argv, place);
  // Whichever of help, version or a mistake comes first decides the result, though options before
  // it have already reached takeOption. Moving out of the item is fine because Next starts each
  // one afresh.
  for (CommandLineItem item; reader.Next(item) && result.What == Request::Run;) {
    switch (item.What) {
      case CommandLineItem::Kind::Operand:
        result.Operands.push_back(std::move(item));
        break;
      case CommandLineItem::Kind::Mistake:
        result.SetMistake(std::move(item.Mistake));
        break;
      case CommandLineItem::Kind::Option:
        if (item.Option->Id == kHelpOption) {
          result.What = Request::Help;
        } else if (item.Option->Id == kVersionOption) {
          result.What = Request::Version;
        } else if (std::string why = takeOption(item); !why.empty()) {
          result.SetMistake(std::move(why));
        }
        break;
    }
  }
  return result;
}

// Looks at a single word without reading on: "-r" and "--revision=7" can name an option, but a
// bundle, a bare "--" or a value given to an option that takes none yields nullptr.
const OptionSpec* OptionNamedBy(std::span<const OptionSpec> options, std::string_view word) {
  if (word.size() == 2 && word[0] == '-' && word[1] != '-') return FindShortIn(options, word[1]);
  if (word.size() < 3 || !word.starts_with("--")) return nullptr;
  const std::size_t equals = word.find('=');
  const OptionSpec* option = FindLongIn(options, word.substr(2, equals == std::string_view::npos ? word.npos : equals - 2));
  if (option == nullptr || (equals != std::string_view::npos && !option->TakesValue())) return nullptr;
  return option;
}

namespace {

// "-r, --revision=N", "    --version", "-x": the left column of an option's line.
std::string OptionForms(const OptionSpec& option) {
  std::string forms;
  if (option.Short != '\0') {
    forms.append(1, '-').append(1, option.Short);
  } else {
    forms.append("  ");
  }
  if (!option.Long.empty()) {
    // Both branches put the long name at column 6, after "-r, --" or six characters of blanks and
    // dashes, so long names line up.
    forms.append(option.Short != '\0' ? ", --" : "  --").append(option.Long);
    if (option.TakesValue()) forms.append(1, '=').append(option.ValueName);
  } else if (option.TakesValue()) {
    forms.append(1, ' ').append(option.ValueName);
  }
  return forms;
}

void PrintHelpLine(std::FILE* out, std::string_view forms, std::size_t width, std::string_view help,
                   std::string_view lineEnd) {
  // The views need not end in a null character, so each is printed with its length as the
  // precision.
  std::fprintf(out, "  %-*.*s  %.*s%.*s", static_cast<int>(width), static_cast<int>(forms.size()), forms.data(),
               static_cast<int>(help.size()), help.data(), static_cast<int>(lineEnd.size()), lineEnd.data());
}

}  // namespace

void PrintOptionsHelp(std::FILE* out, std::span<const OptionSpec> options, std::string_view lineEnd) {
  constexpr std::string_view kDashes = "--";
  std::size_t width = kDashes.size();
  for (const OptionSpec& option : options) width = std::max(width, OptionForms(option).size());
  std::fprintf(out, "Options:%.*s", static_cast<int>(lineEnd.size()), lineEnd.data());
  for (const OptionSpec& option : options) PrintHelpLine(out, OptionForms(option), width, option.Help, lineEnd);
  PrintHelpLine(out, kDashes, width, "end the options: every word after it is an operand", lineEnd);
}

void PrintMistake(std::FILE* err, const ToolVoice& voice, std::string_view mistake) {
  const auto print = [err](std::string_view text) { std::fwrite(text.data(), 1, text.size(), err); };
  print(voice.Name);
  print(": ");
  print(mistake);
  print(voice.ErrorLineEnd);
  print("Try '");
  print(voice.Name);
  print(" --help'.");
  print(voice.ErrorLineEnd);
}

// An empty result means the program should go on with its work; otherwise it holds the exit
// status, 0 for help and version.
std::optional<int> AnswerCommonRequest(const ReadCommandLineResult& read, const ToolVoice& voice,
                                       const std::function<void(std::FILE*)>& printHelp, int usageStatus,
                                       std::FILE* out, std::FILE* err) {
  switch (read.What) {
    case ReadCommandLineResult::Request::Help:
      printHelp(out);
      return 0;
    case ReadCommandLineResult::Request::Version:
      std::fprintf(out, "%s\n", VersionText(voice.Name).c_str());
      return 0;
    case ReadCommandLineResult::Request::Mistake:
      PrintMistake(err, voice, read.Mistake);
      return usageStatus;
    case ReadCommandLineResult::Request::Run:
      break;
  }
  return std::nullopt;
}

}  // namespace fwcommon
