// Clocks: the local date and time for snapshot folder names, the calendar
// clock for the cost of a job, and the sleep of repeat mode.
#pragma once

#include <cstdint>

namespace kelvane {

struct LocalDateTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The machine's local wall-clock time (its time zone and daylight saving), to the second.
LocalDateTime local_now();

// A reading of the system's calendar clock at its finest resolution.
struct WallTime {
  std::int64_t seconds = 0;     // since 1970-01-01 UTC
  std::uint32_t nanos = 0;      // 0 to 999 999 999
};
WallTime wall_clock_now();

void sleep_seconds(std::uint64_t seconds);

}  // namespace kelvane
