// The Linux file tree's chain of open folders, through the tree on real
// folders: folders swapped after the chain reached them, folders pruned and
// made again, chains deeper than the number of folders it keeps open; and
// the chain itself reopening a folder when the process is out of
// descriptors.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/fd_linux.h"
#include "platform/file_tree.h"
#include "platform/folder_chain_linux.h"
#include "platform/fs_error.h"
#include "support/file_trees.h"
#include "support/temp_dir.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::describe_tree;
using testing::link_met;
using testing::outcome;
using testing::read_file;
using testing::set_mtime_ns;
using testing::TempDir;
using testing::time_or_error;
using testing::write_file;

int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A chain of 40 folders, "d0/d1/.../d39", each holding a file f.
std::string make_deep_tree(const fs::path& root) {
  std::string path;
  for (int level = 0; level < 40; ++level) {
    path += (path.empty() ? "" : "/") + ("d" + std::to_string(level));
    write_file(root / path / "f", "at " + std::to_string(level));
  }
  return path;
}

TEST(FolderChain, AFolderSwappedForALinkAfterItWasReachedIsNeverGoneThrough) {
  // The job reached t/a; then someone moves it away and puts a link to a
  // folder outside in its place. What the job does next in that folder
  // happens in the folder it reached, wherever that now lives, and never
  // behind the link; a job that meets the link afresh refuses it.
  TempDir temp;
  write_file(temp / "src" / "a" / "settings", "from the source");
  write_file(temp / "t" / "a" / "settings", "old");
  write_file(temp / "t" / "a" / "precious", "target's");
  set_mtime_ns(temp / "t" / "a" / "settings", 5000000000);
  write_file(temp / "outside" / "settings", "outside, never to change");
  write_file(temp / "outside" / "precious", "outside, never to go");
  const std::string outside_before = describe_tree(temp / "outside");
  const std::string t = (temp / "t").string(), src = (temp / "src").string();
  FileTree source(src), target(t);
  EXPECT_EQ(time_or_error(target.modified_time("a/settings")), "5.0");
  fs::rename(temp / "t" / "a", temp / "t" / "moved");
  fs::create_directory_symlink(temp / "outside", temp / "t" / "a");
  EXPECT_EQ(time_or_error(target.modified_time("a/settings")), "5.0");
  EXPECT_EQ(outcome(target.copy_in(source, "a/settings", CopyMode::replace)), "ok");
  EXPECT_EQ(outcome(target.remove_file("a/precious")), "ok");
  EXPECT_EQ(describe_tree(temp / "outside"), outside_before);
  EXPECT_EQ(read_file(temp / "t" / "moved" / "settings"), "from the source");
  EXPECT_FALSE(testing::exists(temp / "t" / "moved" / "precious"));

  FileTree next_source(src), next_target(t);
  EXPECT_EQ(time_or_error(next_target.modified_time("a/settings")), link_met);
  EXPECT_EQ(outcome(next_target.copy_in(next_source, "a/settings", CopyMode::replace)), link_met);
  EXPECT_EQ(outcome(next_target.remove_file("a/precious")), link_met);
  EXPECT_EQ(outcome(next_target.make_folders("a/new", next_source)), link_met);
  EXPECT_EQ(describe_tree(temp / "outside"), outside_before);
}

TEST(FolderChain, AFolderThePruningRemovedIsMadeAndReachedAnew) {
  TempDir temp;
  write_file(temp / "src" / "a" / "x", "new");
  set_mtime_ns(temp / "src" / "a" / "x", 2000000000);
  write_file(temp / "dst" / "a" / "x", "old");
  set_mtime_ns(temp / "dst" / "a" / "x", 1000000000);
  const std::string src = (temp / "src").string(), dst = (temp / "dst").string();
  FileTree source(src), target(dst);
  EXPECT_EQ(time_or_error(target.modified_time("a/x")), "1.0");
  EXPECT_EQ(outcome(target.remove_file("a/x")), "ok");
  EXPECT_FALSE(fs::exists(temp / "dst" / "a"));  // pruned
  EXPECT_EQ(outcome(target.make_folders("a", source)), "ok");
  EXPECT_EQ(outcome(target.copy_in(source, "a/x", CopyMode::create_new)), "ok");
  EXPECT_EQ(time_or_error(target.modified_time("a/x")), "2.0");
}

TEST(FolderChain, DeepTreesKeepABoundedNumberOfFoldersOpen) {
  TempDir temp;
  std::string relative;
  for (int i = 0; i < 60; ++i) relative += "level" + std::to_string(i) + "/";
  fs::create_directories(temp / "root" / relative);
  write_file(temp / "root" / relative / "x", "deep");
  set_mtime_ns(temp / "root" / relative / "x", 7);
  write_file(temp / "root" / "level0" / "y", "shallow");
  const int before = open_descriptors();
  {
    FileTree tree((temp / "root").string());
    EXPECT_EQ(time_or_error(tree.modified_time(relative + "x")), "0.7");
    EXPECT_LE(open_descriptors(), before + 40);
    // Back up, and down again: folders closed on the way are opened anew.
    EXPECT_EQ(outcome(tree.remove_file(relative + "x")), "ok");
    EXPECT_TRUE(fs::exists(temp / "root" / "level0" / "y"));
    EXPECT_FALSE(fs::exists(temp / "root" / "level0" / "level1"));
    EXPECT_LE(open_descriptors(), before + 40);
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST(FolderChain, AFolderClosedToSaveDescriptorsIsReachedAgainOnlyIfItIsTheSameFolder) {
  TempDir dir;
  const fs::path root = dir / "root";
  const std::string deepest = make_deep_tree(root);
  FileTree tree(root.string());
  // Down to the bottom: the chain holds 40 folders, more than it keeps
  // open, so the shallowest were closed on the way.
  ASSERT_TRUE(tree.modified_time(deepest + "/f"));
  // Back up into a closed one that is still the same folder: reached.
  EXPECT_TRUE(tree.modified_time("d0/d1/d2/f"));
  ASSERT_TRUE(tree.modified_time(deepest + "/f"));

  // The closed folder d0/d1/d2 swapped for another of the same name and
  // with the same file in it.
  fs::rename(root / "d0/d1/d2", root / "d0/d1/moved");
  write_file(root / "d0/d1/d2/f", "the other folder's");
  Result<FileTime> swapped = tree.modified_time("d0/d1/d2/f");
  ASSERT_FALSE(swapped) << "the chain reopened another folder as d0/d1/d2";
  EXPECT_EQ(swapped.error().kind, ErrorKind::NotFound) << display(swapped.error());
  // The folders above it are the ones they were.
  EXPECT_TRUE(tree.modified_time("d0/d1/f"));
}


TEST(FolderChain, AReopeningOutOfDescriptorsNeverGivesBackTheFolderItOpensFrom) {
  // The chain holds d1, d4 and d5 open and d2, d3 closed to save
  // descriptors. Reopening d3 opens d2 from d1 first, and that open finds
  // the process out of descriptors: the chain gives one of its own back,
  // d4, and never d1, which the open is working from.
  TempDir dir;
  fs::create_directories(dir / "d1/d2/d3/d4/d5");
  linux_fs::Fd base(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(base.valid());
  // The next open finds no descriptor left: every number below the limit
  // in use (the free ones below the highest taken by fillers), so that
  // only a descriptor given back makes room.
  bool starve = false;
  const linux_fs::FolderChain::Opener open = [&](int parent, const std::string& name) -> Result<linux_fs::Fd> {
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    std::vector<int> fillers;
    if (std::exchange(starve, false)) {
      int highest = 0;
      for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
      for (int filler; (filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        if (filler > highest) {
          ::close(filler);
          break;
        }
        fillers.push_back(filler);
      }
      rlimit scarce = saved;
      scarce.rlim_cur = static_cast<rlim_t>(highest + 1);
      if (::setrlimit(RLIMIT_NOFILE, &scarce) != 0) throw std::runtime_error("setrlimit failed");
    }
    const int fd = linux_fs::open_at(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int code = errno;
    ::setrlimit(RLIMIT_NOFILE, &saved);
    for (int filler : fillers) ::close(filler);
    if (fd < 0) return failure(linux_fs::os_error(code));
    return linux_fs::Fd(fd);
  };
  linux_fs::FolderChain chain;
  for (const char* name : {"d1", "d2", "d3", "d4", "d5"}) {
    Result<int> parent = chain.at(chain.depth(), base.get(), open);
    ASSERT_TRUE(parent);
    Result<linux_fs::Fd> opened = open(parent.value(), name);
    ASSERT_TRUE(opened) << name;
    chain.push(name, std::move(opened).value());
  }
  for (int closed = 0; closed < 3; ++closed) ASSERT_TRUE(chain.close_spare(chain.depth()));
  ASSERT_TRUE(chain.at(1, base.get(), open));
  ASSERT_TRUE(chain.is_open(1) && !chain.is_open(2) && !chain.is_open(3) && chain.is_open(4) && chain.is_open(5));

  starve = true;
  Result<int> reopened = chain.at(3, base.get(), open);
  ASSERT_TRUE(reopened) << display(reopened.error());
  EXPECT_FALSE(starve) << "the reopening did not meet the limit";
  EXPECT_TRUE(chain.is_open(1));
  EXPECT_FALSE(chain.is_open(4));
  struct stat got, want;
  ASSERT_EQ(::fstat(reopened.value(), &got), 0);
  ASSERT_EQ(::stat((dir / "d1/d2/d3").c_str(), &want), 0);
  EXPECT_EQ(got.st_ino, want.st_ino);
  EXPECT_TRUE(chain.at(5, base.get(), open)) << "d5 is still reached";
}

}  // namespace
}  // namespace kelvane
