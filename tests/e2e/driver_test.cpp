#include <gtest/gtest.h>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace kelvane::testing {
namespace {

TEST(Driver, ExitsWithZeroAfterASingleRun) {
  TempDir dir;
  write_file(dir / "jobs.txt", "");
  RunOutput run = run_program({.cwd = dir.path(), .arguments = {"jobs.txt"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "# Reading jobs from jobs.txt\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(dir / "jobs.log"), "# Reading jobs from jobs.txt\n");
}

}  // namespace
}  // namespace kelvane::testing
