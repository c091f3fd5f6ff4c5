#include "sync/overlapped_ops.h"

#include <algorithm>

namespace kelvane {

namespace {

// How many copies per thread may wait for their turn or their lines: enough
// to reach many folders ahead in the order.
constexpr std::size_t copies_ahead = 64;
// How many of the target's files the workers look up ahead of the times the
// comparison reads: well within the second a volume keeps its answers.
constexpr std::size_t lookups_ahead = 256;
constexpr std::size_t lookups_batch = 32;

// True when the target may take a and b, or one of them and a folder on
// the other's way, for one name: their folded components agree as far as
// the shorter goes. (The folding of the table: on a volume that tells case
// apart this only waits where it need not.)
bool may_meet(PathView a, PathView b) {
  const std::vector<PathView> first = components_of(a), second = components_of(b);
  const std::size_t common = std::min(first.size(), second.size());
  for (std::size_t i = 0; i < common; ++i)
    if (first[i] != second[i] && fold_name(first[i]) != fold_name(second[i])) return false;
  return true;
}

// True when the target may take the file at path for folder or a folder
// on its way.
bool on_the_way(PathView path, PathView folder) {
  return components_of(path).size() <= components_of(folder).size() && may_meet(path, folder);
}

bool same_folder(PathView a, PathView b) {
  const PathView first = parent_path(a), second = parent_path(b);
  return first == second || (components_of(first).size() == components_of(second).size() && may_meet(first, second));
}

}  // namespace

OverlappedOps::OverlappedOps(FileOps& disk, Path target, std::size_t threads)
    : PassThroughFileOps(disk), disk_(disk), target_(std::move(target)) {
  for (std::size_t i = 0; i < threads; ++i) {
    std::unique_ptr<FileOps> worker = disk_.worker();
    if (!worker) break;
    workers_.push_back(std::move(worker));
  }
  for (std::size_t i = 0; i < workers_.size(); ++i) threads_.emplace_back([this, i] { work(i); });
}

OverlappedOps::~OverlappedOps() {
  finish();
  {
    std::lock_guard<std::mutex> held(lock_);
    stopping_ = true;
    ahead_ = nullptr;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void OverlappedOps::work(std::size_t index) {
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    const auto looks_ahead = [&] {
      return ahead_ && ahead_next_ < ahead_->size() && ahead_next_ < reads_seen_ + lookups_ahead;
    };
    work_ready_.wait(held, [&] { return stopping_ || !queue_.empty() || looks_ahead(); });
    if (stopping_ && queue_.empty()) return;
    if (queue_.empty()) {
      if (ahead_->listed_stat(ahead_next_)) {
        ++ahead_next_;  // read with the listing
        continue;
      }
      const Path relative = (*ahead_)[ahead_next_++];
      const std::shared_ptr<FileOps> ops = workers_[index];
      held.unlock();
      (void)ops->file_stamp(target_, relative);
      held.lock();
      continue;
    }
    // The system holds a folder for each entry made or removed in it, for
    // a whole round trip: the first copy into a folder no other thread
    // copies into goes first, as far as there is one.
    auto next = std::find_if(queue_.begin(), queue_.end(), [&](const Entry* waiting) {
      return std::find(busy_folders_.begin(), busy_folders_.end(), parent_path(waiting->relative)) ==
             busy_folders_.end();
    });
    if (next == queue_.end()) next = queue_.begin();
    Entry* entry = *next;
    queue_.erase(next);
    const PathView folder = parent_path(entry->relative);
    busy_folders_.push_back(folder);
    const std::shared_ptr<FileOps> ops = workers_[index];
    held.unlock();
    Result<void> outcome = ops->copy_file(entry->source_root, target_, entry->relative, entry->mode);
    FileTree::ChangedFolders changed = ops->take_changed_folders(target_);
    held.lock();
    entry->changed = std::move(changed);
    busy_folders_.erase(std::find(busy_folders_.begin(), busy_folders_.end(), folder));
    entry->outcome = std::move(outcome);
    work_done_.notify_all();
  }
}

void OverlappedOps::copy_then(const Path& source_root, PathView relative, CopyMode mode, AfterCopy after) {
  if (threads_.empty() || retiring_) {
    // What follows a copy runs where one thread would have it: at once.
    after(disk_.copy_file(source_root, target_, relative, mode));
    return;
  }
  settle([&](PathView waiting) { return may_meet(waiting, relative); });
  if (stale_) {
    drain();
    for (std::shared_ptr<FileOps>& worker : workers_) {
      std::shared_ptr<FileOps> fresh = disk_.worker();
      if (!fresh) continue;
      std::lock_guard<std::mutex> held(lock_);
      worker = std::move(fresh);
    }
    stale_ = false;
  }
  // A bounded number of copies ahead of their lines.
  while (copies_waiting_ >= copies_ahead * threads_.size()) retire_front();
  auto entry = std::make_shared<Entry>();
  entry->source_root = source_root;
  entry->relative = Path(relative);
  entry->mode = mode;
  entry->after = std::move(after);
  order_.push_back(entry);
  ++copies_waiting_;
  {
    std::lock_guard<std::mutex> held(lock_);
    queue_.push_back(entry.get());
  }
  work_ready_.notify_one();
  // What is done already says so now.
  for (;;) {
    if (order_.empty()) break;
    if (!order_.front()->relative.empty()) {
      std::lock_guard<std::mutex> held(lock_);
      if (!order_.front()->outcome) break;
    }
    retire_front();
  }
}

void OverlappedOps::in_order(std::function<void()> step) {
  if (order_.empty() || retiring_) {
    step();
    return;
  }
  auto entry = std::make_shared<Entry>();
  entry->step = std::move(step);
  order_.push_back(std::move(entry));
}

void OverlappedOps::retire_front() {
  std::shared_ptr<Entry> entry = order_.front();
  order_.pop_front();
  if (!entry->relative.empty()) {
    --copies_waiting_;
    std::unique_lock<std::mutex> held(lock_);
    work_done_.wait(held, [&] { return entry->outcome.has_value(); });
  }
  // The folders the copy changed count for the volume's grain from here
  // on, before whatever is asked after it.
  if (!entry->relative.empty()) disk_.add_changed_folders(target_, entry->changed);
  retiring_ = true;
  if (entry->step) entry->step();
  if (entry->after) entry->after(*entry->outcome);
  retiring_ = false;
}

void OverlappedOps::settle(const std::function<bool(PathView)>& matches) {
  if (retiring_) return;
  std::size_t through = 0;
  for (std::size_t i = 0; i < order_.size(); ++i)
    if (!order_[i]->relative.empty() && matches(order_[i]->relative)) through = i + 1;
  while (through-- > 0) retire_front();
}

void OverlappedOps::drain() {
  if (retiring_) return;
  while (!order_.empty()) retire_front();
}

void OverlappedOps::finish() { drain(); }

void OverlappedOps::read_ahead(const FileList& target) {
  if (threads_.empty()) return;
  {
    std::lock_guard<std::mutex> held(lock_);
    ahead_ = &target;
  }
  work_ready_.notify_all();
}

void OverlappedOps::before_change() {
  drain();
  if (!threads_.empty()) stale_ = true;
}

FileList OverlappedOps::list_files(const Path& root, const PathFilter& filter, const Path* leave_out,
                                   PathView pass_over) {
  drain();
  return disk_.list_files(root, filter, leave_out, pass_over);
}

Result<FileTime> OverlappedOps::modified_time(const Path& root, PathView relative) {
  if (is_target(root)) {
    settle([&](PathView waiting) { return same_folder(waiting, relative); });
    time_taken();
  }
  return disk_.modified_time(root, relative);
}

void OverlappedOps::take_listed(const Path& root, PathView relative, const ListedStat& stat) {
  // Nothing is read: no copy need be waited for. (The volume's grain,
  // asked next, waits where the volume's times judge it.)
  if (is_target(root)) time_taken();
  disk_.take_listed(root, relative, stat);
}

void OverlappedOps::time_taken() {
  // The workers hear of the comparison's progress in batches: one wake-up
  // per batch, not per file.
  if (ahead_ && ++times_read_ % lookups_batch == 0) {
    {
      std::lock_guard<std::mutex> held(lock_);
      reads_seen_ = times_read_;
    }
    work_ready_.notify_all();
  }
}

Result<std::uint64_t> OverlappedOps::file_size(const Path& root, PathView relative) {
  // A size the listing read needs no copy waited for.
  if (is_target(root) && !disk_.size_known(root, relative))
    settle([&](PathView waiting) { return same_folder(waiting, relative); });
  return disk_.file_size(root, relative);
}

Result<FileStamp> OverlappedOps::file_stamp(const Path& root, PathView relative) {
  // The source's entries no copy changes.
  if (is_target(root) || relative.empty()) drain();
  return disk_.file_stamp(root, relative);
}

TimeGrain OverlappedOps::time_grain_at(const Path& root, PathView relative) {
  // Where the volume's grain is judged from its times, it is judged from
  // those its folders show after every earlier copy, wherever it went,
  // unless no time could change the judgement any more.
  if (is_target(root) && !disk_.grain_judged(root, relative)) drain();
  return disk_.time_grain_at(root, relative);
}

bool OverlappedOps::contains(const Path& root, const Path& path) {
  drain();
  return disk_.contains(root, path);
}

Result<bool> OverlappedOps::folder_is_empty(const Path& folder) {
  drain();
  return disk_.folder_is_empty(folder);
}

Result<void> OverlappedOps::make_folders(const Path& source_root, const Path& target_root, PathView folder) {
  if (!is_target(target_root)) {
    before_change();
  } else if (!folder.empty()) {
    settle([&](PathView waiting) { return on_the_way(waiting, folder); });
  }
  return disk_.make_folders(source_root, target_root, folder);
}

Result<void> OverlappedOps::copy_file(const Path& source_root, const Path& target_root, PathView relative,
                                      CopyMode mode) {
  before_change();
  return disk_.copy_file(source_root, target_root, relative, mode);
}

Result<void> OverlappedOps::remove_file(const Path& target_root, PathView relative) {
  before_change();
  return disk_.remove_file(target_root, relative);
}

Result<SetAside> OverlappedOps::set_aside(const Path& target_root, PathView relative, PathView aside, bool keep) {
  before_change();
  return disk_.set_aside(target_root, relative, aside, keep);
}

Result<Path> OverlappedOps::rename_entry(const Path& target_root, PathView relative, PathView new_name) {
  before_change();
  return disk_.rename_entry(target_root, relative, new_name);
}

Result<Path> OverlappedOps::held_name(const Path& root, PathView relative) {
  drain();
  return disk_.held_name(root, relative);
}

Result<std::vector<Path>> OverlappedOps::folder_names(const Path& root, PathView relative) {
  drain();
  return disk_.folder_names(root, relative);
}

void OverlappedOps::remove_leftovers(const Path& root) {
  before_change();
  disk_.remove_leftovers(root);
}

}  // namespace kelvane
