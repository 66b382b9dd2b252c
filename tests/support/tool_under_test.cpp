/*
 * Turns a test's wish to run a tool into a call of RunProcess, directly or through a runner.
 * Launcher and LauncherArgs decide together what is started, so they must be used as a pair. The
 * path helpers give names in the form of the tool's system, which depends on `system_` and not on
 * whether there is a runner.
 */
#include "tests/support/tool_under_test.h"

#include <algorithm>

namespace fwtest {

ToolUnderTest::ToolUnderTest(std::string program, std::string runner, ToolSystem system)
    : program_(std::move(program)), runner_(std::move(runner)), system_(system) {}

std::string ToolUnderTest::PathArgument(const std::filesystem::path& hostPath) const {
  std::string path = hostPath.string();
  if (!OnWindows()) return path;
  std::replace(path.begin(), path.end(), '/', '\\');
  // "/tmp/a" becomes "Z:\tmp\a", while the relative "a/b" becomes just "a\b".
  return hostPath.is_absolute() ? "Z:" + path : path;
}

std::string ToolUnderTest::Join(const std::string& folder, std::string_view relative) const {
  std::string path = folder;
  // An empty folder gets no separator, so the result stays relative.
  if (!path.empty() && path.back() != '/' && path.back() != Separator()) path += Separator();
  for (const char c : relative) path += c == '/' ? Separator() : c;
  return path;
}

std::string ToolUnderTest::Argv0Seen(const std::string& argv0) const {
  // Made absolute first, as PathArgument adds the drive only to absolute paths.
  return OnWindows() ? PathArgument(std::filesystem::absolute(program_)) : argv0;
}

std::string ToolUnderTest::Launcher() const { return runner_.empty() ? program_ : runner_; }

std::vector<std::string> ToolUnderTest::LauncherArgs(const std::vector<std::string>& args) const {
  if (runner_.empty()) return args;
  // The runner takes the program as its first argument, ahead of the tool's own.
  std::vector<std::string> all = {program_};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

ProcessResult ToolUnderTest::Run(const std::vector<std::string>& args, const ProcessOptions& options) const {
  return RunProcess(Launcher(), LauncherArgs(args), options);
}

ProcessResult ToolUnderTest::RunAs(const std::string& argv0, const std::vector<std::string>& args,
                                   const ProcessOptions& options) const {
  // With a runner, `argv0` would name the runner and not the tool, so it is dropped.
  if (!runner_.empty()) return Run(args, options);
  return RunProcessAs(program_, argv0, args, options);
}

}  // namespace fwtest
