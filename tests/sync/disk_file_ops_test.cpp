/*
 * Runs DiskFileOps on real temporary folders and compares both the outcome it reports and the tree
 * it leaves behind. The cases cover leftover temporaries, paths beyond PATH_MAX, links below a
 * target root and NUL bytes in paths. Outcomes are mostly compared as text, so a mismatch shows
 * what happened instead. Each test builds its own TempDir and depends on no other test's files;
 * within a test the order matters, since later steps use what earlier calls made or removed.
 */
#include "sync/disk_file_ops.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/temp_name.h"
#include "support/accept_all.h"
#include "support/child_process.h"
#include "support/file_trees.h"
#include "support/temp_dir.h"
#include "sync/dry_run_file_ops.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::describe_tree;
using testing::link_met;
using testing::names_in;
using testing::outcome;
using testing::TempDir;
using testing::time_or_error;
using testing::write_file;

const testing::AcceptAll all;

TEST(Leftovers, AreNeverListedAndGoOnlyWhenNoCopyHoldsThem) {
  TempDir temp;
  const fs::path dst = temp / "dst";
  write_file(dst / "a.txt", "a");
  write_file(dst / "sub" / ".kelvane.00000000000000aa.tmp", "left by a killed run");
  write_file(dst / ".kelvane.00000000000000bb.tmp", "a copy still writes it");
  write_file(dst / ".a.txt.kelvane-tmp", "a user's file");
  // Plays the copy that is still running. An flock belongs to the open file description, so it
  // also conflicts with a lock tried through another open in this same process.
  int held = ::open((dst / ".kelvane.00000000000000bb.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  DiskFileOps ops;
  FileList listed = ops.list_files(dst.string(), all, nullptr);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < listed.size(); ++i) paths.push_back(listed[i]);
  std::sort(paths.begin(), paths.end());
  // Both temporaries are on the disk yet missing here, while the user's file, whose name only
  // resembles theirs, is listed.
  EXPECT_EQ(paths, (std::vector<std::string>{".a.txt.kelvane-tmp", "a.txt"}));
  // A rehearsal removes nothing.
  DryRunFileOps rehearsal(ops);
  rehearsal.remove_leftovers(dst.string());
  EXPECT_TRUE(testing::exists(dst / "sub" / ".kelvane.00000000000000aa.tmp"));
  ops.remove_leftovers(dst.string());
  ::close(held);
  // The lock was held until remove_leftovers had returned, so the bb file stays. The folder sub
  // stays too, though removing its leftover emptied it.
  EXPECT_EQ(names_in(dst), ".a.txt.kelvane-tmp\n.kelvane.00000000000000bb.tmp\na.txt\nsub\n");
  EXPECT_EQ(names_in(dst / "sub"), "");
}

TEST(Leftovers, AnotherUsersTemporaryStays) {
  // Not this user's, so no copy of this user's left it: it may be another
  // user's copy, running or not, in a folder they share.
  TempDir temp;
  const fs::path dst = temp / "dst";
  write_file(dst / ".kelvane.00000000000000cc.tmp", "somebody else's");
  // Nobody holds a lock on this file, so the owner alone must be what keeps it.
  if (::chown((dst / ".kelvane.00000000000000cc.tmp").c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "giving a file to another user needs root: " << std::strerror(errno);
  DiskFileOps ops;
  EXPECT_EQ(ops.list_files(dst.string(), all, nullptr).size(), 0u);
  ops.remove_leftovers(dst.string());
  EXPECT_EQ(names_in(dst), ".kelvane.00000000000000cc.tmp\n");
}

// ---------------------------------------------------------------------------

TEST(DiskFileOps, PathsLongerThanTheKernelTakes) {
  TempDir temp;
  write_file(temp / "src" / "s", "deep content");
  std::string relative;
  while (relative.size() <= PATH_MAX + 100) relative += "a-folder-name-of-some-length/";
  // With PATH_MAX at 4096 the loop stops after 145 names of 29 bytes, slash included: 4205 bytes,
  // so 4204 here. relative keeps its last slash for the file name added later.
  const std::string folder = relative.substr(0, relative.size() - 1);
  const std::string src = (temp / "src").string(), root = (temp / "root").string();
  DiskFileOps ops;
  EXPECT_EQ(outcome(ops.make_folders(src, root, folder)), "ok");
  // The second call finds every folder in place, which must count as success too.
  EXPECT_EQ(outcome(ops.make_folders(src, root, folder)), "ok");
  // The source holds its file at the same depth.
  {
    // One path this long would fail with ENAMETOOLONG, so the tree is built a name at a time,
    // relative to the folder just opened. Each parent is closed once its child is open, which
    // keeps the descriptor count flat at any depth.
    int dir = ::open((temp / "src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t pos = 0; pos < folder.size();) {
      std::size_t end = folder.find('/', pos);
      if (end == std::string::npos) end = folder.size();
      const std::string name = folder.substr(pos, end - pos);
      ::mkdirat(dir, name.c_str(), 0755);
      int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(dir);
      dir = next;
      pos = end + 1;
    }
    int fd = ::openat(dir, "file.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_EQ(::write(fd, "deep", 4), 4);
    // UTIME_OMIT leaves the access time alone; the modification time becomes 1700000000 seconds
    // and 5 nanoseconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
    ::futimens(fd, times);
    ::close(fd);
    ::close(dir);
  }
  const std::string file = relative + "file.txt";
  EXPECT_EQ(outcome(ops.copy_file(src, root, file, CopyMode::create_new)), "ok");
  EXPECT_EQ(outcome(ops.copy_file(src, root, file, CopyMode::replace)), "ok");
  // Read from the target, so the copy has carried the source's time over. The part after the point
  // is the plain count of nanoseconds, 5, not half a second.
  EXPECT_EQ(time_or_error(ops.modified_time(root, file)), "1700000000.5");
  FileList listed = ops.list_files(root, all, nullptr);
  ASSERT_EQ(listed.size(), 1u);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two paths of over 4000 bytes.
  EXPECT_TRUE(listed[0] == file);
  EXPECT_TRUE(listed.gaps().empty());
  EXPECT_EQ(outcome(ops.remove_file(root, file)), "ok");
  // Removing the only file takes the 145 emptied folders with it but not the root: is_empty would
  // throw if that were gone.
  EXPECT_TRUE(fs::is_empty(temp / "root"));
}

// ---------------------------------------------------------------------------

// A target root with links below it to a folder outside (root/in,
// root/sub/deep), reached itself through links (root_link, alias/root),
// and an empty source.
void make_linked_target(const TempDir& temp) {
  fs::create_directories(temp / "outside");
  fs::create_directories(temp / "root/sub");
  fs::create_directories(temp / "src");
  // A link's text is resolved from the folder that holds the link, so this one needs one step up
  // and the one in root/sub needs two. Both end at the same outside folder.
  fs::create_directory_symlink("../outside", temp / "root/in");
  fs::create_directory_symlink("../../outside", temp / "root/sub/deep");
  fs::create_directory_symlink("root", temp / "root_link");
  fs::create_directory_symlink(".", temp / "alias");
}

TEST(TargetChain, LinksBelowTheTargetRootAreNotFollowed) {
  struct Case {
    const char* root;
    const char* folder;  // below the root
    std::string outcome;
    const char* created;  // a folder the call makes, or nullptr
  };
  // A link is refused as the last name as well as on the way, and extra slashes do not hide it. In
  // the last row the same link is the root itself, so it is followed and the new folder appears
  // outside.
  const Case cases[] = {
      {"root", "new/deeper", "ok", "root/new/deeper"},
      {"root", "", "ok", nullptr},
      {"root", "in", link_met, nullptr},
      {"root", "in/new", link_met, nullptr},
      {"root", "sub/deep/x/y", link_met, nullptr},
      {"root/", "/sub//deep/x", link_met, nullptr},
      {"root", "sub/new", "ok", "root/sub/new"},
      // The root itself, and the folders above it, may be links.
      {"root_link", "new", "ok", "root/new"},
      {"alias/root", "new", "ok", "root/new"},
      {"root/sub/deep", "new", "ok", "outside/new"},
  };
  for (const Case& c : cases) {
    // A fresh tree for each row, since a folder made by one row would spoil the emptiness check of
    // the next.
    TempDir temp;
    make_linked_target(temp);
    DiskFileOps ops;
    const std::string t = temp.path().string() + "/";
    EXPECT_EQ(outcome(ops.make_folders(t + "src", t + c.root, c.folder)), c.outcome) << c.root << " / " << c.folder;
    // rfind with position 0 tests for a prefix: "outside/new" matches, "root/new" does not.
    const bool made_outside = c.created && std::string(c.created).rfind("outside", 0) == 0;
    EXPECT_TRUE(!c.created || fs::is_directory(temp / c.created)) << c.root << " / " << c.folder;
    EXPECT_EQ(fs::is_empty(temp / "outside"), !made_outside) << c.root << " / " << c.folder;
  }
}

// One job asks for one folder after another; what an earlier call reached
// must not let a link in a neighbouring branch through.
TEST(TargetChain, ChecksStayRightAcrossCallsOfOneJob) {
  TempDir temp;
  make_linked_target(temp);
  DiskFileOps ops;
  const std::string t = temp.path().string() + "/";
  struct Step { const char* folder; bool ok; };
  // sub/deep/x comes right after sub/new on purpose: both go through sub, which has just been
  // found good, yet the link deep must still be noticed. Repeated folders must succeed again.
  constexpr Step steps[] = {
      {"sub/new", true},  {"sub/deep/x", false}, {"sub/new/more", true},       {"sub/deep", false},
      {"in/x", false},    {"sub/new", true},     {"sub/new/more/x", true},     {"in", false},
  };
  for (const Step& step : steps)
    EXPECT_EQ(outcome(ops.make_folders(t + "src", t + "root", step.folder)), step.ok ? "ok" : link_met) << step.folder;
  EXPECT_TRUE(fs::is_empty(temp / "outside"));

  // A folder the job's own pruning removed is made again.
  testing::write_file(temp / "root/sub/new/more/x/f", "f");
  ASSERT_EQ(outcome(ops.remove_file(t + "root", "sub/new/more/x/f")), "ok");
  // Removing f empties x, then more, then new, and all of them go. The same ops object reached
  // them earlier, so the next call shows that it does not take them for still there.
  EXPECT_FALSE(fs::exists(temp / "root/sub/new"));
  EXPECT_EQ(outcome(ops.make_folders(t + "src", t + "root", "sub/new/more/x")), "ok");
  EXPECT_TRUE(fs::is_directory(temp / "root/sub/new/more/x"));
}

TEST(NulInPaths, EveryDiskOperationRefusesAndTouchesNothing) {
  // A configuration line may hold NUL bytes, and so the folders of a job;
  // the system would take such a path as ending at its first NUL.
  const std::string refused = R"(Error { kind: InvalidInput, message: "file name contained an unexpected NUL byte" })";
  TempDir temp;
  testing::write_file(temp / "victim", "precious");
  testing::write_file(temp / "src/a.txt", "a");
  fs::create_directories(temp / "dst");
  const std::string t = temp.path().string() + "/";
  // The length is given because a string built from the pointer alone would end at the NUL and be
  // empty.
  const std::string nul("\0x", 2);
  const std::string before = testing::describe_tree(temp.path());
  DiskFileOps ops;

  // Cut at the NUL, this path would be src and the list would hold a.txt. The refusal arrives as a
  // gap in the list, not as a failed call.
  FileList listed = ops.list_files(t + "src" + nul, testing::AcceptAll(), nullptr);
  EXPECT_EQ(listed.size(), 0u);
  EXPECT_EQ(listed.gaps().empty() ? "no gap" : display(listed.gaps().front().error), refused);

  const std::string src = t + "src", dst = t + "dst";
  Result<FileTime> time = ops.modified_time(t, "victim" + nul);
  EXPECT_EQ(time ? "a time" : display(time.error()), refused);
  // Here the NUL stands in the middle: cut there, the call would make dst/new.
  EXPECT_EQ(outcome(ops.make_folders(src, dst, "new" + nul + "/deeper")), refused);
  EXPECT_EQ(outcome(ops.make_folders(src, dst + nul, "new")), refused);
  EXPECT_EQ(outcome(ops.copy_file(src, t, "victim" + nul, CopyMode::replace)), refused);
  EXPECT_EQ(outcome(ops.copy_file(t + "victim" + nul, dst, "a.txt", CopyMode::create_new)), refused);
  // Cut at the NUL, this would delete the real file victim.
  EXPECT_EQ(outcome(ops.remove_file(t, "victim" + nul)), refused);
  EXPECT_EQ(outcome(ops.remove_file(dst + nul, "a")), refused);
  EXPECT_EQ(testing::describe_tree(temp.path()), before);
}

}  // namespace
}  // namespace kelvane
