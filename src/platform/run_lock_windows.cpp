#include <windows.h>

#include "platform/long_path_windows.h"
#include "platform/run_lock.h"

namespace kelvane {

namespace {

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// The one byte the lock covers: far past any configuration's end, so that
// no program reading or writing the file meets it, as only kelvane asks.
constexpr DWORD lock_offset_low = 0xFFFFFFF0;
constexpr DWORD lock_offset_high = 0x7FFFFFFF;

}  // namespace

Result<RunLock> RunLock::take(const Path& path) {
  // Shared with everyone: an editor may save the configuration meanwhile,
  // and a program that holds it without sharing keeps only the lock away.
  HANDLE handle = CreateFileW(long_path_form(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return RunLock(-1);  // the run reads it, and says why it cannot
  RunLock lock(reinterpret_cast<std::intptr_t>(handle));
  if (GetFileType(handle) != FILE_TYPE_DISK) return RunLock(-1);
  OVERLAPPED at{};
  at.Offset = lock_offset_low;
  at.OffsetHigh = lock_offset_high;
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return lock;
  if (GetLastError() == ERROR_LOCK_VIOLATION) return failure(run_held_error());
  return RunLock(-1);  // a volume without byte-range locks: unguarded rather than not run
}

void RunLock::release() {
  // Closing the handle lets go of the lock.
  if (handle_ != -1) CloseHandle(as_handle(handle_));
  handle_ = -1;
}

}  // namespace kelvane
