#include "tests/markarc/stamp_tree.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "markarc/stamp_report.h"

namespace markarc_test {
namespace {

std::string ContentOf(std::FILE* stream) {
  std::fflush(stream);
  const long size = std::ftell(stream);
  std::rewind(stream);
  std::string text(static_cast<std::size_t>(size), '\0');
  text.resize(std::fread(text.data(), 1, text.size(), stream));
  return text;
}

struct StreamCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

#ifndef _WIN32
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

bool SendText(int fd, const std::string& text) {
  const std::uint64_t size = text.size();
  return WriteAll(fd, &size, sizeof size) && WriteAll(fd, text.data(), text.size());
}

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

void PrintTo(const WalkOutput& output, std::ostream* os) {
  *os << "{Out: \"" << output.Out << "\", Err: \"" << output.Err << "\"}";
}

WalkOutput StampTree(const std::string& folder, markarc::StampRun& run,
                     markarc::FileSystem& fileSystem, const markarc::WalkSettings& settings) {
  markarc::Opened<markarc::Folder> start = fileSystem.OpenStartFolder(folder);
  if (start.Object == nullptr) return {"", "open failed"};
  const Stream out(fwtest::TemporaryStream());
  const Stream err(fwtest::TemporaryStream());
  if (!out || !err) throw std::runtime_error("no temporary file");
  markarc::StampReport report(out.get(), err.get(), nullptr);
  markarc::StampFolder(std::move(start.Object), folder, run, report, fileSystem, settings);
  return {ContentOf(out.get()), ContentOf(err.get())};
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
    const bool sent = WriteAll(channel[1], &run, sizeof run) && SendText(channel[1], output.Out) &&
                      SendText(channel[1], output.Err);
    _exit(sent ? 0 : 4);
  }
  close(channel[1]);
  std::string received;
  char chunk[4096];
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

bool BecomeNobody() {
  return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}
#endif

}  // namespace markarc_test
