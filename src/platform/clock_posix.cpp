#include <time.h>

#include <cerrno>
#include <ctime>

#include "platform/clock.h"

namespace kelvane {

LocalDateTime local_now() {
  std::time_t now = std::time(nullptr);
  struct tm parts {};
  // localtime_r honours TZ like the rest of the system.
  tzset();
  localtime_r(&now, &parts);
  return LocalDateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour, parts.tm_min, parts.tm_sec};
}

WallTime wall_clock_now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return WallTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

void sleep_seconds(std::uint64_t seconds) {
  // nanosleep takes a time_t; sleep in slices so any 64-bit interval works.
  constexpr std::uint64_t slice = 1u << 30;
  while (seconds > 0) {
    std::uint64_t now = seconds > slice ? slice : seconds;
    struct timespec request {static_cast<time_t>(now), 0}, remaining {};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
    seconds -= now;
  }
}

}  // namespace kelvane
