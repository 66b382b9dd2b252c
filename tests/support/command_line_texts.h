// What every tool prints by the common command-line convention: the two lines
// of an option mistake, and the shape of its --help.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace fwtest {

inline std::string MistakeLines(std::string_view tool, std::string_view why, std::string_view lineEnd) {
  const std::string name(tool);
  const std::string end(lineEnd);
  return name + ": " + std::string(why) + end + "Try '" + name + " --help'." + end;
}

// Whether `help` is `usage`, then "Options:", a line for each of `forms` in
// their order ("-r, --revision=N", "    --version") and a last one for "--",
// each followed by its help text; the help texts aligned in one column and
// every line ended by `lineEnd`.
inline testing::AssertionResult IsHelp(std::string_view help, std::string_view usage,
                                       const std::vector<std::string>& forms, std::string_view lineEnd) {
  if (!help.starts_with(usage)) return testing::AssertionFailure() << "no usage first in:\n" << help;
  std::vector<std::string_view> lines;
  for (std::string_view rest = help.substr(usage.size()); !rest.empty();) {
    const std::size_t end = rest.find(lineEnd);
    if (end == std::string_view::npos) return testing::AssertionFailure() << "a line without its end: " << rest;
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + lineEnd.size());
  }
  std::vector<std::string> expected = forms;
  expected.push_back("--");
  if (lines.size() != expected.size() + 1 || lines.front() != "Options:") {
    return testing::AssertionFailure() << "not \"Options:\" and " << expected.size() << " lines:\n" << help;
  }
  std::size_t column = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string_view line = lines[i + 1];
    const std::string lead = "  " + expected[i] + "  ";
    const std::size_t text = line.find_first_not_of(' ', lead.size());
    if (!line.starts_with(lead) || text == std::string_view::npos) {
      return testing::AssertionFailure() << "not " << expected[i] << " and its help: " << line;
    }
    if (column != 0 && text != column) return testing::AssertionFailure() << "out of column: " << line;
    column = text;
  }
  return testing::AssertionSuccess();
}

}  // namespace fwtest
