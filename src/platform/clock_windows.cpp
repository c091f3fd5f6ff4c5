#include <windows.h>

#include "platform/clock.h"
#include "platform/file_stamp.h"

namespace kelvane {

// The C runtime's localtime_s misreads TZ; the system's own local time is right.
LocalDateTime local_now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LocalDateTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

WallTime wall_clock_now() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const FileTime time = time_of_ticks(static_cast<std::int64_t>(ticks));
  return WallTime{time.seconds, time.nanos};
}

void sleep_seconds(std::uint64_t seconds) {
  constexpr std::uint64_t slice = 1000000;  // seconds per Sleep call, well inside a DWORD of milliseconds
  while (seconds > 0) {
    std::uint64_t now = seconds > slice ? slice : seconds;
    Sleep(static_cast<DWORD>(now * 1000));
    seconds -= now;
  }
}

}  // namespace kelvane
