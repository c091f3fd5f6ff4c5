#include "sync/file_times.h"

#include <initializer_list>

namespace kelvane {

namespace {

constexpr std::int64_t second = 1000000000;

std::int64_t grain_step(TimeGrain grain) {
  switch (grain) {
    case TimeGrain::hundred_ns:
      return 100;
    case TimeGrain::ten_ms:
      return 10000000;
    case TimeGrain::second:
      return second;
    case TimeGrain::two_seconds:
      return 2 * second;
    case TimeGrain::exact:
    case TimeGrain::judged_per_time:
      break;
  }
  return 1;
}

// The largest multiple of step at or below time; step is a divisor of a
// second or a whole number of seconds.
FileTime floor_to(FileTime time, std::int64_t step) {
  if (step < second) return FileTime{time.seconds, static_cast<std::uint32_t>(time.nanos - time.nanos % step)};
  const std::int64_t seconds = step / second;
  std::int64_t rest = time.seconds % seconds;
  if (rest < 0) rest += seconds;  // before 1970: still down, towards the past
  return FileTime{time.seconds - rest, 0};
}

bool is_multiple(FileTime time, std::int64_t step) { return floor_to(time, step) == time; }

}  // namespace

std::int64_t kept_step(FileTime copy_time, TimeGrain grain) {
  if (grain != TimeGrain::judged_per_time) return grain_step(grain);
  for (std::int64_t step : {2 * second, second, std::int64_t{10000000}, std::int64_t{100}})
    if (is_multiple(copy_time, step)) return step;
  return 1;
}

bool is_newer(FileTime source, FileTime copy, TimeGrain copy_grain) {
  // A copy rounded up is at or after the source anyway; one rounded down is
  // the source's time cut to the step.
  return floor_to(source, kept_step(copy, copy_grain)) > copy;
}

}  // namespace kelvane
