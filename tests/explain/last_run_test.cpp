/*
 * Feeds hand-built log texts to read_log_text and checks what it concludes: whether the log is
 * whole, how many errors it holds, the first error lines and one summary per job. The cases join
 * blocks, each the log of one job, behind a reading line, then cut or extend the text. The
 * expected number of jobs goes in separately, because a log cannot show by itself that jobs are
 * missing.
 */
#include "explain/last_run.h"

#include <gtest/gtest.h>

#include <string>

#include "sync/job_report.h"

namespace kelvane {
namespace {

const std::string b = std::string(banner) + "\n";

// The stat line says add 1 whatever actions holds, and its error count is the errors argument, not
// a count of the error lines in actions. Callers keep the two in step themselves.
std::string block(const char* source, const char* target, const std::string& actions, int errors) {
  return b + "# from\t " + source + ", scanning, 1 files found\n# to\t " + target +
         ", scanning, 0 files found\n# filter: **/*\n# strategy: +add\n" + b + actions +
         "# stat: add 1, delete 0, update 0, replace 0, error " + std::to_string(errors) + ", cost 1ms\n#\n";
}

// What a log says of its run, by itself and against the number of jobs the
// configuration holds.
TEST(LastRun, ALogIsWholeWhenEveryJobEndedAndCountsItsErrors) {
  const std::string reading = "# Reading jobs from jobs.txt\n";
  struct Case {
    const char* name;
    std::string log;
    std::size_t expected_jobs;
    bool whole;
    std::uint64_t errors;
    std::string first_errors;
  };
  // One more than the five lines that first_errors lists, so the sixth shows up only in the
  // closing count.
  std::string six_errors;
  for (int i = 0; i < 6; ++i) six_errors += "error\tadd failed on t/" + std::to_string(i) + ": Kind(NotFound)\n";
  // A log with errors can still be whole. One block for three expected jobs passes when an invalid
  // rule ended the run, but one block for two jobs without such an error does not. Losing just the
  // final newline also makes a log incomplete.
  const Case cases[] = {
      {"two jobs, sound", reading + block("s", "t", "add\tt/a\n", 0) + block("s", "u", "", 0), 2, true, 0, ""},
      {"a job with errors", reading + block("s", "t", six_errors, 6), 1, true, 6,
       "  add failed on t/0: Kind(NotFound)\n  add failed on t/1: Kind(NotFound)\n  add failed on t/2: Kind(NotFound)\n"
       "  add failed on t/3: Kind(NotFound)\n  add failed on t/4: Kind(NotFound)\n  (and 1 more error line)\n"},
      {"a bad line outside the jobs", reading + "error\t#  ignore invalid cfg line x\n" + block("s", "t", "", 0), 1,
       true, 1, "  #  ignore invalid cfg line x\n"},
      {"fewer jobs than the file holds", reading + block("s", "t", "", 0), 2, false, 0, ""},
      {"cut off in a job", reading + block("s", "t", "", 0).substr(0, 150), 1, false, 0, ""},
      {"its last line cut off", reading + block("s", "t", "", 0).substr(0, block("s", "t", "", 0).size() - 1), 1,
       false, 0, ""},
      {"stopped at an invalid rule", reading + block("s", "t", "", 0) + "error\tInvalid glob pattern: [, x, exit\n", 3,
       true, 1, "  Invalid glob pattern: [, x, exit\n"},
      {"a configuration that could not be read",
       "# Reading jobs from jobs.txt, failed: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }\n",
       0, true, 1,
       "  Reading jobs from jobs.txt, failed: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }\n"},
      {"no reading line", block("s", "t", "", 0), 1, false, 0, ""},
      {"empty", "", 0, false, 0, ""},
  };
  for (const Case& c : cases) {
    const LogReading reading_of = read_log_text(c.log, c.expected_jobs);
    EXPECT_EQ(reading_of.whole, c.whole) << c.name;
    EXPECT_EQ(reading_of.errors, c.errors) << c.name;
    EXPECT_EQ(reading_of.first_errors, c.first_errors) << c.name;
  }
  // Neither block has an add line, yet both summaries say add 1: the numbers come from the stat
  // line.
  EXPECT_EQ(read_log_text(reading + block("src", "t", "", 0) + block("src", "u", "error\tx\n", 1), 2).job_lines,
            "  src -> t: add 1, delete 0, update 0, replace 0, error 0\n"
            "  src -> u: add 1, delete 0, update 0, replace 0, error 1\n");
}

}  // namespace
}  // namespace kelvane
