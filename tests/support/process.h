// Runs a built program as a child process and collects what it printed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fwtest {

struct ProcessResult {
  std::string Out;   // standard output, byte for byte
  std::string Err;   // standard error
  int ExitCode = -1; // 0..255, or -1 when the child ended by a signal
  int Signal = 0;    // the signal that ended the child, or 0
};

struct ProcessOptions {
  std::string Stdin;           // fed to the child's standard input, then closed
  bool CloseStdin = false;     // give the child no standard input at all (/dev/null)
  std::string WorkingDir;      // empty: the test's own
  long AddressSpaceLimit = 0;  // bytes; 0 leaves the limit as it is
  std::vector<std::pair<std::string, std::string>> Env;  // set in the child's environment
};

// `args` are the arguments after the program name; argv[0] is `program` as given.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// Same, with an explicit argv[0] (to check that usage texts show the name as invoked).
ProcessResult RunProcessAs(const std::string& program, const std::string& argv0,
                           const std::vector<std::string>& args,
                           const ProcessOptions& options = {});

}  // namespace fwtest
