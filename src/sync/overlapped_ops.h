// The job's file operations where its target or its source lies on a remote
// volume, where every operation waits for a network's round trip: copies
// run on threads of their own, several at once, each thread with its own
// trees of the job's folders (FileOps::worker), while the comparison goes
// on. What follows a copy (its line, its counter, what its failure leads
// to) runs on the job's thread in the order the copies were asked for,
// after every line asked for before it, so the run says what one thread
// would say, in the same order.
//
// Every other operation runs on the job's thread, in turn, and first waits
// for the copies under way that it could see or change: a read of the
// target's times, for those into the same folder; the precision of the
// target's volume, where its times judge it, for all of them (the folders
// each copy changed count there, as the job's thread's own copies' would,
// read as they are then); the making of folders and a copy, for those whose path could be one name with its own or with a
// folder on its way; every other look at the target and every change to
// it, for all of them. After a change the threads' trees are made anew, so
// that none holds a folder the change removed. Nothing is overlapped while
// the steps after a copy run: they see the target as one thread would.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sync/file_ops.h"
#include "sync/pass_through_file_ops.h"

namespace kelvane {

class OverlappedOps final : public PassThroughFileOps {
 public:
  using AfterCopy = std::function<void(const Result<void>&)>;

  // Acts through disk on this thread and through up to threads workers of
  // it; target is the job's target root. Without a worker (disk has none)
  // everything runs on this thread.
  OverlappedOps(FileOps& disk, Path target, std::size_t threads);
  // Waits for every copy and runs what follows each.
  ~OverlappedOps() override;
  OverlappedOps(const OverlappedOps&) = delete;
  OverlappedOps& operator=(const OverlappedOps&) = delete;

  // How many threads copy.
  std::size_t threads() const { return threads_.size(); }

  // Copies as copy_file does, on a worker, and then runs after with the
  // outcome on this thread, in its place in the order.
  void copy_then(const Path& source_root, PathView relative, CopyMode mode, AfterCopy after);
  // Runs step now when nothing waits before it, else in its place after
  // what waits.
  void in_order(std::function<void()> step);
  // Waits for every copy and runs what follows each, in order.
  void finish();
  // Has the workers, while no copy waits, look up the files of the target's
  // list a little ahead of the comparison, which reads their times in that
  // order: a volume that keeps what it answered for a while (sshfs, NFS,
  // SMB) then answers the comparison at once. Nothing of it is used: the
  // comparison reads everything itself. Files whose times the walk read
  // with the listing are passed over. target must outlive this object.
  void read_ahead(const FileList& target);

  FileList list_files(const Path& root, const PathFilter& filter, const Path* leave_out,
                      PathView pass_over = {}) override;
  Result<FileTime> modified_time(const Path& root, PathView relative) override;
  void take_listed(const Path& root, PathView relative, const ListedStat& stat) override;
  Result<std::uint64_t> file_size(const Path& root, PathView relative) override;
  Result<FileStamp> file_stamp(const Path& root, PathView relative) override;
  TimeGrain time_grain_at(const Path& root, PathView relative) override;
  bool contains(const Path& root, const Path& path) override;
  Result<bool> folder_is_empty(const Path& folder) override;
  Result<void> make_folders(const Path& source_root, const Path& target_root, PathView folder) override;
  Result<void> copy_file(const Path& source_root, const Path& target_root, PathView relative, CopyMode mode) override;
  Result<void> remove_file(const Path& target_root, PathView relative) override;
  Result<SetAside> set_aside(const Path& target_root, PathView relative, PathView aside, bool keep) override;
  Result<Path> rename_entry(const Path& target_root, PathView relative, PathView new_name) override;
  Result<Path> held_name(const Path& root, PathView relative) override;
  Result<std::vector<Path>> folder_names(const Path& root, PathView relative) override;
  void remove_leftovers(const Path& root) override;

 private:
  // A copy asked for, or a step waiting behind one.
  struct Entry {
    Path source_root;
    Path relative;  // of a copy; empty for a step
    CopyMode mode = CopyMode::create_new;
    AfterCopy after;
    std::function<void()> step;
    std::optional<Result<void>> outcome;  // set by the worker, under lock_
    FileTree::ChangedFolders changed;     // the folders the copy changed, set with outcome
  };

  void work(std::size_t index);
  // The comparison took one more of the target's times.
  void time_taken();
  // Runs what follows the first entry, once its copy is done.
  void retire_front();
  // Retires entries up to and including the last copy that matches.
  void settle(const std::function<bool(PathView)>& matches);
  // Everything done and retired.
  void drain();
  // Before an operation that changes the target: everything done, and the
  // workers' trees made anew before the next copy.
  void before_change();
  bool is_target(const Path& root) const { return root == target_; }

  FileOps& disk_;
  const Path target_;
  // One per thread, used by it alone; one made anew is taken at its next task.
  std::vector<std::shared_ptr<FileOps>> workers_;
  std::vector<std::thread> threads_;
  std::deque<std::shared_ptr<Entry>> order_;  // this thread's alone
  std::size_t copies_waiting_ = 0;            // copies in order_
  bool retiring_ = false;                     // what follows a copy is running
  bool stale_ = false;                        // the target changed since the workers' trees were made

  std::mutex lock_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  std::deque<Entry*> queue_;  // copies no worker has taken yet
  const FileList* ahead_ = nullptr;  // the target's files, looked up ahead
  std::size_t ahead_next_ = 0;       // the next of them to look up
  std::size_t times_read_ = 0;       // how many times of the target the comparison read (this thread's)
  std::size_t reads_seen_ = 0;       // times_read_ as the workers last heard it
  std::vector<PathView> busy_folders_;  // the folders of the copies under way (views of their entries' paths)
  bool stopping_ = false;
};

}  // namespace kelvane
