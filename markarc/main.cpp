#include "common/binary_stdout.h"
#include "markarc/console.h"
#include "markarc/stamper_dialogue.h"

int main(int argc, char** argv) {
  fwcommon::SetBinaryStdout();
  const auto console = markarc::OpenStandardConsole();
  return markarc::RunMarkArc(argc, argv, *console, stdout);
}
