// The words of a command line as the tools that take options read them:
// options may stand before or after the operands, "--" ends them (so that an
// operand may begin with '-'), and "-" alone is an operand. What each option
// means is the tool's own business.
#pragma once

#include <optional>
#include <string_view>

namespace fwcommon {

struct CommandLineWord {
  std::string_view Text;
  bool IsOption = false;     // begins with '-', is more than "-", and no "--" came before it
  bool AfterDashes = false;  // an operand that came after "--"
};

class CommandLineWords {
 public:
  CommandLineWords(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

  // The next word, "--" itself passed over; false at the end.
  bool Next(CommandLineWord& word) {
    while (next_ < argc_) {
      const std::string_view text = argv_[next_++];
      if (!optionsEnded_ && text == "--") {
        optionsEnded_ = true;
        continue;
      }
      word.Text = text;
      word.IsOption = !optionsEnded_ && text.size() >= 2 && text[0] == '-';
      word.AfterDashes = optionsEnded_;
      return true;
    }
    return false;
  }

  // The value of an option that takes one: written into it as "--name=value",
  // or else the word that follows it, whatever that word is. Nothing when the
  // command line ends first.
  std::optional<std::string_view> ValueOf(const CommandLineWord& option) {
    const std::size_t equals = option.Text.find('=');
    if (option.Text.starts_with("--") && equals != std::string_view::npos) {
      return option.Text.substr(equals + 1);
    }
    if (next_ >= argc_) return std::nullopt;
    return std::string_view(argv_[next_++]);
  }

 private:
  int argc_;
  const char* const* argv_;
  int next_ = 1;  // argv[0] is the program
  bool optionsEnded_ = false;
};

// True when `option` is the short form ("-r"), the long form ("--revision")
// or the long form with a value ("--revision=7") of one option.
inline bool IsOption(std::string_view option, std::string_view shortForm, std::string_view longForm) {
  if (!shortForm.empty() && option == shortForm) return true;
  if (!option.starts_with(longForm)) return false;
  return option.size() == longForm.size() || option[longForm.size()] == '=';
}

// A word that asks for the usage ("?", "/h" or "/?"), unless it came after
// "--": there it is the name of a file or folder.
inline bool IsHelpWord(const CommandLineWord& word) {
  return !word.AfterDashes && (word.Text == "?" || word.Text == "/h" || word.Text == "/?");
}

// The option's name without a value written into it: "--revision" of "--revision=7".
inline std::string_view OptionName(std::string_view option) { return option.substr(0, option.find('=')); }

}  // namespace fwcommon
