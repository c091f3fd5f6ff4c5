#include "sync/file_times.h"

#include "platform/grain_gauge.h"

namespace kelvane {

namespace {

constexpr std::int64_t second = 1000000000;

// The largest multiple of step at or below time; step is a divisor of a
// second or a whole number of seconds.
FileTime floor_to(FileTime time, std::int64_t step) {
  if (step < second) return FileTime{time.seconds, static_cast<std::uint32_t>(time.nanos - time.nanos % step)};
  const std::int64_t seconds = step / second;
  std::int64_t rest = time.seconds % seconds;
  if (rest < 0) rest += seconds;  // before 1970: still down, towards the past
  return FileTime{time.seconds - rest, 0};
}

}  // namespace

bool is_newer(FileTime source, FileTime copy, TimeGrain copy_grain) {
  // A copy rounded up is at or after the source anyway; one rounded down is
  // the source's time cut to the step.
  return floor_to(source, grain_step(copy_grain)) > copy;
}

bool kept_alike(FileTime source, FileTime copy, TimeGrain copy_grain) {
  return copy == source || within_one_step(source, copy, copy_grain);
}

bool beyond_volume_range(FileTime source, TimeGrain copy_grain) {
  if (copy_grain != TimeGrain::two_seconds && copy_grain != TimeGrain::second && copy_grain != TimeGrain::ten_ms)
    return false;
  constexpr std::int64_t last = 4354819200 - 86400 - 1;  // 2107-12-30 23:59:59
  return source.seconds > last;
}

bool within_one_step(FileTime source, FileTime copy, TimeGrain copy_grain) {
  const std::int64_t step = grain_step(copy_grain);
  const FileTime down = floor_to(source, step);
  if (down == source) return false;  // on the volume's steps: kept as it is
  if (copy == down) return true;
  FileTime up = down;
  if (step < second) {
    up.nanos += static_cast<std::uint32_t>(step);
    if (up.nanos >= second) {
      up.nanos -= second;
      up.seconds += 1;
    }
  } else {
    up.seconds += step / second;
  }
  return copy == up;
}

}  // namespace kelvane
