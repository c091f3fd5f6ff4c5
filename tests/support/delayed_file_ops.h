// The disk's file operations as a remote volume gives them: each call waits
// a little before it acts (a round trip), the volume says it is remote, and
// its workers are of the same kind, so a job overlaps its copies. It counts
// how many copies were under way at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "sync/pass_through_file_ops.h"

namespace kelvane::testing {

class DelayedFileOps final : public PassThroughFileOps {
 public:
  // The most copies seen under way at once, over this object and its workers.
  struct Gauge {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    std::atomic<int> copies{0};  // asked for so far
  };

  DelayedFileOps(FileOps& inner, std::chrono::microseconds delay, std::shared_ptr<Gauge> gauge = nullptr,
                 bool remote = true)
      : PassThroughFileOps(inner), inner_(inner), delay_(delay), gauge_(gauge ? std::move(gauge) : std::make_shared<Gauge>()), remote_(remote) {}

  const Gauge& gauge() const { return *gauge_; }

  FileList list_files(const Path& root, const PathFilter& filter, const Path* leave_out,
                      PathView pass_over = {}) override {
    wait();
    return inner_.list_files(root, filter, leave_out, pass_over);
  }
  Result<FileTime> modified_time(const Path& root, PathView relative) override {
    wait();
    return inner_.modified_time(root, relative);
  }
  Result<std::uint64_t> file_size(const Path& root, PathView relative) override {
    wait();
    return inner_.file_size(root, relative);
  }
  Result<FileStamp> file_stamp(const Path& root, PathView relative) override {
    wait();
    return inner_.file_stamp(root, relative);
  }
  Result<void> make_folders(const Path& source_root, const Path& target_root, PathView folder) override {
    wait();
    return inner_.make_folders(source_root, target_root, folder);
  }
  Result<void> copy_file(const Path& source_root, const Path& target_root, PathView relative, CopyMode mode) override {
    const int now = ++gauge_->now;
    for (int most = gauge_->most; now > most && !gauge_->most.compare_exchange_weak(most, now);) {
    }
    // Of every five copies asked for one after the other, the later ones
    // take less time, so that they finish first.
    std::this_thread::sleep_for(delay_ * (1 + 4 * (4 - gauge_->copies++ % 5)));
    Result<void> copied = inner_.copy_file(source_root, target_root, relative, mode);
    std::this_thread::sleep_for(delay_);
    --gauge_->now;
    return copied;
  }
  Result<void> remove_file(const Path& target_root, PathView relative) override {
    wait();
    return inner_.remove_file(target_root, relative);
  }
  Result<SetAside> set_aside(const Path& target_root, PathView relative, PathView aside, bool keep) override {
    wait();
    return inner_.set_aside(target_root, relative, aside, keep);
  }
  Result<Path> rename_entry(const Path& target_root, PathView relative, PathView new_name) override {
    wait();
    return inner_.rename_entry(target_root, relative, new_name);
  }
  Result<Path> held_name(const Path& root, PathView relative) override {
    wait();
    return inner_.held_name(root, relative);
  }
  Result<std::vector<Path>> folder_names(const Path& root, PathView relative) override {
    wait();
    return inner_.folder_names(root, relative);
  }
  bool remote(const Path&) override { return remote_; }
  std::unique_ptr<FileOps> worker() override {
    std::unique_ptr<FileOps> inner = inner_.worker();
    if (!inner) return nullptr;
    auto delayed = std::make_unique<DelayedFileOps>(*inner, delay_, gauge_, remote_);
    delayed->owned_ = std::move(inner);
    return delayed;
  }

 private:
  void wait() const { std::this_thread::sleep_for(delay_); }

  FileOps& inner_;
  std::unique_ptr<FileOps> owned_;  // a worker's own inner operations
  std::chrono::microseconds delay_;
  std::shared_ptr<Gauge> gauge_;
  bool remote_;
};

}  // namespace kelvane::testing
