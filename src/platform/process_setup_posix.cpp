#include <signal.h>

#include "platform/process_setup.h"

namespace kelvane {

namespace {

void ignore_signal(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

void set_up_process() {
  // By default a write into a pipe nobody reads (kelvane jobs.txt | head)
  // raises SIGPIPE, and a write past RLIMIT_FSIZE raises SIGXFSZ; either
  // ends the process before the job's counter line or the next job. Ignored,
  // the write fails with EPIPE or EFBIG: the console drops the text, and a
  // copy fails like any other and is reported.
  ignore_signal(SIGPIPE);
  ignore_signal(SIGXFSZ);
}

}  // namespace kelvane
