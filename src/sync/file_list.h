// The relative paths of the accepted files below one scanned folder, held
// compactly: each folder's part of the path is stored once for the run of
// files listed in it, each file name once, and nothing of the root.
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
  void push_back(PathView relative_path, const FileTime* listed_time = nullptr);
  // Adds a file with what the walk read of it as it listed its folder
  // (Linux, a remote tree: see WalkSink::listed_file). Only a list that
  // holds such files keeps room for it: 32 bytes an entry, then for every
  // entry.
  void push_back(PathView relative_path, const ListedStat& listed);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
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
  static constexpr std::size_t chunk_units = std::size_t{1} << 16;
  static constexpr std::uint32_t long_bit = std::uint32_t{1} << 31;
  // Where listings give no times the field takes no room.
  struct NoTime {};
  using ListedTicks = std::conditional_t<listings_give_times, std::int64_t, NoTime>;
  struct Entry {
    std::uint32_t folder;  // index into folders_; 0 is the root itself
    // Where the file's name is: block (name >> 16), at (name & 0xFFFF) its
    // length (one unit; for byte names of 128 or more two, the first with
    // its top bit set), then its units. With long_bit set: long_names_[name & ~long_bit].
    std::uint32_t name;
    // The listed time in ticks since 1601 (see ticks_of_time), or INT64_MIN for none.
    [[no_unique_address]] ListedTicks ticks;
  };
  static_assert(sizeof(Entry) == (listings_give_times ? 16 : 8), "a listed time costs 8 bytes, and only where kept");
  struct Span {
    std::size_t offset;
    std::size_t length;
  };

  // The folder part of entry e's path, with its trailing separator ("" for the root).
  PathView folder_of(const Entry& e) const {
    const Span& s = folders_[e.folder];
    return PathView(folder_chars_.data() + s.offset, s.length);
  }
  PathView name_of(const Entry& e) const;
  int compare_with(const Entry& a, const FileList& other, const Entry& b) const;
  // Puts the entries in the order less gives, and what was read with them.
  template <typename Less>
  void sort_entries(Less less);

  // What a walk read with a listing, kept as nanoseconds from 1970.
  struct Listed {
    std::int64_t modified = INT64_MIN;  // INT64_MIN: nothing was read
    std::int64_t accessed = 0;
    std::int64_t changed = 0;
    std::uint64_t size = 0;
  };

  std::deque<Entry> entries_;  // a deque: growing never copies, nor holds two copies at once
  // One for each entry, in their order, once one was added with what was
  // read with its listing; else none at all (an empty deque takes room).
  std::unique_ptr<std::deque<Listed>> listed_;
  std::vector<Span> folders_;
  Path folder_chars_;
  std::vector<std::unique_ptr<PathChar[]>> chunks_;
  std::size_t chunk_used_ = chunk_units;
  std::vector<Path> long_names_;
  // True while every path added has no empty component (no leading,
  // trailing or doubled separator), as walks produce: such paths compare
  // unit by unit, with separators ranking below everything else.
  bool clean_ = true;
  std::vector<ScanGap> gaps_;
  std::optional<Path> left_out_;
  bool passed_over_ = false;
  std::vector<Path> halfway_;
  std::vector<Path> untold_mounts_;
  std::vector<Path> mount_points_;
  std::vector<std::pair<Path, ViewOf>> views_left_out_;
};

}  // namespace kelvane
