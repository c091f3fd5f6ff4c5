#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/run_lock.h"

namespace kelvane {

Result<RunLock> RunLock::take(const Path& path) {
  // Read-only and non-blocking: a configuration the user may only read is
  // held all the same, and a pipe standing there cannot hang the open.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return RunLock(-1);  // the run reads it, and says why it cannot
  RunLock lock(fd);
  struct stat st;
  // A device is shared by every configuration that leads to it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return RunLock(-1);
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return lock;
  if (errno == EWOULDBLOCK) return failure(run_held_error());
  return RunLock(-1);  // no locks here (ENOLCK on some network mounts): unguarded rather than not run
}

void RunLock::release() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace kelvane
