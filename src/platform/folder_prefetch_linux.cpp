#include "platform/folder_prefetch_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/temp_name.h"

namespace kelvane::linux_fs {

namespace {

// At most this many descriptors wait at once: parents still to open from,
// folders read and not yet taken.
constexpr std::size_t most_held = 96;

// The folders a listing names, "." and ".." left out; those whose type it
// leaves out are the walk's to find.
std::vector<std::string> subfolders(const std::vector<char>& records) {
  std::vector<std::string> names;
  auto folder = [&](const char* name, const dirent64& entry) {
    if (entry.d_type == DT_DIR) names.emplace_back(name);
  };
  for_each_record(records.data(), records.size(), folder);
  return names;
}

// What each regular file of the listing shows, in the order listed.
std::vector<std::optional<ListedStat>> stats_of_files(int folder, const std::vector<char>& records) {
  std::vector<std::optional<ListedStat>> files;
  auto file = [&](const char* name, const dirent64& entry) {
    if (entry.d_type != DT_REG) return;
    std::optional<ListedStat>& listed = files.emplace_back();
    struct stat st;
    if (is_temp_name(PathView(name)) || ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      return;
    listed = listed_of_stat(st);
  };
  for_each_record(records.data(), records.size(), file);
  return files;
}

}  // namespace

FolderPrefetch::FolderPrefetch(std::size_t threads, bool same_mount) : same_mount_(same_mount) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

FolderPrefetch::~FolderPrefetch() {
  {
    std::lock_guard<std::mutex> held(lock_);
    stopping_ = true;
    queue_.clear();
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void FolderPrefetch::ask(int parent, const std::string& folder, const std::vector<std::string>& names) {
  std::unique_lock<std::mutex> held(lock_);
  ask_locked(parent, folder, names);
  held.unlock();
  ready_.notify_all();
}

void FolderPrefetch::ask_locked(int parent, const std::string& folder, const std::vector<std::string>& names) {
  std::vector<const std::string*> fresh;
  for (const std::string& name : names)
    if (!asked_.contains(folder.empty() ? name : folder + "/" + name)) fresh.push_back(&name);
  if (fresh.empty() || held_ + 1 >= most_held) return;
  Result<int> copy = duplicate(parent);
  if (!copy) return;
  ++held_;
  auto shared = std::shared_ptr<Fd>(new Fd(copy.value()), [this](Fd* fd) {
    // Dropped under lock_ by the last task of the folder.
    delete fd;
    --held_;
  });
  for (std::size_t i = fresh.size(); i-- > 0;) {
    std::string path = folder.empty() ? *fresh[i] : folder + "/" + *fresh[i];
    asked_.insert(path);
    queue_.push_front(Task{shared, std::move(path), *fresh[i]});
  }
  shared.reset();  // the tasks hold it now; the last drops it under lock_
}

std::optional<FolderPrefetch::Listing> FolderPrefetch::take(const std::string& path) {
  std::unique_lock<std::mutex> held(lock_);
  auto found = slots_.find(path);
  if (found == slots_.end()) {
    // Not taken up yet: the walk opens it itself.
    auto queued = std::find_if(queue_.begin(), queue_.end(), [&](const Task& task) { return task.path == path; });
    if (queued != queue_.end()) queue_.erase(queued);
    asked_.erase(path);
    return std::nullopt;
  }
  std::shared_ptr<Slot> slot = found->second;
  done_.wait(held, [&] { return slot->done; });
  slots_.erase(found);
  asked_.erase(path);
  if (slot->listing.folder) --held_;
  held.unlock();
  ready_.notify_one();
  // A thread out of descriptors has no folders of its own to give back: the
  // walk, which has, opens it itself.
  if (!slot->listing.folder && out_of_descriptors(slot->listing.folder.error().code)) return std::nullopt;
  return std::move(slot->listing);
}

void FolderPrefetch::work() {
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    ready_.wait(held, [&] { return stopping_ || (!queue_.empty() && held_ < most_held); });
    if (stopping_) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    auto slot = std::make_shared<Slot>();
    slots_[task.path] = slot;
    ++held_;  // the folder's own descriptor, given back by take (or here, when none opens)
    held.unlock();
    Listing listing;
    listing.folder = open_walk_folder(task.parent->get(), task.name.c_str(), same_mount_, listing.crossed_mount);
    if (listing.folder) {
      char buffer[32 * 1024];
      for (;;) {
        ssize_t count = ::getdents64(listing.folder.value().get(), buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) {
          if (errno == EINTR) continue;
          listing.read_error = errno;
          break;
        }
        listing.records.insert(listing.records.end(), buffer, buffer + count);
      }
      // Read from the start again should the walk read it itself.
      (void)::lseek(listing.folder.value().get(), 0, SEEK_SET);
    }
    // Its own subfolders come next, before the walk reaches them; then
    // what its files show.
    const bool listed = listing.folder && listing.read_error == 0;
    if (listed) {
      const std::vector<std::string> below = subfolders(listing.records);
      held.lock();
      if (!below.empty() && !stopping_) {
        ask_locked(listing.folder.value().get(), task.path, below);
        ready_.notify_all();
      }
      held.unlock();
      listing.files = stats_of_files(listing.folder.value().get(), listing.records);
    }
    held.lock();
    if (!listing.folder) --held_;
    task.parent.reset();  // under lock_, for its count
    slot->listing = std::move(listing);
    slot->done = true;
    done_.notify_all();
  }
}

}  // namespace kelvane::linux_fs
