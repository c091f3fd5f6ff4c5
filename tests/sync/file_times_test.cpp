#include "sync/file_times.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

constexpr std::int64_t s = 1600000000;  // an even second

TEST(FileTimes, NewerAtThePrecisionTheCopysFileSystemKeeps) {
  struct Case {
    const char* name;
    FileTime source;
    FileTime copy;
    TimeGrain grain;
    bool newer;
  };
  const Case cases[] = {
      // Nanosecond file systems compare exactly, whole seconds or not.
      {"exact: 1 ns newer", {s, 2}, {s, 1}, TimeGrain::exact, true},
      {"exact: equal", {s, 1}, {s, 1}, TimeGrain::exact, false},
      {"exact: a whole-second copy is not coarse by itself", {s, 500}, {s, 0}, TimeGrain::exact, true},
      {"exact: older", {s, 0}, {s, 1}, TimeGrain::exact, false},
      // FAT: 2-second steps, rounded down (or up, on some systems).
      {"FAT: rounded down", {s + 1, 999999999}, {s, 0}, TimeGrain::two_seconds, false},
      {"FAT: rounded up", {s + 1, 1}, {s + 2, 0}, TimeGrain::two_seconds, false},
      {"FAT: a step later", {s + 2, 0}, {s, 0}, TimeGrain::two_seconds, true},
      {"FAT: before 1970, rounded down", {-3, 500}, {-4, 0}, TimeGrain::two_seconds, false},
      {"FAT: before 1970, a step later", {-2, 0}, {-4, 0}, TimeGrain::two_seconds, true},
      {"one second: rounded down", {s, 999999999}, {s, 0}, TimeGrain::second, false},
      {"one second: a second later", {s + 1, 0}, {s, 0}, TimeGrain::second, true},
      {"exFAT: 10 ms", {s, 19999999}, {s, 10000000}, TimeGrain::ten_ms, false},
      {"exFAT: 10 ms later", {s, 20000000}, {s, 10000000}, TimeGrain::ten_ms, true},
      {"NTFS: 100 ns", {s, 123456789}, {s, 123456700}, TimeGrain::hundred_ns, false},
      {"NTFS: 100 ns later", {s, 123456800}, {s, 123456700}, TimeGrain::hundred_ns, true},
      // Judged per time: the copy's time says what its file system kept.
      {"judged: whole even second", {s + 1, 500}, {s, 0}, TimeGrain::judged_per_time, false},
      {"judged: whole odd second", {s + 1, 500}, {s + 1, 0}, TimeGrain::judged_per_time, false},
      {"judged: a second later than a whole odd second", {s + 2, 0}, {s + 1, 0}, TimeGrain::judged_per_time, true},
      {"judged: 10 ms steps", {s, 123456789}, {s, 120000000}, TimeGrain::judged_per_time, false},
      {"judged: 100 ns steps", {s, 123456789}, {s, 123456700}, TimeGrain::judged_per_time, false},
      {"judged: 100 ns steps, newer", {s, 123456889}, {s, 123456700}, TimeGrain::judged_per_time, true},
      {"judged: no step at all is exact", {s, 123456789}, {s, 123456788}, TimeGrain::judged_per_time, true},
      {"judged: equal", {s, 123456789}, {s, 123456789}, TimeGrain::judged_per_time, false},
      // Far from 1970, both ways, with no overflow.
      {"2300 against 2020", {10413792000, 0}, {1577836800, 0}, TimeGrain::exact, true},
      {"2020 against 2300", {1577836800, 0}, {10413792000, 0}, TimeGrain::exact, false},
      {"30828 against 1601", {913748601600, 0}, {-11644473600, 0}, TimeGrain::hundred_ns, true},
      {"1601 against 30828", {-11644473600, 0}, {913748601600, 0}, TimeGrain::two_seconds, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_newer(c.source, c.copy, c.grain), c.newer) << c.name;
}

TEST(FileTimes, KeptStepOfACopysTime) {
  struct Case { FileTime copy; TimeGrain grain; std::int64_t step; };
  const Case cases[] = {
      {{s, 0}, TimeGrain::judged_per_time, 2000000000},
      {{s + 1, 0}, TimeGrain::judged_per_time, 1000000000},
      {{-1, 0}, TimeGrain::judged_per_time, 1000000000},
      {{-2, 0}, TimeGrain::judged_per_time, 2000000000},
      {{s, 10000000}, TimeGrain::judged_per_time, 10000000},
      {{s, 100}, TimeGrain::judged_per_time, 100},
      {{s, 101}, TimeGrain::judged_per_time, 1},
      {{s, 101}, TimeGrain::two_seconds, 2000000000},
      {{s, 0}, TimeGrain::exact, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kept_step(c.copy, c.grain), c.step) << c.copy.seconds << "." << c.copy.nanos;
}

}  // namespace
}  // namespace kelvane
