/*
 * Follows the dry-run switch from the command line to the jobs. The first test parses arguments
 * and applies the resulting flag to a list of options. The second hands the flag straight to a run
 * over real files in a temporary folder, then compares what the console reports with what happened
 * on disk.
 */
#include "main/run_cycle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/strategy.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"

namespace kelvane {
namespace {

using testing::RecordingConsole;
using testing::TempDir;

// The command line's "-dry-run", as the run cycle gives it to each job.
TEST(RunCycle, TheDryRunSwitchIsAppendedOnceAndLast) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> options;
    std::vector<std::string> after;
  };
  // "+dry-run" is not the option "dry-run", so it does not count as already present and the real
  // one is still appended.
  const Case cases[] = {
      {{"kelvane"}, {"+add"}, {"+add"}},
      {{"kelvane", "-dry-run"}, {"+add", "+delete"}, {"+add", "+delete", "dry-run"}},
      {{"kelvane", "-dry-run"}, {}, {"dry-run"}},
      {{"-dry-run"}, {"+add"}, {"+add", "dry-run"}},  // argument 0 counts too
      {{"kelvane", "-dry-run", "jobs.txt", "-dry-run"}, {"+add"}, {"+add", "dry-run"}},
      {{"kelvane", "-dry-run"}, {"dry-run", "+add"}, {"dry-run", "+add"}},  // stays in its own place
      {{"kelvane", "-dry-run"}, {"+dry-run"}, {"+dry-run", "dry-run"}},
      {{"kelvane", "-DRY-RUN"}, {"+add"}, {"+add"}},
      {{"kelvane", " -dry-run"}, {"+add"}, {"+add"}},
      {{"kelvane", "dry-run"}, {"+add"}, {"+add"}},
      {{"kelvane", "-dry-run-"}, {"+add"}, {"+add"}},
      {{}, {"+add"}, {"+add"}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The options are changed in place, so each row works on a copy of its constant list.
    std::vector<std::string> options = cases[i].options;
    apply_dry_run_switch(options, parse_run_request(cases[i].arguments).dry_run);
    EXPECT_EQ(options, cases[i].after) << "row " << i;
  }
}

// The run cycle hands the switch to every job of the file: each one
// rehearses, whatever its own options say.
TEST(RunCycle, TheDryRunSwitchRehearsesEveryJob) {
  TempDir dir;
  // One file is missing in the target and another is missing in the source, so a real run would
  // both add and delete.
  testing::write_file(dir / "src/a.txt", "a");
  testing::write_file(dir / "dst/old.txt", "o");
  const std::string src = (dir / "src").string();
  const std::string dst = (dir / "dst").string();
  const std::string config = (dir / "jobs.txt").string();
  // The first job asks for real changes; the second already has dry-run in front, where it must
  // stay without being doubled.
  testing::write_file(config, src + " | " + dst + " | **/* | +add | +delete\n" + src + " | " + dst +
                                  " | **/* | dry-run | +add\n");
  RecordingConsole console;
  ASSERT_FALSE(run_configuration(config, true, console, standard_remote_threads).stop.has_value());
  EXPECT_EQ(console.err(), "");
  const std::string out = console.out();
  EXPECT_NE(out.find("# strategy: +add | +delete | dry-run\n"), std::string::npos) << out;
  EXPECT_NE(out.find("# strategy: dry-run | +add\n"), std::string::npos) << out;
  EXPECT_NE(out.find("add\t" + dst + "/a.txt\n"), std::string::npos) << out;
  // This line can come only from the first job, as the second has no "+delete". It shows that the
  // job still worked out its actions under the switch.
  EXPECT_NE(out.find("delete\t" + dst + "/old.txt\n"), std::string::npos) << out;
  // Had the first job acted, a.txt would be here and old.txt gone.
  EXPECT_FALSE(testing::exists(dir / "dst/a.txt"));
  EXPECT_EQ(testing::read_file(dir / "dst/old.txt"), "o");
}

}  // namespace
}  // namespace kelvane
