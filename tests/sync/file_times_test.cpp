/*
 * Checks how a file's time is set against its copy's when the copy's volume stores times in coarse
 * steps. Three table tests feed fixed times, with the step size as a TimeGrain, into is_newer,
 * within_one_step and beyond_volume_range. The first asks if the source is later once rounding is
 * allowed for, the second if the two times differ by no more than rounding explains, the third if
 * the source's time lies past the volume's last year. The tests share no state but the constant s.
 */
#include "sync/file_times.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

// Being even puts s on a 2-second step, so s + 1 falls inside that step and s + 2 starts the next
// one. With an odd value the FAT cases below would no longer mean what their names say.
constexpr std::int64_t s = 1600000000;  // an even second

TEST(FileTimes, NewerAtThePrecisionTheCopysFileSystemKeeps) {
  struct Case {
    const char* name;
    FileTime source;
    FileTime copy;
    TimeGrain grain;
    bool newer;
  };
  // Steps before 1970 have to be found by rounding down, not toward zero: second -3 belongs to the
  // step at -4, and cutting toward zero would give -2 and call the source newer. The last four
  // rows hold times whose nanoseconds overflow a signed 64-bit integer, such as 10413792000 s,
  // about 1.04e19 ns against a limit near 9.22e18.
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
      // Whole seconds (exfat-fuse): a copy at an even second is no FAT copy.
      {"seconds: within the copy's second", {s + 1, 999999999}, {s + 1, 0}, TimeGrain::second, false},
      {"seconds: an even-second copy, a second later", {s + 1, 300000000}, {s, 0}, TimeGrain::second, true},
      {"seconds: before 1970, within the second", {-1, 500}, {-1, 0}, TimeGrain::second, false},
      {"2300 against 2020", {10413792000, 0}, {1577836800, 0}, TimeGrain::exact, true},
      {"2020 against 2300", {1577836800, 0}, {10413792000, 0}, TimeGrain::exact, false},
      {"30828 against 1601", {913748601600, 0}, {-11644473600, 0}, TimeGrain::hundred_ns, true},
      {"1601 against 30828", {-11644473600, 0}, {913748601600, 0}, TimeGrain::two_seconds, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_newer(c.source, c.copy, c.grain), c.newer) << c.name;
}

TEST(FileTimes, WithinOneStepWhereTheCopysVolumeRoundedTheSourcesTime) {
  struct Case {
    const char* name;
    FileTime source;
    FileTime copy;
    TimeGrain grain;
    bool within;
  };
  // A source between two steps may have been stored at either neighbour: {s + 1, 300000000} on FAT
  // lies between s and s + 2, and both count. At 10 ms, 995000000 ns rounds up to 1000000000,
  // which carries into {s + 1, 0}. A source already on a step needs no rounding, so its equal copy
  // gives false.
  const Case cases[] = {
      {"exact: never", {s, 500}, {s, 0}, TimeGrain::exact, false},
      {"exact: equal", {s, 500}, {s, 500}, TimeGrain::exact, false},
      {"seconds: rounded down", {s, 800000000}, {s, 0}, TimeGrain::second, true},
      {"seconds: rounded up", {s, 800000000}, {s + 1, 0}, TimeGrain::second, true},
      {"seconds: a source on the step is kept as it is", {s + 1, 0}, {s + 1, 0}, TimeGrain::second, false},
      {"seconds: a step apart", {s + 1, 800000000}, {s, 0}, TimeGrain::second, false},
      {"seconds: two steps up", {s, 800000000}, {s + 2, 0}, TimeGrain::second, false},
      {"FAT: rounded down across an odd second", {s + 1, 300000000}, {s, 0}, TimeGrain::two_seconds, true},
      {"FAT: rounded up", {s + 1, 300000000}, {s + 2, 0}, TimeGrain::two_seconds, true},
      {"FAT: before 1970", {-3, 500}, {-4, 0}, TimeGrain::two_seconds, true},
      {"10 ms: rounded down", {s, 123456789}, {s, 120000000}, TimeGrain::ten_ms, true},
      {"10 ms: rounded up into the next second", {s, 995000000}, {s + 1, 0}, TimeGrain::ten_ms, true},
      {"100 ns: rounded down", {s, 123456789}, {s, 123456700}, TimeGrain::hundred_ns, true},
  };
  for (const Case& c : cases) EXPECT_EQ(within_one_step(c.source, c.copy, c.grain), c.within) << c.name;
}

TEST(FileTimes, TimesTheCopysFileSystemCannotHold) {
  // FAT and exFAT keep years up to 2107 and store an earlier time for a
  // later one; before 1980 they store a later time, which no comparison
  // takes for an older copy. The finer file systems hold every time.
  struct Case { const char* name; FileTime source; TimeGrain grain; bool beyond; };
  // The answer depends on the grain as much as on the date: 7258118400 is beyond the range at one
  // second, yet within it at 100 ns.
  const Case cases[] = {
      {"exFAT, 2200", {7258118400, 0}, TimeGrain::second, true},
      {"exFAT, 2149", {5617526400, 0}, TimeGrain::ten_ms, true},
      {"FAT, 1979", {300000000, 0}, TimeGrain::two_seconds, false},
      {"FAT, before 1970", {-1, 0}, TimeGrain::two_seconds, false},
      {"exFAT, 2107-12-30", {4354732799, 0}, TimeGrain::second, false},
      {"exFAT, 1980-01-02", {315619200, 0}, TimeGrain::second, false},
      {"exFAT, 2020", {s, 0}, TimeGrain::second, false},
      {"NTFS, 2200", {7258118400, 0}, TimeGrain::hundred_ns, false},
      {"exact, 1969", {-1, 0}, TimeGrain::exact, false},
  };
  for (const Case& c : cases) EXPECT_EQ(beyond_volume_range(c.source, c.grain), c.beyond) << c.name;
}

}  // namespace
}  // namespace kelvane
