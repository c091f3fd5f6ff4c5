#include "platform/run_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

Path path_of(const fs::path& path) { return path_from_utf8(path.string()); }

// One configuration file, however it is reached, is held by one run at a
// time; a second take fails until the first lets go.
TEST(RunLock, OneConfigurationByAnyPathIsHeldOnce) {
  TempDir dir;
  testing::write_file(dir / "jobs.txt", "src | t | **/* | +add\n");
  fs::create_symlink("jobs.txt", dir / "linked.txt");
  fs::create_hard_link(dir / "jobs.txt", dir / "hard.txt");
  fs::create_directories(dir / "sub");
  const fs::path ways[] = {dir / "jobs.txt", dir / "linked.txt", dir / "hard.txt", dir / "sub/../jobs.txt"};
  for (const fs::path& way : ways) {
    Result<RunLock> first = RunLock::take(path_of(dir / "jobs.txt"));
    ASSERT_TRUE(first.ok()) << way;
    EXPECT_TRUE(first.value().held()) << way;
    Result<RunLock> second = RunLock::take(path_of(way));
    ASSERT_FALSE(second.ok()) << way;
    EXPECT_TRUE(is_run_held(second.error())) << way;
  }
  // Let go, it can be taken again.
  Result<RunLock> again = RunLock::take(path_of(dir / "linked.txt"));
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value().held());
}

TEST(RunLock, OnlyARegularFileIsHeld) {
  // A device is every configuration's that leads to it; a missing file is
  // the run's to report (or to create from the template).
  TempDir dir;
  fs::create_symlink("/dev/null", dir / "null.txt");
  struct Case { const char* name; fs::path path; };
  const Case cases[] = {{"a link to /dev/null", dir / "null.txt"}, {"a missing file", dir / "missing.txt"}};
  for (const Case& c : cases) {
    Result<RunLock> first = RunLock::take(path_of(c.path));
    Result<RunLock> second = RunLock::take(path_of(c.path));
    ASSERT_TRUE(first.ok() && second.ok()) << c.name;
    EXPECT_FALSE(first.value().held()) << c.name;
    EXPECT_FALSE(second.value().held()) << c.name;
  }
}

TEST(RunLock, TheLogIsNotWhatIsHeld) {
  // A lock another program takes on the log (flock of a wrapper script, a
  // viewer) keeps no run from working.
  TempDir dir;
  testing::write_file(dir / "jobs.txt", "");
  testing::write_file(dir / "jobs.log", "");
  const int log = ::open((dir / "jobs.log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(log, 0);
  ASSERT_EQ(::flock(log, LOCK_EX | LOCK_NB), 0);
  Result<RunLock> lock = RunLock::take(path_of(dir / "jobs.txt"));
  ::close(log);
  ASSERT_TRUE(lock.ok());
  EXPECT_TRUE(lock.value().held());
}

}  // namespace
}  // namespace kelvane
