// The command-line reader and help of every tool, with the options of a tool
// that names a subcommand first and takes options with values: each row is a
// command line and the items read from it, left to right.
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/command_line_texts.h"
#include "tests/support/temp_dir.h"

namespace {

using fwcommon::CommandLineItem;

// These numbers are the option Ids in the table below. They start at 0, so 0 cannot serve as a
// sign for "no option".
enum { kModel, kVersionText, kOutput, kCheck };

// A '\0' in place of the letter leaves an option with its long name only. An empty value name, as
// for check, makes it a flag that refuses a value. Here --version takes a text, so the common
// version option that markarc lists is left out.
constexpr fwcommon::OptionSpec kOptions[] = {
    {kModel, '\0', "model", "NAME", "the model name"},
    {kVersionText, '\0', "version", "TEXT", "the version text"},
    {kOutput, 'o', "output", "OUT", "the file to write"},
    {kCheck, 'c', "check", "", "check, write nothing"},
    fwcommon::kHelpOptionSpec,
};

// The items, written "(operand)", "(operand)*" after "--", "-o=VALUE" and "!mistake".
std::string ItemsOf(const std::vector<std::string>& words, fwcommon::OptionPlace place) {
  // The first element stands where main's argv has the program name, and no item is read from it.
  // Unlike main's argv, the array has no null pointer at its end, so its length reaches the reader
  // through argc alone.
  std::vector<const char*> argv = {"tool"};
  // The pointers lead into the strings of `words`, which must stay alive and unchanged while items
  // are read.
  for (const std::string& word : words) argv.push_back(word.c_str());
  fwcommon::CommandLineReader reader(kOptions, static_cast<int>(argv.size()), argv.data(), place);
  std::string items;
  // A mistake ends the reading: after "--check=yes" the word "in.bin" yields no item.
  for (CommandLineItem item; reader.Next(item);) {
    if (!items.empty()) items += ' ';
    switch (item.What) {
      case CommandLineItem::Kind::Operand:
        // The parentheses keep an empty word visible, as "()".
        items.append(1, '(').append(item.Operand).append(item.AfterDashes ? ")*" : ")");
        break;
      case CommandLineItem::Kind::Option:
        items += item.Written;
        // Whether the option takes a value decides about the '=', not whether the value is empty,
        // so "--version=" stays distinct from a flag such as "-c".
        if (item.Option->TakesValue()) items.append(1, '=').append(item.Value);
        break;
      case CommandLineItem::Kind::Mistake:
        items.append(1, '!').append(item.Mistake);
        break;
    }
  }
  return items;
}

struct ReadCase {
  const char* Name;
  std::vector<std::string> Words;
  std::string Items;
  fwcommon::OptionPlace Place = fwcommon::OptionPlace::Anywhere;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadCase. Without it, a failure would show the parameter as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.Name; }

class CommandLineReading : public testing::TestWithParam<ReadCase> {};

TEST_P(CommandLineReading, GivesTheItemsInOrder) {
  EXPECT_EQ(ItemsOf(GetParam().Words, GetParam().Place), GetParam().Items);
}

constexpr fwcommon::OptionPlace kBeforeOperands = fwcommon::OptionPlace::BeforeOperands;

// In "-coout.bin" the flag c lets the reader go on to o, whose value is the rest of the word,
// "out.bin". With nothing left, as in "-co", the next word becomes the value, even one that looks
// like an option: "--model", "--check" gives "--model=--check". A dash before a digit starts an
// operand here, since no option has a digit for its letter.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLineReading,
    testing::Values(
        ReadCase{"SubcommandThenOptions",
                 {"pack", "--model", "KR38215", "--version=1.2", "-o", "out.bin", "in.bin"},
                 "(pack) --model=KR38215 --version=1.2 -o=out.bin (in.bin)"},
        ReadCase{"ValuesThatLookLikeOptions", {"-o", "-", "--model", "--check", "--version=", "crc"},
                 "-o=- --model=--check --version= (crc)"},
        ReadCase{"Bundles", {"-ch", "-coout.bin", "-co", "x"}, "-c -h -c -o=out.bin -c -o=x"},
        ReadCase{"DashesEndTheOptions", {"sum", "-", "--", "-o", "--", "-"}, "(sum) (-) (-o)* (--)* (-)*"},
        ReadCase{"NegativeNumbersAndEmptyWords", {"-1", "-0x50", ""}, "(-1) (-0x50) ()"},
        ReadCase{"UnknownLong", {"pack", "--modle=X", "in.bin"}, "(pack) !unknown option: --modle"},
        ReadCase{"UnknownInABundle", {"-cx", "-c"}, "-c !unknown option: -x"},
        ReadCase{"CapitalLetter", {"-C"}, "!unknown option: -C"},
        ReadCase{"NoNameAfterDashes", {"--=x"}, "!unknown option: --"},
        ReadCase{"ValueMissing", {"pack", "--model"}, "(pack) !option --model needs a value"},
        ReadCase{"ValueMissingAfterABundle", {"-co"}, "-c !option -o needs a value"},
        ReadCase{"FlagGivenAValue", {"--check=yes", "in.bin"}, "!option --check takes no value"},
        // Options before the operands only: the first operand ends them, as "--" does.
        ReadCase{"FirstOperandEndsTheOptions",
                 {"-c", "--model", "M", "crc", "-h", "--", "--check", "-o", "x", "--model=N", "-"},
                 "-c --model=M (crc) (-h) (--) (--check) (-o) (x) (--model=N) (-)", kBeforeOperands},
        ReadCase{"DashesBeforeTheFirstOperand", {"-c", "--", "-h", "--"}, "-c (-h)* (--)*", kBeforeOperands},
        ReadCase{"NegativeNumberIsTheFirstOperand", {"-1", "-c"}, "(-1) (-c)", kBeforeOperands},
        ReadCase{"MistakeBeforeTheFirstOperand", {"-x", "crc"}, "!unknown option: -x", kBeforeOperands},
        ReadCase{"ValueBeforeTheFirstOperand", {"-o", "crc", "sum", "-c"}, "-o=crc (sum) (-c)", kBeforeOperands}),
    fwtest::CaseName());

// The words that name an option whole, and those that do not.
TEST(CommandLineWords, NameAnOptionWhole) {
  // Returns the option's Id, or -100 when the word names none.
  const auto named = [](std::string_view word) {
    const fwcommon::OptionSpec* option = fwcommon::OptionNamedBy(kOptions, word);
    return option != nullptr ? option->Id : -100;
  };
  EXPECT_EQ(named("-h"), fwcommon::kHelpOption);
  EXPECT_EQ(named("--help"), fwcommon::kHelpOption);
  EXPECT_EQ(named("-o"), kOutput);
  EXPECT_EQ(named("--model"), kModel);
  // A long name still counts with a value attached, even an empty one.
  EXPECT_EQ(named("--model=KR38215"), kModel);
  EXPECT_EQ(named("--model="), kModel);
  EXPECT_EQ(named("--check"), kCheck);
  // A flag with a value, a bundle, a letter with its value attached, a shortened name and a name
  // in capitals are all refused.
  for (const char* word : {"--check=yes", "-ch", "-x", "--", "-", "--modelx", "--mod", "-oout.bin", "model", "",
                           "--HELP", "---help"}) {
    EXPECT_EQ(named(word), -100) << word;
  }
}

TEST(CommandLineHelp, ListsEveryOptionInOneColumn) {
  // Options without a letter are indented by four spaces, the width of "-o, ", which puts the long
  // names in one column.
  const std::string help =
      fwtest::CaptureOutput([](std::FILE* out) { fwcommon::PrintOptionsHelp(out, kOptions, "\r\n"); });
  EXPECT_TRUE(fwtest::IsHelp(
      help, "", {"    --model=NAME", "    --version=TEXT", "-o, --output=OUT", "-c, --check", "-h, --help"}, "\r\n"));
}

TEST(CommandLineHelp, MistakeNamesTheToolTwice) {
  const std::string lines = fwtest::CaptureOutput([](std::FILE* err) {
    // The two line ends differ so that the test can tell which one is used: both lines of a
    // mistake end with the second.
    fwcommon::PrintMistake(err, {"fwseal", "\n", "\r\n"}, "unknown option: -x");
  });
  EXPECT_EQ(lines, "fwseal: unknown option: -x\r\nTry 'fwseal --help'.\r\n");
}

}  // namespace
