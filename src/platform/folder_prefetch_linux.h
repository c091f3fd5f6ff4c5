// Folders of a walk on a remote volume opened and listed ahead, on threads
// of their own, while the walk goes on in its own order (Linux): each
// folder's open and listing wait for the network's round trips, and many
// may wait at once. The walk itself stays as it is, on its thread: it
// takes a folder's descriptor and its listing from here instead of opening
// and reading it, and judges, reports and descends as it would. The same
// threads read the times and size of each regular file they list, which a
// comparison would otherwise ask for one file after the other.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fd_linux.h"
#include "platform/file_stamp.h"
#include "platform/fs_error.h"

namespace kelvane::linux_fs {

// Opens the folder of that name in the folder at, never through a link;
// with same_mount, on at's own mount first (crossed_mount tells where that
// failed for a mount point, and it was opened across). (tree_walk_linux.cpp)
Result<Fd> open_walk_folder(int at, const char* name, bool same_mount, bool& crossed_mount);

class FolderPrefetch {
 public:
  // A folder opened and read ahead.
  struct Listing {
    Result<Fd> folder = failure(FsError::bare(ErrorKind::Other));
    bool crossed_mount = false;
    std::vector<char> records;  // the listing's linux_dirent64 records, as getdents64 gave them
    int read_error = 0;         // errno of a listing that failed partway, else 0
    // For each record listed as a regular file (DT_REG), in their order,
    // what it showed just after the listing: none for a copy's temporary,
    // and where it could not be read or was no regular file any more.
    std::vector<std::optional<ListedStat>> files;
  };

  // same_mount: as for open_walk_folder.
  FolderPrefetch(std::size_t threads, bool same_mount);
  ~FolderPrefetch();
  FolderPrefetch(const FolderPrefetch&) = delete;
  FolderPrefetch& operator=(const FolderPrefetch&) = delete;

  // Asks for the subfolders of the folder open at parent (its path below
  // the root folder), named names, to be opened and read, the first first;
  // before those asked for earlier, which the walk enters later. Asks
  // nothing while too many descriptors wait already. A folder read ahead
  // has its own subfolders asked for in turn.
  void ask(int parent, const std::string& folder, const std::vector<std::string>& names);
  // The folder at path below the root, if it was asked for and taken up:
  // waits for it. None where it was not (it is then no longer asked for).
  std::optional<Listing> take(const std::string& path);

 private:
  struct Task {
    std::shared_ptr<Fd> parent;
    std::string path;  // below the root
    std::string name;
  };
  struct Slot {
    bool done = false;
    Listing listing;
  };
  void work();
  void ask_locked(int parent, const std::string& folder, const std::vector<std::string>& names);

  const bool same_mount_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::condition_variable done_;
  std::deque<Task> queue_;
  std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;  // taken up, by path
  std::unordered_set<std::string> asked_;  // queued or taken up, not yet taken by the walk
  std::size_t held_ = 0;  // descriptors of parents and of folders read ahead
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kelvane::linux_fs
