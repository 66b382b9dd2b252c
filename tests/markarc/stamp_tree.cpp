/*
 * Runs the stamper inside the test process and collects what it prints and returns, beside helpers
 * that build the expected lines. A walk opens its start folder first, then stamps inside two
 * nested captures, one per stream. The child variant forks, runs the same walk after the caller's
 * preparation and sends the run record, standard output and standard error through a pipe. The
 * parent must read them in that order, and sets Ran only when the child exited with 0 and each
 * part arrived whole.
 */
#include "tests/markarc/stamp_tree.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <ostream>

#include "markarc/stamp_report.h"
#include "markarc/stamper_dialogue.h"

namespace markarc_test {
namespace {

#ifndef _WIN32
// A pipe may take fewer bytes than offered, so the loop moves on by what was taken: if 4 of 10
// bytes go through, 6 are left for the next write.
bool WriteAll(int fd, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t put = write(fd, bytes, length);
    if (put <= 0) return false;
    bytes += put;
    length -= static_cast<std::size_t>(put);
  }
  return true;
}

// The length goes first, in the machine's own byte order: "ab" travels as 8 bytes of length and 2
// of text.
bool SendText(int fd, const std::string& text) {
  const std::uint64_t size = text.size();
  return WriteAll(fd, &size, sizeof size) && WriteAll(fd, text.data(), text.size());
}

// Needs `at` no greater than the received size. The checks subtract rather than add, so a huge
// length cannot wrap around and pass.
bool TakeText(const std::string& received, std::size_t& at, std::string& text) {
  std::uint64_t size = 0;
  if (received.size() - at < sizeof size) return false;
  std::memcpy(&size, received.data() + at, sizeof size);
  at += sizeof size;
  if (received.size() - at < size) return false;
  text = received.substr(at, size);
  at += size;
  return true;
}
#endif

}  // namespace

std::string Named(fs::path path) { return path.make_preferred().string(); }

std::string ErrorLine(const fs::path& archive) { return "[ERROR] Cannot modify " + Named(archive) + "!\r\n"; }

std::string ReasonLine(const fs::path& archive, const std::string& reason) {
  return "markarc: " + Named(archive) + ": not stamped: " + reason + "\r\n";
}

std::string UnlistedLine(const fs::path& folder, const std::string& reason) {
  return "markarc: " + Named(folder) + ": cannot list the folder: " + reason + "\r\n";
}

void PrintTo(const WalkOutput& output, std::ostream* os) {
  *os << "{Out: \"" << output.Out << "\", Err: \"" << output.Err << "\"}";
}

WalkOutput StampTree(const std::string& folder, markarc::StampRun& run,
                     markarc::FileSystem& fileSystem, const markarc::WalkSettings& settings) {
  markarc::Opened<markarc::Folder> start = fileSystem.OpenStartFolder(folder);
  if (start.Object == nullptr) return {"", "open failed"};
  WalkOutput output;
  output.Err = fwtest::CaptureOutput([&](std::FILE* err) {
    output.Out = fwtest::CaptureOutput([&](std::FILE* out) {
      markarc::StampReport report(out, err, nullptr);
      markarc::StampFolder(std::move(start.Object), folder, run, report, fileSystem, settings);
    });
  });
  return output;
}

DialogueRun RunDialogue(int argc, const char* const* argv, markarc::Console& console,
                        markarc::FileSystem& fileSystem) {
  DialogueRun run;
  run.Err = fwtest::CaptureOutput([&](std::FILE* err) {
    run.Out = fwtest::CaptureOutput([&](std::FILE* out) {
      markarc::DialogueStreams streams;
      streams.Out = out;
      streams.Err = err;
      run.Status = markarc::RunMarkArc(argc, argv, console, streams, fileSystem);
    });
  });
  return run;
}

#ifndef _WIN32
ChildWalk StampTreeInChild(const std::string& folder, std::int32_t revision,
                           const std::function<bool()>& prepare) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = fork();
  if (child < 0) return {};
  if (child == 0) {
    close(channel[0]);
    if (!prepare()) _exit(3);
    markarc::StampRun run;
    run.Revision = revision;
    const WalkOutput output = StampTree(folder, run);
    // The run goes over as raw bytes, so StampRun must stay trivially copyable.
    const bool sent = WriteAll(channel[1], &run, sizeof run) && SendText(channel[1], output.Out) &&
                      SendText(channel[1], output.Err);
    // _exit skips the stdio flush, which could repeat output buffered before the fork.
    _exit(sent ? 0 : 4);
  }
  // With its own write end open, the parent would never see the end of the data below.
  close(channel[1]);
  std::string received;
  char chunk[4096];
  // Empties the pipe before waiting: a child with more output than the pipe holds would block in
  // write, and waitpid with it.
  for (ssize_t got; (got = read(channel[0], chunk, sizeof chunk)) > 0;) {
    received.append(chunk, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ChildWalk walk;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || received.size() < sizeof walk.Run) return walk;
  std::memcpy(&walk.Run, received.data(), sizeof walk.Run);
  std::size_t at = sizeof walk.Run;
  walk.Ran = TakeText(received, at, walk.Output.Out) && TakeText(received, at, walk.Output.Err);
  return walk;
}
#endif

}  // namespace markarc_test
