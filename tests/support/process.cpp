/*
 * Starts child processes on pipes, either run to the end in one call or kept running and driven
 * step by step. Both ways open the pipes first, fork, prepare the child in ExecChild, and close
 * the child's pipe ends in the parent. Output is gathered by PumpPipes until both output pipes
 * have ended, and only then is the child reaped and its status turned into an exit code or a
 * signal. Failed system calls in the parent throw with the errno text, while a child that cannot
 * be prepared reports it by its exit code.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace fwtest {
namespace {

void ThrowErrno(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Runs in the forked child and never returns. Each exit code names the step that failed: 126 the
// working folder, 125 a limit, 124 the change of user, 127 the start of the program.
[[noreturn]] void ExecChild(const std::string& program, const std::string& argv0,
                            const std::vector<std::string>& args, const ProcessOptions& options,
                            int inFd, int outFd, int errFd) {
  // The copies made by dup2 stay open across exec, while the pipe ends they come from are
  // close-on-exec and disappear there.
  dup2(inFd, 0);
  dup2(outFd, 1);
  dup2(errFd, 2);
  for (const auto& [name, value] : options.Env) setenv(name.c_str(), value.c_str(), 1);
  if (!options.WorkingDir.empty() && chdir(options.WorkingDir.c_str()) != 0) _exit(126);
  const std::pair<int, long> limits[] = {{RLIMIT_AS, options.AddressSpaceLimit},
                                         {RLIMIT_FSIZE, options.FileSizeLimit},
                                         {RLIMIT_NOFILE, options.OpenFileLimit}};
  for (const auto& [resource, value] : limits) {
    if (value <= 0) continue;
    rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    if (setrlimit(resource, &limit) != 0) _exit(125);
  }
  // Comes after the folder and the limits, which are set with the rights the test itself has.
  if (options.UserId >= 0 && !BecomeUser(options.UserId)) _exit(124);
  // The alarm outlives exec: a program that hangs ends, and its test fails.
  if (options.TimeLimitSeconds != 0) {
    // An ignored signal stays ignored across exec, so the default action is restored for the alarm
    // to end the program.
    signal(SIGALRM, SIG_DFL);
    alarm(options.TimeLimitSeconds);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(argv0.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // execv finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// Feeds stdin and drains stdout/stderr together, so a child that prints a lot
// before reading never deadlocks against us.
void PumpPipes(int inFd, int outFd, int errFd, const std::string& input, ProcessResult& result) {
  std::size_t written = 0;
  // With nothing to send, the child sees the end of its input at once.
  if (inFd >= 0 && input.empty()) {
    close(inFd);
    inFd = -1;
  }
  char chunk[65536];
  // The loop ends when both outputs have ended, not when the child exits: a grandchild that
  // inherited them keeps it going.
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outFd >= 0) { outIdx = n; fds[n++] = {outFd, POLLIN, 0}; }
    if (errFd >= 0) { errIdx = n; fds[n++] = {errFd, POLLIN, 0}; }
    if (inFd >= 0) { inIdx = n; fds[n++] = {inFd, POLLOUT, 0}; }
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("poll");
    }
    auto drain = [&](int idx, int& fd, std::string& sink) {
      // A pipe whose writers are gone may report only POLLHUP, and the read that then returns 0 is
      // what closes it.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got > 0) {
        sink.append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
      }
    };
    drain(outIdx, outFd, result.Out);
    drain(errIdx, errFd, result.Err);
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = write(inFd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A child that has closed its input is no error: the rest of the input is dropped and its
      // output is still collected.
      if (put < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
      if (written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
}

struct ChildPipes {
  int In[2];
  int Out[2];
  int Err[2];
};

// In each pair, [0] is the reading end and [1] the writing end. Close-on-exec keeps stray copies
// out of the started program, where an open writing end would hold back the end of the stream.
ChildPipes OpenChildPipes() {
  // A child that stops reading its input must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  ChildPipes pipes{};
  if (pipe2(pipes.In, O_CLOEXEC) != 0 || pipe2(pipes.Out, O_CLOEXEC) != 0 ||
      pipe2(pipes.Err, O_CLOEXEC) != 0) {
    ThrowErrno("pipe");
  }
  return pipes;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

int AwaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) ThrowErrno("waitpid");
  }
  return status;
}

// The field that does not apply keeps its default, so a child killed by SIGKILL gives ExitCode -1
// and Signal 9.
void NoteExit(int status, ProcessResult& result) {
  if (WIFEXITED(status)) {
    result.ExitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
  }
}

}  // namespace

bool BecomeUser(int userId) {
  const auto id = static_cast<uid_t>(userId);
  // The user id goes last, because without the old rights the groups could no longer be changed.
  return setgroups(0, nullptr) == 0 && setgid(id) == 0 && setuid(id) == 0;
}

// Looks only at the very end of `pending`: waiting for "ok" does not stop at "ok, next". Running
// out of time also returns true, so a caller that must know has to look at `pending`.
bool ReadUntilEndsWith(int fd, const std::string& text, std::string& pending) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!EndsWith(pending, text) && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    // Short waits let the deadline be checked again while the child is silent.
    if (poll(&ready, 1, 50) <= 0) continue;
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    pending.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

RunningProcess::RunningProcess(const std::string& program, const std::vector<std::string>& args,
                               const ProcessOptions& options) {
  ChildPipes pipes = OpenChildPipes();
  pid_ = fork();
  if (pid_ < 0) ThrowErrno("fork");
  if (pid_ == 0) ExecChild(program, program, args, options, pipes.In[0], pipes.Out[1], pipes.Err[1]);
  // While the parent held these writing ends, the outputs would never come to an end.
  close(pipes.In[0]);
  close(pipes.Out[1]);
  close(pipes.Err[1]);
  in_ = pipes.In[1];
  out_ = pipes.Out[0];
  err_ = pipes.Err[0];
  if (!options.Stdin.empty()) {
    Write(options.Stdin);
    CloseInput();
  }
}

RunningProcess::~RunningProcess() {
  // Once reaped, the process number may belong to another process, so it must not be signalled.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

void RunningProcess::Write(const std::string& input) {
  std::size_t written = 0;
  while (written < input.size()) {
    const ssize_t put = write(in_, input.data() + written, input.size() - written);
    if (put < 0 && errno == EINTR) continue;
    // Unlike PumpPipes, this throws when the child no longer reads its input.
    if (put <= 0) ThrowErrno("write to child");
    written += static_cast<std::size_t>(put);
  }
}

void RunningProcess::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

std::string RunningProcess::OutputUpTo(const std::string& text) {
  // False means the output ended or failed, so the descriptor is closed; after a mere timeout it
  // stays open for the next call.
  if (out_ >= 0 && !ReadUntilEndsWith(out_, text, outPending_)) {
    close(out_);
    out_ = -1;
  }
  std::string shown;
  shown.swap(outPending_);
  return shown;
}

void RunningProcess::Kill(int sig) { kill(pid_, sig); }

// To be called once, since a second waitpid would find no child and throw. The input is closed
// first, so that a child reading to the end of its input can finish.
ProcessResult RunningProcess::Wait() {
  CloseInput();
  ProcessResult result;
  result.Out.swap(outPending_);
  PumpPipes(-1, out_, err_, std::string(), result);
  // PumpPipes closed its own copies of these numbers; the destructor must not close them again.
  out_ = err_ = -1;
  const int status = AwaitExit(pid_);
  reaped_ = true;
  NoteExit(status, result);
  return result;
}

ProcessResult RunProcessAs(const std::string& program, const std::string& argv0,
                           const std::vector<std::string>& args, const ProcessOptions& options) {
  ChildPipes pipes = OpenChildPipes();
  int* inPipe = pipes.In;
  int* outPipe = pipes.Out;
  int* errPipe = pipes.Err;
  int childIn = inPipe[0];
  int devNull = -1;
  if (options.CloseStdin) {
    // The child reads from /dev/null in place of the pipe, which is still made and closed as
    // usual.
    devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    childIn = devNull;
  }
  const pid_t pid = fork();
  if (pid < 0) ThrowErrno("fork");
  if (pid == 0) ExecChild(program, argv0, args, options, childIn, outPipe[1], errPipe[1]);
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (devNull >= 0) close(devNull);
  ProcessResult result;
  PumpPipes(inPipe[1], outPipe[0], errPipe[0], options.Stdin, result);
  // Reaped only after the outputs are drained, since a child blocked on a full pipe could not
  // exit.
  NoteExit(AwaitExit(pid), result);
  return result;
}

bool UserMayRun(int userId, const std::string& program) {
  // The change of user cannot be taken back, so it is made in a child that only answers by its
  // exit code. access judges by the real user id, which BecomeUser has changed; if that change
  // fails, the answer is false.
  const pid_t pid = fork();
  if (pid < 0) ThrowErrno("fork");
  if (pid == 0) {
    if (!BecomeUser(userId)) _exit(2);
    _exit(access(program.c_str(), X_OK) == 0 ? 0 : 1);
  }
  const int status = AwaitExit(pid);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  return RunProcessAs(program, program, args, options);
}

}  // namespace fwtest
