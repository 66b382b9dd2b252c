#include <cstdio>

#include "common/binary_stdout.h"
#include "fwseal/seal_command.h"

int main(int argc, char** argv) {
  fwcommon::SetBinaryStdout();
  const int status = fwseal::RunFwseal(argc, argv, stdout, stderr);
  std::fflush(stdout);
  return status;
}
