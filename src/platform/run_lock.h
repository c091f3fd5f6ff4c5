// The hold one run of a configuration file keeps on it, so that a second
// run of the same configuration, started while the first still works (as a
// scheduler starts one every hour), can tell and stop.
#pragma once

#include <cstdint>

#include "platform/fs_error.h"
#include "platform/native_path.h"

namespace kelvane {

// Held for as long as it lives; the system lets go of it when the process
// ends, however it ends. It is taken on the configuration file itself, that
// is on its identity: two paths to one file (links, mounts, another
// spelling) are one configuration, while two configurations whose logs lead
// to one file (or to /dev/null) are two. Only another kelvane takes it: an
// advisory lock on POSIX, a byte-range lock far past the file's end on
// Windows, which no reader or writer of the file meets. Where there is no
// regular file to hold (missing, unreadable, a device) or the file system
// keeps no locks, the run goes unguarded.
class RunLock {
 public:
  // Fails with run_held_error() while another process holds the
  // configuration file at path; anything else is no failure.
  static Result<RunLock> take(const Path& path);

  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();

  // True while a file is held (false for a run that goes unguarded).
  bool held() const { return handle_ != -1; }

 private:
  explicit RunLock(std::intptr_t handle) : handle_(handle) {}
  void release();
  std::intptr_t handle_;  // a descriptor on POSIX, a HANDLE on Windows; -1 for none
};

// What RunLock::take fails with while another run holds the configuration.
FsError run_held_error();
bool is_run_held(const FsError& error);

}  // namespace kelvane
