// Times whole commands in turn rather than one after the other: round after
// round, each command runs once, in an order rotated every round, so that
// the machine's drift over a run (other work starting, the page cache, the
// clock) falls on all of them alike. Prints each command's median time and
// the median of its per-round ratio to the first command:
//
//   interleaved_times ROUNDS COMMAND [ARG]... [';' COMMAND [ARG]...]...
//
// A COMMAND is a path, run directly (no shell) with standard output and
// error sent to /dev/null; its status is not looked at. Five rounds before
// the first are run and not counted. POSIX only, like the bench scripts.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The seconds that one run of `command` took, from its start to its end.
double TimeOneRun(char* const* command, const posix_spawn_file_actions_t& quiet) {
  const Clock::time_point start = Clock::now();
  pid_t child = 0;
  if (posix_spawn(&child, command[0], &quiet, nullptr, command, environ) != 0) {
    std::fprintf(stderr, "interleaved_times: cannot run %s: %s\n", command[0], std::strerror(errno));
    std::exit(2);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 2 ? std::atoi(argv[1]) : 0;
  if (rounds < 1) {
    std::fputs("usage: interleaved_times ROUNDS COMMAND [ARG]... [';' COMMAND [ARG]...]...\n", stderr);
    return 2;
  }
  std::vector<char**> commands = {argv + 2};
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], ";") != 0) continue;
    argv[i] = nullptr;
    commands.push_back(argv + i + 1);
  }
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  const std::size_t n = commands.size();
  std::vector<std::vector<double>> times(n);
  constexpr int kWarmUp = 5;
  for (int round = -kWarmUp; round < rounds; ++round) {
    const std::size_t rotation = round < 0 ? 0 : static_cast<std::size_t>(round) % n;
    std::vector<double> thisRound(n);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t c = (k + rotation) % n;
      thisRound[c] = TimeOneRun(commands[c], quiet);
    }
    if (round < 0) continue;
    for (std::size_t c = 0; c < n; ++c) times[c].push_back(thisRound[c]);
  }
  for (std::size_t c = 0; c < n; ++c) {
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) ratios.push_back(times[c][r] / times[0][r]);
    std::string line;
    for (char** word = commands[c]; *word != nullptr; ++word) line += std::string(line.empty() ? "" : " ") + *word;
    std::printf("%.3f ms\t%.2fx\t%s\n", Median(times[c]) * 1e3, Median(ratios), line.c_str());
  }
  return 0;
}
