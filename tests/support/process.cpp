#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace fwtest {
namespace {

void ThrowErrno(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

[[noreturn]] void ExecChild(const std::string& program, const std::string& argv0,
                            const std::vector<std::string>& args, const ProcessOptions& options,
                            int inFd, int outFd, int errFd) {
  dup2(inFd, 0);
  dup2(outFd, 1);
  dup2(errFd, 2);
  for (const auto& [name, value] : options.Env) setenv(name.c_str(), value.c_str(), 1);
  if (!options.WorkingDir.empty() && chdir(options.WorkingDir.c_str()) != 0) _exit(126);
  if (options.AddressSpaceLimit > 0) {
    rlimit limit{static_cast<rlim_t>(options.AddressSpaceLimit),
                 static_cast<rlim_t>(options.AddressSpaceLimit)};
    setrlimit(RLIMIT_AS, &limit);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(argv0.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// Feeds stdin and drains stdout/stderr together, so a child that prints a lot
// before reading never deadlocks against us.
void PumpPipes(int inFd, int outFd, int errFd, const std::string& input, ProcessResult& result) {
  std::size_t written = 0;
  if (inFd >= 0 && input.empty()) {
    close(inFd);
    inFd = -1;
  }
  char chunk[65536];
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
      if (put < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
      if (written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
}

}  // namespace

ProcessResult RunProcessAs(const std::string& program, const std::string& argv0,
                           const std::vector<std::string>& args, const ProcessOptions& options) {
  // A child that stops reading its input must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
      pipe2(errPipe, O_CLOEXEC) != 0) {
    ThrowErrno("pipe");
  }
  int childIn = inPipe[0];
  int devNull = -1;
  if (options.CloseStdin) {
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
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) ThrowErrno("waitpid");
  }
  if (WIFEXITED(status)) {
    result.ExitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
  }
  return result;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  return RunProcessAs(program, program, args, options);
}

}  // namespace fwtest
