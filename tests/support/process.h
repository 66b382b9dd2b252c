// Runs a built program as a child process and collects what it printed.
#pragma once

#include <sys/types.h>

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
  long FileSizeLimit = 0;      // bytes a file may reach; 0 leaves the limit as it is
  long OpenFileLimit = 0;      // descriptors; 0 leaves the limit as it is
  int UserId = -1;             // run as this user, and as the group of the same number; -1: as we are
  unsigned TimeLimitSeconds = 0;  // SIGALRM ends a child still running after this long; 0: no limit
  std::vector<std::pair<std::string, std::string>> Env;  // set in the child's environment
};

// `args` are the arguments after the program name; argv[0] is `program` as given.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// A child that runs while the test goes on: input given in steps, output
// awaited, a run killed part-way. Its standard input stays open until
// CloseInput() unless ProcessOptions::Stdin gave it all at the start.
class RunningProcess {
 public:
  RunningProcess(const std::string& program, const std::vector<std::string>& args,
                 const ProcessOptions& options = {});
  // A child still running is killed and reaped.
  ~RunningProcess();
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  pid_t Pid() const { return pid_; }
  void Write(const std::string& input);
  void CloseInput();
  // Standard output since the last call, once it ends with `text`; what has
  // come when the child closes its output or stays silent for ten seconds.
  std::string OutputUpTo(const std::string& text);
  void Kill(int sig);
  // Waits for the end; the result holds the output not yet taken.
  ProcessResult Wait();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outPending_;
  bool reaped_ = false;
};

// Same, with an explicit argv[0] (to check that usage texts show the name as invoked).
ProcessResult RunProcessAs(const std::string& program, const std::string& argv0,
                           const std::vector<std::string>& args,
                           const ProcessOptions& options = {});

// Gives up this process's rights for those of the user `userId`, with the
// group of the same number and no other groups; for use in a child.
bool BecomeUser(int userId);

// Reads `fd` into `pending` until `pending` ends with `text`, for ten seconds
// at most. False when `fd` has ended (or failed) first.
bool ReadUntilEndsWith(int fd, const std::string& text, std::string& pending);

// Whether the user `userId` (with the group of the same number) may execute
// `program`: every folder on its path must be searchable by that user too,
// which a build below a folder closed to others (such as /root) is not.
bool UserMayRun(int userId, const std::string& program);

}  // namespace fwtest
