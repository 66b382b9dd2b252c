#include <cstdio>

#include "common/binary_stdout.h"
#include "libsurvey/lister_driver.h"

int main(int argc, char** argv) {
  fwcommon::SetBinaryStdout();
  return libsurvey::RunLibSurvey(argc, argv, stdout, stderr);
}
