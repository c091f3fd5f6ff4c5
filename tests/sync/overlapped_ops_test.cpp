// A job onto a remote volume overlaps its copies, and says exactly what the
// same job onto a local folder says: the same lines in the same order, the
// same counters, the same tree left behind; a local volume takes one copy
// at a time.
#include "sync/overlapped_ops.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/delayed_file_ops.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"
#include "sync/disk_file_ops.h"
#include "sync/pass_through_file_ops.h"
#include "sync/job_report.h"
#include "sync/sync_job.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::DelayedFileOps;
using testing::RecordingConsole;
using testing::TempDir;

constexpr std::int64_t older = 1000000000000000000, newer = 2000000000000000000;

// A source and a target that call for every kind of action: adds in many
// folders, updates, files the update leaves alone, deletions that empty
// folders, and failures in the middle of the order (a folder standing at a
// file's name, a read-only copy to update).
void lay_trees(const fs::path& root) {
  fs::remove_all(root);
  for (int f = 0; f < 6; ++f)
    for (int i = 0; i < 7; ++i) {
      const std::string name = "d" + std::to_string(f) + "/sub/f" + std::to_string(i) + std::string(i, 'x');
      testing::write_file(root / "src" / name, "new " + name);
      testing::set_mtime_ns(root / "src" / name, newer);
      if (i % 3 == 0) {
        testing::write_file(root / "dst" / name, "old " + name);
        testing::set_mtime_ns(root / "dst" / name, i == 3 ? newer : older);
      }
    }
  for (const char* name : {"top1", "top2", "blocked", "ro", "z/last"}) {
    testing::write_file(root / "src" / name, std::string("new ") + name);
    testing::set_mtime_ns(root / "src" / name, newer);
  }
  for (int i = 0; i < 24; ++i) {
    testing::write_file(root / "src/many" / ("n" + std::to_string(i)), "new");
    testing::set_mtime_ns(root / "src/many" / ("n" + std::to_string(i)), newer);
  }
  testing::write_file(root / "dst/blocked/inner", "a folder where the source has a file");
  testing::write_file(root / "dst/ro", "read-only copy");
  testing::set_mtime_ns(root / "dst/ro", older);
  fs::permissions(root / "dst/ro", fs::perms::owner_read | fs::perms::group_read);
  testing::write_file(root / "dst/gone/only", "only in the target");
  testing::write_file(root / "dst/d2/sub/stale", "only in the target");
}

struct Outcome {
  std::string out, err, tree;
};

Outcome run(FileOps& ops, const fs::path& root, const std::vector<std::string>& strategy) {
  RecordingConsole console;
  RunLog log(console);
  Job job{path_from_utf8((root / "src").string()), path_from_utf8((root / "dst").string()), {"**/*"}, strategy};
  EXPECT_FALSE(run_job(std::move(job), log, ops, [] { return WallTime{100, 0}; }).has_value());
  return {console.out(), console.err(), testing::describe_tree(root / "dst")};
}

TEST(OverlappedCopies, ARunOntoADelayedShareSaysWhatTheLocalRunSays) {
  const std::vector<std::vector<std::string>> strategies = {
      {"+add", "+delete", "+update"},
      {"+add"},
      {"+update", "+replace"},
      {"+add", "+delete", "+update", "+replace"},
      {"+add", "+delete", "+update", "dry-run"},
  };
  TempDir temp;
  const fs::path root = temp / "t";
  for (const auto& strategy : strategies) {
    const std::string name = join_options(strategy);
    lay_trees(root);
    DiskFileOps local;
    const Outcome alone = run(local, root, strategy);
    ASSERT_NE(alone.out.find("# stat: "), std::string::npos) << name;
    const bool copies_added = strategy.front() == "+add" && strategy.back() != "dry-run";
    // Failures in the middle of the order, each in its place.
    if (copies_added) {
      EXPECT_NE(alone.err.find("add failed on "), std::string::npos) << name;
    }

    lay_trees(root);
    DiskFileOps disk;
    DelayedFileOps share(disk, std::chrono::microseconds(300));
    const Outcome overlapped = run(share, root, strategy);
    EXPECT_EQ(overlapped.out, alone.out) << name;
    EXPECT_EQ(overlapped.err, alone.err) << name;
    EXPECT_EQ(overlapped.tree, alone.tree) << name;
    // A run that copies overlaps its copies; a rehearsal copies nothing.
    if (strategy.back() == "dry-run") {
      EXPECT_EQ(share.gauge().most, 0) << name;
    } else {
      EXPECT_GT(share.gauge().most, 1) << name;
    }
    // Copies into one folder overlap too.
    if (copies_added) {
      EXPECT_GE(share.gauge().most, 6) << name;
    }
  }
}

TEST(OverlappedCopies, ALocalVolumeTakesOneCopyAtATime) {
  TempDir temp;
  const fs::path root = temp / "t";
  lay_trees(root);
  DiskFileOps disk;
  DelayedFileOps local(disk, std::chrono::microseconds(100), nullptr, false);
  const Outcome outcome = run(local, root, {"+add", "+delete", "+update"});
  EXPECT_NE(outcome.out.find("add\t"), std::string::npos);
  EXPECT_EQ(local.gauge().most, 1);
}

TEST(OverlappedCopies, OneThreadForRemoteVolumesKeepsThemToOneCopyAtATime) {
  TempDir temp;
  const fs::path root = temp / "t";
  lay_trees(root);
  DiskFileOps disk(1);
  DelayedFileOps share(disk, std::chrono::microseconds(100));
  const Outcome outcome = run(share, root, {"+add", "+delete", "+update"});
  EXPECT_NE(outcome.out.find("add\t"), std::string::npos);
  EXPECT_EQ(share.gauge().most, 1);
}

// The steps after each copy run in the order the copies were asked for,
// whichever finishes first, and a step asked for behind them waits.
TEST(OverlappedCopies, WhatFollowsEachCopyRunsInTheOrderAskedFor) {
  TempDir temp;
  const fs::path root = temp / "t";
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back("f" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7), 'x'));
    testing::write_file(root / "src" / names.back(), names.back());
  }
  fs::create_directories(root / "dst");
  DiskFileOps disk;
  DelayedFileOps share(disk, std::chrono::microseconds(500));
  const Path source = path_from_utf8((root / "src").string()), target = path_from_utf8((root / "dst").string());
  std::vector<std::string> seen;
  {
    OverlappedOps ops(share, target, 8);
    ASSERT_EQ(ops.threads(), 8u);
    // A copy to a name that a copy under way takes fails as it would one
    // after the other, though it would finish first: the first one's copy
    // is there.
    for (const char* what : {"first", "second"})
      ops.copy_then(source, path_from_utf8(names[0]), CopyMode::create_new, [&seen, what](const Result<void>& copied) {
        seen.push_back(std::string(what) + (copied ? " copied" : " taken"));
      });
    for (const std::string& name : names) {
      ops.copy_then(source, path_from_utf8(name), CopyMode::create_new, [&seen, name](const Result<void>& copied) {
        seen.push_back(copied ? name : "failed " + name);
      });
      ops.in_order([&seen, name] { seen.push_back("after " + name); });
    }
    ops.finish();
  }
  std::vector<std::string> expected = {"first copied", "second taken"};
  bool first = true;
  for (const std::string& name : names) {
    expected.push_back(first ? "failed " + name : name);
    expected.push_back("after " + name);
    first = false;
  }
  EXPECT_EQ(seen, expected);
  EXPECT_GT(share.gauge().most, 1);
}

// The disk's operations on a remote volume whose copies wait until they are
// let go, and that says whether a size is known without a read; what
// happens is noted in order.
class HeldCopies final : public PassThroughFileOps {
 public:
  struct Shared {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::vector<std::string> events;
    void note(std::string event) {
      std::lock_guard<std::mutex> held(lock);
      events.push_back(std::move(event));
    }
    void let_go() {
      {
        std::lock_guard<std::mutex> held(lock);
        open = true;
      }
      opened.notify_all();
    }
  };
  HeldCopies(FileOps& inner, std::shared_ptr<Shared> shared, bool size_known)
      : PassThroughFileOps(inner), inner_(inner), shared_(std::move(shared)), size_known_(size_known) {}

  Result<void> copy_file(const Path& source_root, const Path& target_root, PathView relative, CopyMode mode) override {
    {
      std::unique_lock<std::mutex> held(shared_->lock);
      shared_->opened.wait(held, [&] { return shared_->open; });
    }
    Result<void> copied = inner_.copy_file(source_root, target_root, relative, mode);
    shared_->note("copied");
    return copied;
  }
  bool size_known(const Path&, PathView) override { return size_known_; }
  bool remote(const Path&) override { return true; }
  std::unique_ptr<FileOps> worker() override {
    std::unique_ptr<FileOps> inner = inner_.worker();
    if (!inner) return nullptr;
    auto held = std::make_unique<HeldCopies>(*inner, shared_, size_known_);
    held->owned_ = std::move(inner);
    return held;
  }

 private:
  FileOps& inner_;
  std::unique_ptr<FileOps> owned_;
  std::shared_ptr<Shared> shared_;
  bool size_known_;
};

// The size of a target file whose folder a copy is under way into waits
// for that copy, as one thread would have it read after the copy; one the
// listing read already (no read at all) waits for nothing.
TEST(OverlappedCopies, ASizeReadWithTheListingWaitsForNoCopy) {
  for (const bool known : {true, false}) {
    TempDir temp;
    const fs::path root = temp / "t";
    testing::write_file(root / "src/d/a", "new a");
    testing::write_file(root / "dst/d/b", "the target's b");
    DiskFileOps disk;
    auto shared = std::make_shared<HeldCopies::Shared>();
    HeldCopies share(disk, shared, known);
    const Path source = path_from_utf8((root / "src").string()), target = path_from_utf8((root / "dst").string());
    Result<std::uint64_t> size = failure(FsError::bare(ErrorKind::Other));
    {
      OverlappedOps ops(share, target, 2);
      ASSERT_EQ(ops.threads(), 2u);
      ops.copy_then(source, path_from_utf8("d/a"), CopyMode::create_new, [](const Result<void>& copied) {
        EXPECT_TRUE(copied);
      });
      std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shared->let_go();
      });
      size = ops.file_size(target, path_from_utf8("d/b"));
      shared->note("size");
      ops.finish();
      opener.join();
    }
    ASSERT_TRUE(size) << known;
    EXPECT_EQ(size.value(), std::string("the target's b").size()) << known;
    const std::vector<std::string> expected =
        known ? std::vector<std::string>{"size", "copied"} : std::vector<std::string>{"copied", "size"};
    EXPECT_EQ(shared->events, expected) << known;
  }
}

}  // namespace
}  // namespace kelvane
