/*
 * Moves a hold's handle between owners, leaving -1 behind so that only the last owner's release
 * closes it.
 */
#include "platform/run_lock.h"

#include <utility>

namespace kelvane {

RunLock::RunLock(RunLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  // Moved onto itself, it would otherwise release the very hold it keeps.
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

RunLock::~RunLock() { release(); }

FsError run_held_error() { return FsError::simple(ErrorKind::ResourceBusy, "another run holds the configuration"); }

// Goes by form and kind alone, so any simple ResourceBusy error counts, whatever its text.
bool is_run_held(const FsError& error) {
  return error.form == FsError::Form::Simple && error.kind == ErrorKind::ResourceBusy;
}

}  // namespace kelvane
