#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process_setup.h"

namespace kelvane {

namespace {

// Started with descriptor 0, 1 or 2 closed, the next file opened would take
// that number: the log opened as descriptor 1 would receive every console
// line as well. /dev/null read and write serves each of the three.
void open_missing_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened;
    do {
      opened = ::open("/dev/null", O_RDWR);
    } while (opened < 0 && errno == EINTR);
    // Without /dev/null (a bare chroot) the descriptor stays closed; the
    // program still runs, only this guard is missing.
    if (opened < 0) continue;
    // open takes the lowest free number, which is fd once the lower ones
    // are open; dup2 only guards against that not holding.
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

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
  open_missing_standard_descriptors();
}

}  // namespace kelvane
