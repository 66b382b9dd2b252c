// The programs that this test program runs, as its build defines them:
// FWTEST_FWCHECK, FWTEST_MARKARC, FWTEST_LIBSURVEY and FWTEST_FWSEAL name the program
// files, FWTEST_TOOL_RUNNER what starts them (empty: nothing), and
// FWTEST_TOOLS_ON_WINDOWS tells whether they are Windows programs.
#include "tests/support/tool_under_test.h"

namespace fwtest {
namespace {

constexpr ToolSystem kSystem = FWTEST_TOOLS_ON_WINDOWS ? ToolSystem::Windows : ToolSystem::Posix;

}  // namespace

const ToolUnderTest& Fwcheck() {
  static const ToolUnderTest tool(FWTEST_FWCHECK, FWTEST_TOOL_RUNNER, kSystem);
  return tool;
}

const ToolUnderTest& Markarc() {
  static const ToolUnderTest tool(FWTEST_MARKARC, FWTEST_TOOL_RUNNER, kSystem);
  return tool;
}

const ToolUnderTest& Libsurvey() {
  static const ToolUnderTest tool(FWTEST_LIBSURVEY, FWTEST_TOOL_RUNNER, kSystem);
  return tool;
}

const ToolUnderTest& Fwseal() {
  static const ToolUnderTest tool(FWTEST_FWSEAL, FWTEST_TOOL_RUNNER, kSystem);
  return tool;
}

}  // namespace fwtest
