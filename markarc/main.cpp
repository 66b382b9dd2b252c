#include "common/binary_stdout.h"
#include "markarc/console.h"
#include "markarc/stamper_dialogue.h"

int main(int argc, char** argv) {
  fwcommon::SetBinaryStdout();
  const auto console = markarc::OpenStandardConsole();
  markarc::DialogueStreams streams;
  // The progress count only where someone watches; standard output stays exact.
  streams.Progress = markarc::IsTerminal(stderr) ? stderr : nullptr;
  return markarc::RunMarkArc(argc, argv, *console, streams);
}
