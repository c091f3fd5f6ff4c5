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
using testing::mode_of;
using testing::mtime_ns;
using testing::names_in;
using testing::outcome;
using testing::set_mode;
using testing::set_mtime_ns;
using testing::TempDir;
using testing::time_or_error;
using testing::write_file;

const testing::AcceptAll all;

constexpr std::int64_t source_time = 1700000000987654321;

TEST(Leftovers, AreNeverListedAndGoOnlyWhenNoCopyHoldsThem) {
  TempDir temp;
  const fs::path dst = temp / "dst";
  write_file(dst / "a.txt", "a");
  write_file(dst / "sub" / ".kelvane.00000000000000aa.tmp", "left by a killed run");
  write_file(dst / ".kelvane.00000000000000bb.tmp", "a copy still writes it");
  write_file(dst / ".kelvane.00000000000000cc.tmp", "somebody else's");
  ::chown((dst / ".kelvane.00000000000000cc.tmp").c_str(), 65534, 65534);
  write_file(dst / ".a.txt.kelvane-tmp", "a user's file");
  int held = ::open((dst / ".kelvane.00000000000000bb.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  DiskFileOps ops;
  FileList listed = ops.list_files(dst.string(), all, nullptr);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < listed.size(); ++i) paths.push_back(listed[i]);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{".a.txt.kelvane-tmp", "a.txt"}));
  // A rehearsal removes nothing.
  DryRunFileOps rehearsal(ops);
  rehearsal.remove_leftovers(dst.string());
  EXPECT_TRUE(testing::exists(dst / "sub" / ".kelvane.00000000000000aa.tmp"));
  ops.remove_leftovers(dst.string());
  ::close(held);
  EXPECT_EQ(names_in(dst), ".a.txt.kelvane-tmp\n.kelvane.00000000000000bb.tmp\n.kelvane.00000000000000cc.tmp\na.txt\nsub\n");
  EXPECT_EQ(names_in(dst / "sub"), "");
}

// ---------------------------------------------------------------------------

TEST(DiskFileOps, PathsLongerThanTheKernelTakes) {
  TempDir temp;
  write_file(temp / "src" / "s", "deep content");
  std::string relative;
  while (relative.size() <= PATH_MAX + 100) relative += "a-folder-name-of-some-length/";
  const std::string folder = relative.substr(0, relative.size() - 1);
  const std::string src = (temp / "src").string(), root = (temp / "root").string();
  DiskFileOps ops;
  EXPECT_EQ(outcome(ops.make_folders(src, root, folder)), "ok");
  EXPECT_EQ(outcome(ops.make_folders(src, root, folder)), "ok");
  // The source holds its file at the same depth.
  {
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
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
    ::futimens(fd, times);
    ::close(fd);
    ::close(dir);
  }
  const std::string file = relative + "file.txt";
  EXPECT_EQ(outcome(ops.copy_file(src, root, file, CopyMode::create_new)), "ok");
  EXPECT_EQ(outcome(ops.copy_file(src, root, file, CopyMode::replace)), "ok");
  EXPECT_EQ(time_or_error(ops.modified_time(root, file)), "1700000000.5");
  FileList listed = ops.list_files(root, all, nullptr);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0] == file);
  EXPECT_TRUE(listed.gaps().empty());
  EXPECT_EQ(outcome(ops.remove_file(root, file)), "ok");
  EXPECT_TRUE(fs::is_empty(temp / "root"));
}

// ---------------------------------------------------------------------------

TEST(DryRunFileOps, ReadsLikeTheDiskAndChangesNothing) {
  TempDir temp;
  write_file(temp / "src" / "a.txt", "a");
  write_file(temp / "src" / "sub" / "b.txt", "b");
  set_mtime_ns(temp / "src" / "a.txt", source_time);
  write_file(temp / "dst" / "a.txt", "old");
  write_file(temp / "dst" / "ro.txt", "ro");
  set_mode(temp / "dst" / "ro.txt", 0444);
  write_file(temp / "dst" / "x" / "y" / "only.txt", "o");
  write_file(temp / "src" / "linked.txt", "l");
  fs::create_symlink("a.txt", temp / "dst" / "linked.txt");
  const std::string before = describe_tree(temp.path());
  const std::int64_t target_time = mtime_ns(temp / "dst" / "a.txt");
  const std::string src = (temp / "src").string(), dst = (temp / "dst").string();

  DiskFileOps disk;
  DryRunFileOps owning;
  DryRunFileOps borrowing(disk);
  for (FileOps* rehearsal : {static_cast<FileOps*>(&owning), static_cast<FileOps*>(&borrowing)}) {
    for (const char* root : {"src", "dst", "missing"}) {
      FileList real = disk.list_files((temp / root).string(), all, nullptr);
      FileList rehearsed = rehearsal->list_files((temp / root).string(), all, nullptr);
      ASSERT_EQ(rehearsed.size(), real.size()) << root;
      for (std::size_t i = 0; i < real.size(); ++i) EXPECT_EQ(rehearsed[i], real[i]) << root;
      EXPECT_EQ(rehearsed.gaps().size(), real.gaps().size()) << root;
    }
    for (const char* path : {"a.txt", "ro.txt", "missing"})
      EXPECT_EQ(time_or_error(rehearsal->modified_time(dst, path)), time_or_error(disk.modified_time(dst, path)))
          << path;
    // Changes that would succeed and changes that would fail alike; an add
    // finds what a real one would find at its path.
    EXPECT_EQ(outcome(rehearsal->make_folders(src, dst, "new/deeper")), "ok");
    EXPECT_EQ(outcome(rehearsal->make_folders(src, dst, "a.txt/below")), "ok");
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "a.txt", CopyMode::replace)), "ok");
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "a.txt", CopyMode::create_new)), "Kind(AlreadyExists)");
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "sub/b.txt", CopyMode::create_new)), "ok");
    // A real add replaces a link it finds (see CopyFile.OutcomesAndTheTargetTreeAfter).
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "linked.txt", CopyMode::create_new)), "ok");
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "ro.txt", CopyMode::replace)), "ok");
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "none", CopyMode::create_new)), "ok");
    EXPECT_EQ(outcome(rehearsal->remove_file(dst, "x/y/only.txt")), "ok");
    EXPECT_EQ(outcome(rehearsal->remove_file(dst, "none")), "ok");
    EXPECT_EQ(describe_tree(temp.path()), before);
    EXPECT_EQ(mtime_ns(temp / "dst" / "a.txt"), target_time);
    EXPECT_EQ(mode_of(temp / "dst" / "ro.txt"), 0444u);
  }
}

}  // namespace
}  // namespace kelvane
