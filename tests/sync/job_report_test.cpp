/*
 * Checks the text a job writes around its actions: the banner, the filter and strategy lines, the
 * closing counts with the elapsed time, and the message for a rule that does not build. The parts
 * are first tested alone through tables, then together through a RunLog that writes to a
 * RecordingConsole. Expected texts are spelled out in full, so a change of a single space or unit
 * fails.
 */
#include "sync/job_report.h"

#include <gtest/gtest.h>

#include "filter/filter.h"
#include "support/recording_console.h"

namespace kelvane {
namespace {

using testing::RecordingConsole;

TEST(JobReport, DurationForm) {
  struct Case {
    std::uint64_t seconds;
    std::uint32_t nanos;
    const char* text;
  };
  // The largest unit with a whole part is used and zeros at the end of the fraction are dropped:
  // 12'345'600 ns gives "12.3456ms". Nothing is rounded, so 999'999'999 ns stays below a second as
  // "999.999999ms". The row with the largest 64-bit number of seconds has no room left for a sum
  // in a smaller unit.
  constexpr Case cases[] = {
      {2, 0, "2s"},
      {1, 500'000'000, "1.5s"},
      {0, 12'345'600, "12.3456ms"},
      {0, 1'500, "1.5\u00b5s"},
      {0, 0, "0ns"},
      {0, 999'999'999, "999.999999ms"},
      {0, 1'000, "1\u00b5s"},
      {0, 999, "999ns"},
      {1, 100, "1.0000001s"},
      {0, 1, "1ns"},
      {0, 999'999, "999.999\u00b5s"},
      {0, 1'000'000, "1ms"},
      {0, 1'000'001, "1.000001ms"},
      {0, 1'001, "1.001\u00b5s"},
      {0, 10'000'000, "10ms"},
      {0, 100'000'000, "100ms"},
      {1, 0, "1s"},
      {1, 1, "1.000000001s"},
      {1, 999'999'999, "1.999999999s"},
      {3'600, 250'000'000, "3600.25s"},
      {18'446'744'073'709'551'615u, 0, "18446744073709551615s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_duration({c.seconds, c.nanos}), c.text) << c.seconds << "s " << c.nanos << "ns";
}

TEST(JobReport, ElapsedIsZeroWhenTheClockWentBack) {
  struct Case {
    WallTime start, end;
    std::uint64_t seconds;
    std::uint32_t nanos;
  };
  // From {100, 900'000'000} to {102, 100'000'000} the nanoseconds need a borrow: 2 s less
  // 800'000'000 ns is 1 s and 200'000'000 ns. An end before the start gives zero, even if it is
  // earlier by a single nanosecond, as a wall clock can be set back during a run.
  constexpr Case cases[] = {
      {{100, 5}, {100, 5}, 0, 0},
      {{100, 5}, {100, 1'505}, 0, 1'500},
      {{100, 900'000'000}, {102, 100'000'000}, 1, 200'000'000},
      {{100, 999'999'999}, {101, 0}, 0, 1},
      {{-5, 0}, {5, 0}, 10, 0},
      {{100, 5}, {100, 4}, 0, 0},
      {{100, 0}, {99, 999'999'999}, 0, 0},
      {{1'700'000'000, 0}, {0, 0}, 0, 0},
  };
  // These rows have no name, so a failure is told by its index.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Duration d = elapsed(cases[i].start, cases[i].end);
    EXPECT_EQ(d.seconds, cases[i].seconds) << "row " << i;
    EXPECT_EQ(d.nanos, cases[i].nanos) << "row " << i;
  }
}

TEST(JobReport, OptionsJoinedByBar) {
  struct Case {
    std::vector<std::string> texts;
    const char* joined;
  };
  // The bar stands between entries, not after them. One empty text therefore looks like no text at
  // all, while two empty ones leave a single bar.
  const Case cases[] = {
      {{}, ""},
      {{"+add"}, "+add"},
      {{"*.txt", "!tmp/**", "docs/*"}, "*.txt | !tmp/** | docs/*"},
      {{"+add", "-add", "dry-run"}, "+add | -add | dry-run"},
      {{""}, ""},
      {{"", ""}, " | "},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(join_options(cases[i].texts), cases[i].joined) << "row " << i;
}

TEST(JobReport, BannerIsEightyNumberSigns) {
  EXPECT_EQ(banner, std::string(80, '#'));
}

// The opening writes one banner line, and each header ends with another, so a header always stands
// between two banners, also when it follows an earlier header.
TEST(JobReport, HeaderAndFooterLines) {
  RecordingConsole console;
  RunLog log(console);
  write_job_opening(log);
  write_job_header(log, {}, {});
  write_job_header(log, {"*.txt", "!a/**"}, {"+add", "dry-run"});
  JobCounts stat;
  stat.start = {50, 0};
  stat.end = {50, 12'345'600};
  stat.add = 1;
  stat.delete_ = 2;
  stat.update = 3;
  stat.replace = 4;
  // The largest 32-bit value; a signed conversion on the way to the text would print -1.
  stat.error = 4'294'967'295u;
  write_job_footer(log, stat);
  JobCounts backwards;
  // The end lies before the start, which must come out as a cost of "0ns".
  backwards.start = {50, 10};
  backwards.end = {49, 0};
  write_job_footer(log, backwards);

  const std::string hashes(80, '#');
  EXPECT_EQ(console.out(), hashes + "\n"
                           "# filter: \n"
                           "# strategy: \n" +
                           hashes + "\n"
                           "# filter: *.txt | !a/**\n"
                           "# strategy: +add | dry-run\n" +
                           hashes + "\n"
                           "# stat: add 1, delete 2, update 3, replace 4, error 4294967295, cost 12.3456ms\n"
                           "#\n"
                           "# stat: add 0, delete 0, update 0, replace 0, error 0, cost 0ns\n"
                           "#\n");
  // The footer goes to standard output even when it reports errors.
  EXPECT_EQ(console.err(), "");
}

// The first rule that does not build, named by its index, and its message.
TEST(JobReport, InvalidPatternLineNamesTheFirstBadRule) {
  struct Case {
    std::vector<std::string> rules;
    const char* message;
  };
  // One leading '!' is taken off before the pattern is parsed, so "!![" is reported whole at the
  // front of the line but as '![' inside the parser's message. In the row with three rules both
  // the second and the third are bad, and the second is the one named.
  const Case cases[] = {
      {{"!**/{a,b"},
       "Invalid glob pattern: !**/{a,b, error parsing glob '**/{a,b': unclosed alternate group; missing '}' "
       "(maybe escape '{' with '[{]'?), exit"},
      {{"**/*", "[z-a]", "}"}, "Invalid glob pattern: [z-a], error parsing glob '[z-a]': invalid range; 'z' > 'a', exit"},
      {{"a}", "["},
       "Invalid glob pattern: a}, error parsing glob 'a}': unopened alternate group; missing '{' (maybe escape '}' with "
       "'[}]'?), exit"},
      {{"![]"}, "Invalid glob pattern: ![], error parsing glob '[]': unclosed character class; missing ']', exit"},
      {{"!!["}, "Invalid glob pattern: !![, error parsing glob '![': unclosed character class; missing ']', exit"},
  };
  for (const Case& c : cases) {
    auto built = build_filter(c.rules);
    ASSERT_FALSE(built.ok()) << c.rules.front();
    // Must hold before the index is used on the rules below.
    ASSERT_LT(built.error().index, c.rules.size()) << c.rules.front();
    EXPECT_EQ(invalid_pattern_line(c.rules[built.error().index], built.error().error), c.message) << c.rules.front();
  }
}

}  // namespace
}  // namespace kelvane
