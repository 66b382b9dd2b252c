/*
 * Sets standard output to binary before anything is printed, picks the number of reading workers,
 * and returns the image check's status.
 */
#include <cstdio>

#include "common/binary_stdout.h"
#include "common/parallel_reading.h"
#include "fwcheck/image_check.h"

int main(int argc, char** argv) {
  fwcommon::SetBinaryStdout();
  fwcommon::ParallelReadPolicy parallel;
  parallel.MaxWorkers = fwcommon::ReadingWorkersForThisRun("fwcheck");
  const int status = fwcheck::RunImageCheck(argc, argv, stdout, stderr, fwcheck::kReadBufferSize, parallel);
  std::fflush(stdout);
  return status;
}
