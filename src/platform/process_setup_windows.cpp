#include <windows.h>

#include "platform/process_setup.h"

namespace kelvane {

namespace {

// A standard handle value the parent never made valid here (one it passed
// without letting the child inherit it) names no object, and the next file
// this process opens may be given that very value; console text would then
// go into that file. GetFileType tells such a value from a real handle of
// any kind, consoles included.
void drop_dead_standard_handle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  SetLastError(NO_ERROR);
  if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() == ERROR_INVALID_HANDLE)
    SetStdHandle(which, nullptr);
}

}  // namespace

// Windows has no signals to change: a write into a pipe whose reader is gone
// fails with ERROR_NO_DATA and there is no file size limit of the RLIMIT_FSIZE
// kind, so nothing ends the process in the middle of a job. Handles are not
// numbered like descriptors: a file the program opens never takes the place
// of a missing standard handle. A missing one (GetStdHandle gives NULL or
// INVALID_HANDLE_VALUE) is skipped by the console code, which drops the
// text, and a read of the missing input ends at once.
void set_up_process() {
  drop_dead_standard_handle(STD_INPUT_HANDLE);
  drop_dead_standard_handle(STD_OUTPUT_HANDLE);
  drop_dead_standard_handle(STD_ERROR_HANDLE);
}

}  // namespace kelvane
