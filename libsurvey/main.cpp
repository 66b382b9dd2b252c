/*
 * Passes the command line, both output streams and the worker limit to the survey, whose result
 * becomes the exit status.
 */
#include <cstdio>

#include "common/binary_stdout.h"
#include "common/parallel_reading.h"
#include "libsurvey/lister_driver.h"

int main(int argc, char** argv) {
  fwcommon::SetBinaryStdout();
  fwcommon::ParallelReadPolicy parallel;
  parallel.MaxWorkers = fwcommon::ReadingWorkersForThisRun("libsurvey");
  return libsurvey::RunLibSurvey(argc, argv, stdout, stderr, parallel);
}
