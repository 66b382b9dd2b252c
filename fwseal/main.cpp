#include <csignal>
#include <cstdio>

#include "common/binary_stdout.h"
#include "common/parallel_reading.h"
#include "fwseal/seal_command.h"

int main(int argc, char** argv) {
  fwcommon::SetBinaryStdout();
#ifdef SIGXFSZ
  // A write beyond the file size limit must fail with EFBIG and be undone
  // and reported, not end the run unannounced.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  fwcommon::ParallelReadPolicy parallel;
  parallel.MaxWorkers = fwcommon::ReadingWorkersForThisRun("fwseal");
  const int status = fwseal::RunFwseal(argc, argv, stdout, stderr, parallel);
  std::fflush(stdout);
  return status;
}
