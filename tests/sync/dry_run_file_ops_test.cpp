/*
 * Checks that DryRunFileOps answers reads as DiskFileOps does, and answers changes without making
 * them. Three rehearsals, one built without arguments, one over a given DiskFileOps and one that
 * also foresees known failures, go through the same calls on one tree. They can share it because
 * nothing may change: each round ends by comparing the tree, a time and a mode with those from
 * before. Only the foreseeing one is expected to fail a copy whose source is missing.
 */
#include "sync/dry_run_file_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/accept_all.h"
#include "support/file_trees.h"
#include "support/temp_dir.h"
#include "sync/disk_file_ops.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::describe_tree;
using testing::mode_of;
using testing::mtime_ns;
using testing::outcome;
using testing::set_mode;
using testing::set_mtime_ns;
using testing::TempDir;
using testing::time_or_error;
using testing::write_file;

const testing::AcceptAll all;

constexpr std::int64_t source_time = 1700000000987654321;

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
  // describe_tree shows names, contents and link targets but no times, so the time is kept apart.
  // A copy really made from src would bring source_time here.
  const std::int64_t target_time = mtime_ns(temp / "dst" / "a.txt");
  const std::string src = (temp / "src").string(), dst = (temp / "dst").string();

  DiskFileOps disk;
  DryRunFileOps owning;
  DryRunFileOps borrowing(disk);
  DryRunFileOps foreseeing(disk, Foresight::known_failures);
  for (DryRunFileOps* rehearsal : {&owning, &borrowing, &foreseeing}) {
    const bool foresees = rehearsal == &foreseeing;
    for (const char* root : {"src", "dst", "missing"}) {
      FileList real = disk.list_files((temp / root).string(), all, nullptr);
      FileList rehearsed = rehearsal->list_files((temp / root).string(), all, nullptr);
      // ASSERT, because the loop below indexes both lists up to the real one's size.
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
    // a.txt is a file, so no folder can be made below it; the rehearsal still answers ok, even the
    // foreseeing one.
    EXPECT_EQ(outcome(rehearsal->make_folders(src, dst, "a.txt/below")), "ok");
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "a.txt", CopyMode::replace)), "ok");
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "a.txt", CopyMode::create_new)), "Kind(AlreadyExists)");
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "sub/b.txt", CopyMode::create_new)), "ok");
    // A real add replaces a link it finds (see CopyFile.OutcomesAndTheTargetTreeAfter).
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "linked.txt", CopyMode::create_new)), "ok");
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "a.txt", CopyMode::replace)), "ok");
    // A source it cannot open: a dry run reports the copy as done, as it
    // reports every change; explain's rehearsal fails it as the real one.
    const std::string missing_source = outcome(disk.copy_file(src, (temp / "elsewhere").string(), "none",
                                                              CopyMode::create_new));
    // Without this check, a real copy that succeeded would make both expectations "ok" and the
    // comparison below would tell nothing. That copy aims at elsewhere, so the rehearsed target
    // stays out of it.
    EXPECT_NE(missing_source, "ok");
    const std::string expected = foresees ? missing_source : "ok";
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "none", CopyMode::create_new)), expected);
    // ro.txt exists only in dst, so it is the missing source that fails this copy, not the
    // read-only target.
    EXPECT_EQ(outcome(rehearsal->copy_file(src, dst, "ro.txt", CopyMode::replace)), expected);
    // The only file below x: a real removal would also prune the emptied folders, so the tree
    // check below covers them too.
    EXPECT_EQ(outcome(rehearsal->remove_file(dst, "x/y/only.txt")), "ok");
    EXPECT_EQ(outcome(rehearsal->remove_file(dst, "none")), "ok");
    // Compares everything under temp, so it also shows that the failed real copy left no elsewhere
    // folder behind.
    EXPECT_EQ(describe_tree(temp.path()), before);
    EXPECT_EQ(mtime_ns(temp / "dst" / "a.txt"), target_time);
    EXPECT_EQ(mode_of(temp / "dst" / "ro.txt"), 0444u);
  }
}

}  // namespace
}  // namespace kelvane
