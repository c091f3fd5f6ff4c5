#include "platform/grain_gauge.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kelvane {
namespace {

// Being even matters: s + 1 is then an odd second and s + 2 an even one, which the FAT cases rely
// on.
constexpr std::int64_t s = 1800000000;  // an even second

TEST(GrainGauge, StepsOfEachGrain) {
  // Steps are counted in nanoseconds, so ten_ms is 10000000.
  EXPECT_EQ(grain_step(TimeGrain::exact), 1);
  EXPECT_EQ(grain_step(TimeGrain::hundred_ns), 100);
  EXPECT_EQ(grain_step(TimeGrain::ten_ms), 10000000);
  EXPECT_EQ(grain_step(TimeGrain::second), 1000000000);
  EXPECT_EQ(grain_step(TimeGrain::two_seconds), 2000000000);
}

TEST(GrainGauge, AVolumesNameIsTrustedOnlyWhereTheVolumeIsLocal) {
  struct Case {
    const char* name;
    bool remote;
    // Empty where the name settles nothing: an unknown or empty name, or any remote volume.
    std::optional<TimeGrain> grain;
  };
  const Case cases[] = {
      {"NTFS", false, TimeGrain::exact},
      {"ntfs", false, TimeGrain::exact},
      {"ReFS", false, TimeGrain::exact},
      {"FAT32", false, TimeGrain::two_seconds},
      {"FAT", false, TimeGrain::two_seconds},
      {"exFAT", false, TimeGrain::ten_ms},
      {"EXFAT", false, TimeGrain::ten_ms},
      {"UDF", false, std::nullopt},
      {"", false, std::nullopt},
      // A share names itself NTFS whatever its server's disk keeps.
      {"NTFS", true, std::nullopt},
      {"FAT32", true, std::nullopt},
      {"exFAT", true, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(grain_of_named_volume(c.name, c.remote), c.grain) << c.name << (c.remote ? ", remote" : ", local");
}

// Sixteen distinct even seconds, as a FAT volume stamps them.
std::vector<FileTime> even_seconds(std::size_t count) {
  std::vector<FileTime> out;
  // With count 15 the last stamp is s + 28; the sixteenth, s + 30, is the one that tips the
  // verdict to two_seconds.
  for (std::size_t i = 0; i < count; ++i) out.push_back({s + 2 * static_cast<std::int64_t>(i), 0});
  return out;
}

TEST(GrainGauge, JudgesByTheFinestTimeAndOnlyByTheVolumesOwnStamps) {
  struct Case {
    const char* name;
    std::vector<FileTime> held;
    std::vector<FileTime> stamped;
    // The value exact also stands for no evidence, so it appears both for nanosecond times and for
    // an empty gauge.
    TimeGrain grain;
  };
  // The nanosecond part decides the finer grains: 120000000 is twelve steps of 10 ms, 123456700
  // divides by 100 but not by 10000000, and 123456789 divides by neither.
  const Case cases[] = {
      {"nothing seen: cannot tell", {}, {}, TimeGrain::exact},
      // Held times are chosen by whoever set them: unpacked archives have
      // whole (even) seconds on any volume.
      {"whole-second files alone tell nothing", {{s, 0}, {s + 2, 0}, {s + 4, 0}}, {}, TimeGrain::exact},
      {"exfat-fuse: one stamp at an even second is whole seconds, not FAT", {{s + 4, 0}}, {{s, 0}},
       TimeGrain::second},
      {"exfat-fuse: stamps at odd and even seconds", {}, {{s, 0}, {s + 1, 0}, {s + 1, 0}}, TimeGrain::second},
      {"FAT: fifteen even seconds are not enough", {}, even_seconds(15), TimeGrain::second},
      {"FAT: sixteen distinct even seconds", {}, even_seconds(16), TimeGrain::two_seconds},
      {"FAT: one stamp repeated counts once",
       {},
       {{s, 0}, {s, 0}, {s, 0}, {s, 0}, {s, 0}, {s, 0}, {s, 0}, {s, 0}, {s, 0}, {s, 0}, {s, 0}, {s, 0},
        {s, 0}, {s, 0}, {s, 0}, {s, 0}},
       TimeGrain::second},
      {"ntfs-3g: whole-second files, stamps in 100 ns", {{s, 0}, {s + 1, 0}}, {{s + 7, 123456700}},
       TimeGrain::hundred_ns},
      {"10 ms stamps", {}, {{s, 120000000}, {s + 1, 0}}, TimeGrain::ten_ms},
      {"a held time finer than every stamp", {{s, 123456789}}, {{s, 0}}, TimeGrain::exact},
      {"a held time in 10 ms steps against whole-second stamps", {{s, 300000000}}, {{s + 1, 0}}, TimeGrain::ten_ms},
      {"nanosecond stamps", {}, {{s, 123456789}}, TimeGrain::exact},
      {"a time never set (0) tells nothing", {}, {{0, 0}}, TimeGrain::exact},
      {"before 1970", {}, {{-1, 0}}, TimeGrain::second},
  };
  for (const Case& c : cases) {
    // Evidence adds up inside a gauge, so each row needs a fresh one.
    GrainGauge gauge;
    for (FileTime time : c.held) gauge.held(time);
    for (FileTime time : c.stamped) gauge.stamped(time);
    EXPECT_EQ(gauge.grain(), c.grain) << c.name;
  }
}

// A protocol that carries whole seconds at finest (sshfs's SFTP) tells as
// much as a first stamp would, while what the volume shows agrees with it;
// stamps still tell coarser steps.
TEST(GrainGauge, AProtocolOfWholeSecondsJudgesBeforeAnyStamp) {
  struct Case {
    const char* name;
    std::vector<FileTime> held;
    std::vector<FileTime> stamped;
    TimeGrain grain;
  };
  const Case cases[] = {
      {"nothing seen", {}, {}, TimeGrain::second},
      {"whole-second files", {{s, 0}, {s + 3, 0}}, {}, TimeGrain::second},
      {"a time finer than the protocol carries", {{s, 0}, {s + 1, 500000000}}, {}, TimeGrain::exact},
      {"a stamp finer than the protocol carries", {}, {{s, 123456789}}, TimeGrain::exact},
      {"FAT behind it: sixteen distinct even stamps", {}, even_seconds(16), TimeGrain::two_seconds},
      {"FAT behind it: fifteen are not enough", {}, even_seconds(15), TimeGrain::second},
  };
  for (const Case& c : cases) {
    GrainGauge gauge;
    gauge.keeps_no_finer_than(TimeGrain::second);
    for (FileTime time : c.held) gauge.held(time);
    for (FileTime time : c.stamped) gauge.stamped(time);
    EXPECT_EQ(gauge.grain(), c.grain) << c.name;
  }
}

// A gauge is settled once only a time finer than the volume can show could
// change its judgement: then no time it can be shown changes it. Two-second
// steps, which the stamps of many seconds tell, never are.
TEST(GrainGauge, ASettledGaugeJudgesAlikeWhateverItIsShownThen) {
  struct Case {
    const char* name;
    std::optional<TimeGrain> finest;
    std::vector<FileTime> held;
    bool settled;
  };
  const Case cases[] = {
      {"nothing seen", std::nullopt, {}, false},
      {"whole seconds could still be FAT's", std::nullopt, {{s, 0}, {s + 1, 0}}, false},
      {"a time in nanoseconds: exact", std::nullopt, {{s, 123456789}}, true},
      {"whole seconds, the protocol's finest: an odd one", TimeGrain::second, {{s + 1, 0}}, true},
      {"whole seconds, the protocol's finest: even ones could be FAT's", TimeGrain::second, {{s, 0}, {s + 2, 0}},
       false},
      {"two seconds, the protocol's finest: its stamps still tell it", TimeGrain::two_seconds, {{s, 0}}, false},
  };
  // What such a volume may show afterwards: stamps of even and odd whole
  // seconds (and for an exact one, nanoseconds).
  const std::vector<FileTime> later = {{s + 4, 0}, {s + 5, 0}, {s + 6, 0}};
  for (const Case& c : cases) {
    GrainGauge gauge;
    if (c.finest) gauge.keeps_no_finer_than(*c.finest);
    for (FileTime time : c.held) gauge.held(time);
    EXPECT_EQ(gauge.settled(), c.settled) << c.name;
    if (!c.settled) continue;
    const TimeGrain before = gauge.grain();
    for (FileTime time : later) gauge.stamped(time);
    for (std::size_t i = 0; i < GrainGauge::min_seconds_for_two; ++i)
      gauge.stamped({s + 2 * static_cast<std::int64_t>(i), 0});
    EXPECT_EQ(gauge.grain(), before) << c.name;
  }
}

TEST(GrainGauge, AFilesChangeTimeIsTheVolumesOwnOnlyWhereItDiffersFromItsModificationTime) {
  struct Case {
    const char* name;
    FileTime modified, accessed, changed;
    TimeGrain grain;
  };
  const Case cases[] = {
      // exfat-fuse and fusefat show the modification time for all three.
      {"all three the same: a held time only", {s, 0}, {s, 0}, {s, 0}, TimeGrain::exact},
      {"ntfs-3g: a whole-second copy changed in 100 ns", {s, 0}, {s, 0}, {s + 9, 500000000 + 100},
       TimeGrain::hundred_ns},
      {"ext4 seen as unknown: a change time in nanoseconds", {s, 0}, {s, 0}, {s + 9, 1}, TimeGrain::exact},
      {"a change at a whole second apart from the modification", {s, 300000000}, {s, 0}, {s + 5, 0},
       TimeGrain::ten_ms},
  };
  for (const Case& c : cases) {
    GrainGauge gauge;
    // In the last row the change time counts as a stamp in whole seconds, but the modification
    // time's 300000000 ns is finer, and the finer one wins: ten_ms.
    gauge.file_times(c.modified, c.accessed, c.changed);
    EXPECT_EQ(gauge.grain(), c.grain) << c.name;
  }
}

}  // namespace
}  // namespace kelvane
