// The relative paths of the accepted files below one scanned folder, held
// compactly: each folder's part of the path is stored once for the run of
// files listed in it, each file name once, and nothing of the root. No
// entry has a record of its own: the names lie one after the other in the
// order they were added, and the list's order is a sequence of runs of
// names that share a folder and follow one another in that store.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/file_stamp.h"
#include "platform/file_tree.h"
#include "platform/fs_error.h"
#include "platform/native_path.h"

namespace kelvane {

// A folder that a scan could not read, and why.
struct ScanGap {
  Path folder;  // below the root; empty for the root itself
  FsError error;
};

// The order of two names (no separators) of one folder, as compare_paths
// orders the paths that end in them: negative, zero or positive.
int compare_names(PathView a, PathView b);

class FileList {
 public:
  FileList();
  FileList(FileList&&) noexcept = default;
  FileList& operator=(FileList&&) noexcept = default;

  // Adds a file by its path below the root. Files of one folder added one
  // after another share the storage of their folder's part of the path.
  // listed_time, where the listing gave one, is kept where listings give
  // times (listings_give_times: Windows) and the time is a whole number of
  // 100-nanosecond ticks from 1601 on, which every Windows time is.
  //
  // Sorting needs no memory beyond a few bytes per folder where each folder
  // is added in one run of files, in the order of their names
  // (compare_names), as a scan adds them; any other list sorts too, with a
  // passing index of its entries.
  void push_back(PathView relative_path, const FileTime* listed_time = nullptr);
  // Adds a file with what the walk read of it as it listed its folder
  // (Linux, a remote tree: see WalkSink::listed_file). Only a list that
  // holds such files keeps room for it: 32 bytes an entry, then for every
  // entry.
  void push_back(PathView relative_path, const ListedStat& listed);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Entry i's relative path, exactly as it was added.
  Path operator[](std::size_t i) const;
  // Entry i's last modification time as its listing gave it, or none where
  // the listing gave none or the platform's lists keep none (Linux).
  std::optional<FileTime> listed_time(std::size_t i) const;
  // What the walk read of entry i as it listed it, where it did (and its
  // times lie between the years 1678 and 2262, as nanoseconds from 1970
  // hold them).
  std::optional<ListedStat> listed_stat(std::size_t i) const;
  // Sorts the list ascending by compare_paths, as a job does with both its
  // lists before comparing them; the listed times and what else was read
  // with the listing move with their entries.
  friend void sort_files(FileList& files);
  // Gives each entry, and each gap's folder, the path that moved gives for
  // its path (after a rename in the tree), keeping its listed time and
  // whatever else the scan noted. The entries keep their order: sort_files
  // puts them in order again.
  void move_paths(const std::function<Path(const Path&)>& moved);

  // Calls visit with the folder part (with its trailing separator; empty
  // for the root) of each run of entries that lie in one folder, in the
  // list's order.
  template <typename Visit>
  void for_each_folder(Visit visit) const {
    for (const Run& run : runs_) visit(folder_path(run.folder));
  }

  // fold_hash of entry i's path, without building it.
  std::uint64_t folded_hash(std::size_t i) const;

  // compare_paths of entry i of a and entry j of b, without building either path.
  friend int compare_entries(const FileList& a, std::size_t i, const FileList& b, std::size_t j);

  // The folders the scan could not read, in the order met; none when the
  // scan was complete.
  const std::vector<ScanGap>& gaps() const { return gaps_; }
  void note_gap(Path folder, FsError error);
  // A folder the scan left out on purpose (the job's other tree), if any.
  const std::optional<Path>& left_out() const { return left_out_; }
  void note_left_out(Path folder) { left_out_ = std::move(folder); }
  // Whether the folder the scan was to pass over (see FileOps::list_files)
  // was there, a real folder, when the scan began.
  bool passed_over() const { return passed_over_; }
  void note_passed_over() { passed_over_ = true; }
  // The entries the scan met under the name of one halfway through a rename
  // (see WalkSink::halfway), in the order met.
  const std::vector<Path>& halfway() const { return halfway_; }
  void note_halfway(Path path) { halfway_.push_back(std::move(path)); }
  // The folders on mounts that may show the job's other tree, which the
  // scan could not tell (a network share, a FUSE mount of a remote path).
  const std::vector<Path>& untold_mounts() const { return untold_mounts_; }
  void note_untold_mount(Path folder) { untold_mounts_.push_back(std::move(folder)); }
  // The mounts below the root the scan met, in the order met: a file of
  // another place may show there under a path of this tree.
  const std::vector<Path>& mount_points() const { return mount_points_; }
  bool met_mounts() const { return !mount_points_.empty(); }
  void note_mount_point(Path folder) { mount_points_.push_back(std::move(folder)); }
  // The folders the scan left out as views (of its own tree, or by their
  // listing of the other one), in the order met.
  const std::vector<std::pair<Path, ViewOf>>& views_left_out() const { return views_left_out_; }
  void note_view_left_out(Path folder, ViewOf shows) { views_left_out_.emplace_back(std::move(folder), shows); }

 private:
  // Texts one after another in blocks; a text's place is its block
  // (place >> 16) and where it starts there (place & 0xFFFF).
  class TextStore {
   public:
    using Place = std::uint64_t;
    Place add(PathView text);
    PathView at(Place place) const;
    // The place of the text added after the one at place.
    Place next(Place place) const;

   private:
    static constexpr std::size_t block_units = std::size_t{1} << 16;
    std::vector<std::unique_ptr<PathChar[]>> blocks_;
    std::vector<std::uint32_t> used_;  // how much of each block holds texts
    // Texts too long for a block, kept whole; the block holds their number.
    std::vector<Path> long_texts_;
  };
  using Place = TextStore::Place;

  // A folder below which files were added: its part of the path is its
  // parent's, then its own piece (a name and the separator after it).
  struct Folder {
    std::uint32_t parent;  // the root is folder 0, its own parent
    Place piece;
  };
  // Entries first .. the next run's first stand in the store from entry
  // on (the store numbers entries in the order they were added), all in
  // one folder.
  struct Run {
    std::uint32_t first;
    std::uint32_t entry;
    std::uint32_t folder;
  };
  // Where entry i's texts are.
  struct Located {
    std::uint32_t folder;
    std::uint32_t entry;
    Place name;
  };
  // Every sparse_step-th entry of the store has its name's place noted;
  // the others are found by stepping from there.
  static constexpr std::uint32_t sparse_step = 16;

  Located locate(std::size_t i) const;
  // The run that holds entry i, made the cursor's.
  const Run& run_of(std::size_t i) const;
  void forget_cursor() {
    cursor_run_ = 0;
    cursor_ = Run{0, 0, 0};
    cursor_end_ = 0;
  }
  Place name_place(std::uint32_t entry) const;
  std::size_t run_end(std::size_t r) const { return r + 1 < runs_.size() ? runs_[r + 1].first : size_; }
  // The folder's part of the path, with its trailing separator; valid until
  // the next call.
  PathView folder_path(std::uint32_t folder) const;
  std::uint32_t folder_for(PathView folder);
  int compare_located(const Located& a, const FileList& other, const Located& b) const;
  bool sort_by_folders();
  void sort_by_index();
  // Keeps what the walk read with the entry added last.
  void keep_listed(const ListedStat& listed);

  // Where listings give no times the field takes no room.
  struct NoTicks {};
  using ListedTicks = std::conditional_t<listings_give_times, std::deque<std::int64_t>, NoTicks>;

  TextStore names_;   // the files' names, in the order added
  TextStore pieces_;  // the folders' pieces
  // Deques, which grow without copying or holding room to spare.
  std::deque<Folder> folders_;
  std::deque<Place> sparse_;
  std::deque<Run> runs_;  // in the list's order
  std::size_t size_ = 0;
  // The listed time of each entry of the store, in ticks since 1601 (see
  // ticks_of_time), or INT64_MIN for none.
  [[no_unique_address]] ListedTicks ticks_;
  // What a walk read with a listing, kept as nanoseconds from 1970.
  struct Listed {
    std::int64_t modified = INT64_MIN;  // INT64_MIN: nothing was read
    std::int64_t accessed = 0;
    std::int64_t changed = 0;
    std::uint64_t size = 0;
  };
  // One for each entry of the store, once one was added with what was read
  // with its listing; else none at all (an empty deque takes room).
  std::unique_ptr<std::deque<Listed>> listed_;
  // True while every path added has no empty component (no leading,
  // trailing or doubled separator), as walks produce: such paths compare
  // unit by unit, with separators ranking below everything else.
  bool clean_ = true;
  // True while each run of files added in one folder came in ascending
  // order of names, none twice.
  bool names_ascend_ = true;
  bool sorted_ = true;
  // The folders from the root down to the folder of the file added last.
  std::vector<std::uint32_t> chain_;
  // The entry located last, from which the next one is a step away, and
  // the folder whose path was built last.
  mutable std::size_t cursor_run_ = 0;
  mutable Run cursor_ = {0, 0, 0};  // runs_[cursor_run_], and where it ends
  mutable std::size_t cursor_end_ = 0;
  mutable std::uint32_t cursor_entry_ = UINT32_MAX;
  mutable Place cursor_name_ = 0;
  mutable std::uint32_t built_folder_ = UINT32_MAX;
  mutable Path built_path_;
  // How the paths of a folder of this list and one of another list compare
  // as folders, found last: a merge meets the same two again and again.
  struct FolderOrder {
    const FileList* other = nullptr;
    std::uint32_t folder = 0, other_folder = 0;
    int order = 0;  // negative, positive, or 0 where the names decide
    bool nested = false;  // one folder holds the other: the whole paths decide
  };
  mutable FolderOrder folder_order_;
  std::vector<ScanGap> gaps_;
  std::optional<Path> left_out_;
  bool passed_over_ = false;
  std::vector<Path> halfway_;
  std::vector<Path> untold_mounts_;
  std::vector<Path> mount_points_;
  std::vector<std::pair<Path, ViewOf>> views_left_out_;
};

}  // namespace kelvane
