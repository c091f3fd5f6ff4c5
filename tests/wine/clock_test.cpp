// The wall clock on Windows. Cross-built and run under Wine by run_e2e.sh.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/clock.h"

namespace kelvane {
namespace {

TEST(WindowsClock, WallClockIsThePreciseSystemTime) {
  // A coarser clock (GetSystemTimeAsFileTime) lags behind the precise one
  // by up to a timer tick, and would fall before the first reading.
  const auto ticks = [](FILETIME t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  constexpr std::uint64_t ticks_1601_to_1970 = 116444736000000000ull;
  for (int round = 0; round < 100; ++round) {
    FILETIME before, after;
    GetSystemTimePreciseAsFileTime(&before);
    WallTime now = wall_clock_now();
    GetSystemTimePreciseAsFileTime(&after);
    ASSERT_EQ(now.nanos % 100, 0u);
    std::uint64_t reading = static_cast<std::uint64_t>(now.seconds) * 10000000 + now.nanos / 100 + ticks_1601_to_1970;
    ASSERT_LE(ticks(before), reading) << round;
    ASSERT_LE(reading, ticks(after)) << round;
  }
}

}  // namespace
}  // namespace kelvane
