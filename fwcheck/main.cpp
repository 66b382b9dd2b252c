#include <cstdio>

#include "common/binary_stdout.h"
#include "fwcheck/image_check.h"

int main(int argc, char** argv) {
  fwcommon::SetBinaryStdout();
  const int status = fwcheck::RunImageCheck(argc, argv, stdout, stderr);
  std::fflush(stdout);
  return status;
}
