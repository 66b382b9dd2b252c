// The program that a command-line test runs: this build's own, or a Windows
// .exe of a cross build, started through wine from the same Linux test
// program. Each test is written once; what differs between the two systems
// is asked of the tool: how a path is given and joined, and what the program
// sees as its own name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.h"

namespace fwtest {

enum class ToolSystem { Posix, Windows };

class ToolUnderTest {
 public:
  // `runner` starts the program (the wine runner), or is empty to run it directly.
  ToolUnderTest(std::string program, std::string runner, ToolSystem system);

  const std::string& Program() const { return program_; }
  bool OnWindows() const { return system_ == ToolSystem::Windows; }
  // The separator that the program writes between a folder and a name.
  char Separator() const { return OnWindows() ? '\\' : '/'; }

  // A path of this machine as the program takes it on its command line:
  // unchanged on Linux; under wine, where drive Z: is the Linux root, an
  // absolute path becomes "Z:\..." with '\' between its parts.
  std::string PathArgument(const std::filesystem::path& hostPath) const;

  // `relative`, written with '/', behind `folder` (a path as the program
  // takes it), joined as the program joins a folder and the names below it.
  std::string Join(const std::string& folder, std::string_view relative) const;

  // The name that the program sees as argv[0] when started as `argv0`. Wine
  // hands every program its own full Windows path, whatever name started it.
  std::string Argv0Seen(const std::string& argv0) const;

  ProcessResult Run(const std::vector<std::string>& args, const ProcessOptions& options = {}) const;
  ProcessResult RunAs(const std::string& argv0, const std::vector<std::string>& args,
                      const ProcessOptions& options = {}) const;
  // What RunningProcess takes: the program file and the arguments before the tool's own.
  std::string Launcher() const;
  std::vector<std::string> LauncherArgs(const std::vector<std::string>& args) const;

 private:
  std::string program_;
  std::string runner_;
  ToolSystem system_;
};

// The programs of this test run, as the build configured them.
const ToolUnderTest& Fwcheck();
const ToolUnderTest& Markarc();
const ToolUnderTest& Libsurvey();
const ToolUnderTest& Fwseal();

}  // namespace fwtest

// Skips the rest of a test where `tool` is a Windows program, with the reason.
#define FWTEST_SKIP_ON_WINDOWS(tool, reason) \
  if ((tool).OnWindows()) GTEST_SKIP() << "not on Windows: " << (reason)
