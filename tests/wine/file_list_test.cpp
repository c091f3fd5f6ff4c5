// Where listings give times (Windows): the file list keeps each file's
// listed time in 100-nanosecond ticks, and the ticks convert exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_stamp.h"
#include "sync/file_list.h"

namespace kelvane {
namespace {

// Stops the build where listings carry no times, since the tests below depend on them.
static_assert(listings_give_times);

TEST(WindowsTicks, ConvertExactlyBothWays) {
  struct Case { std::int64_t ticks; std::int64_t seconds; std::uint32_t nanos; };
  constexpr Case cases[] = {
      {0, -11644473600, 0},                           // 1601-01-01, the first tick
      {1, -11644473600, 100},
      {116444736000000000, 0, 0},                     // 1970-01-01
      {116444736000000001, 0, 100},
      {116444735999999999, -1, 999999900},            // the last tick before 1970
      {116444735995000000, -1, 500000000},            // 1969-12-31 23:59:59.5
      {132223104001234567, 1577836800, 123456700},    // 2020-01-01 00:00:00.1234567
      {INT64_MAX, 910692730085, 477580700},           // the last tick there is
  };
  for (const Case& c : cases) {
    // Seconds round down, not towards zero. One tick before 1970 becomes second -1 plus 999999900
    // ns, because nanos is unsigned and cannot hold the -100 that truncation would leave.
    const FileTime time = time_of_ticks(c.ticks);
    EXPECT_EQ(time.seconds, c.seconds) << c.ticks;
    EXPECT_EQ(time.nanos, c.nanos) << c.ticks;
    EXPECT_TRUE(is_whole_ticks(time)) << c.ticks;
    // The way back must give the very same count, up to INT64_MAX, so no step in between may
    // overflow or round.
    EXPECT_EQ(ticks_of_time(time), c.ticks) << c.ticks;
  }
}

TEST(WindowsTicks, OnlyWholeTicksFromSixteenOOneOnAreTicks) {
  // A time counts as ticks only if its nanos are below one second and a multiple of 100, and if it
  // lies between the first tick and INT64_MAX.
  struct Case { FileTime time; bool ticks; };
  constexpr Case cases[] = {
      {{0, 100}, true},
      {{0, 150}, false},                 // finer than a tick
      {{-1, 999999999}, false},
      {{-11644473600, 0}, true},
      {{-11644473601, 999999900}, false},  // before 1601
      {{910692730085, 477580700}, true},   // the last tick there is
      {{910692730085, 477580800}, false},  // one past it
      {{910692730086, 0}, false},
      {{0, 1000000000}, false},          // no time at all
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_whole_ticks(c.time), c.ticks) << c.time.seconds << "." << c.time.nanos;
}

TEST(WindowsFileList, ListedTimesAreKeptAndFollowTheirEntriesWhenSorted) {
  const FileTime b_time{1577836800, 123456700}, a_time{-1, 500000000}, c_time{0, 0};
  const FileTime too_fine{5, 50};
  FileList files;
  files.push_back(L"b\\x.txt", &b_time);
  files.push_back(L"d.txt", nullptr);
  files.push_back(L"a.txt", &a_time);
  files.push_back(L"c.txt", &c_time);
  files.push_back(L"e.txt", &too_fine);
  ASSERT_EQ(files.listed_time(0), std::optional<FileTime>(b_time));
  sort_files(files);
  struct Case { const wchar_t* path; std::optional<FileTime> time; };
  const Case expected[] = {
      {L"a.txt", a_time}, {L"b\\x.txt", b_time}, {L"c.txt", c_time}, {L"d.txt", std::nullopt}, {L"e.txt", std::nullopt},
  };
  ASSERT_EQ(files.size(), std::size(expected));
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i], expected[i].path) << i;
    EXPECT_EQ(files.listed_time(i), expected[i].time) << i;
  }
}

// As a scan adds them (each folder's files in one run, by name), the list
// orders itself folder by folder; the times still follow their entries.
TEST(WindowsFileList, ListedTimesFollowTheirEntriesInAScannedList) {
  struct Case { const wchar_t* path; FileTime time; };
  const Case added[] = {
      {L"b\\c\\y.txt", {1, 100}}, {L"b\\c\\z.txt", {2, 200}}, {L"a.txt", {3, 300}},
      {L"b.txt", {4, 400}},       {L"c.txt", {5, 500}},       {L"b\\x.txt", {6, 600}},
  };
  FileList files;
  for (const Case& c : added) files.push_back(c.path, &c.time);
  sort_files(files);
  const std::size_t order[] = {2, 0, 1, 5, 3, 4};
  ASSERT_EQ(files.size(), std::size(order));
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i], added[order[i]].path) << i;
    EXPECT_EQ(files.listed_time(i), std::optional<FileTime>(added[order[i]].time)) << i;
  }
}

}  // namespace
}  // namespace kelvane
