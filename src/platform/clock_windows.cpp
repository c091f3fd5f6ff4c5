#include <windows.h>

#include "platform/clock.h"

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
  std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr std::uint64_t ticks_1601_to_1970 = 116444736000000000ull;
  std::int64_t since_1970 = static_cast<std::int64_t>(ticks - ticks_1601_to_1970);
  std::int64_t seconds = since_1970 / 10000000;
  std::int64_t rest = since_1970 % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  return WallTime{seconds, static_cast<std::uint32_t>(rest * 100)};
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
