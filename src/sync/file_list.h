// The relative paths of the accepted files below one scanned folder, held
// compactly: one block of characters and an index, no root repeated.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/fs_error.h"
#include "platform/native_path.h"

namespace kelvane {

// A folder that a scan could not read, and why.
struct ScanGap {
  Path folder;  // the full path: the root, or the root joined with the folder below it
  FsError error;
};

class FileList {
 public:
  void push_back(PathView relative_path);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  PathView operator[](std::size_t i) const {
    const Entry& e = entries_[i];
    return PathView(chars_.data() + e.offset, e.length);
  }
  // Ascending by compare_paths.
  void sort();

  // The first folder the scan could not read; none when the scan was complete.
  const std::optional<ScanGap>& gap() const { return gap_; }
  // Records a gap unless an earlier one is recorded already.
  void note_gap(Path folder, FsError error);

 private:
  struct Entry {
    std::uint64_t offset;
    std::uint32_t length;
  };
  Path chars_;
  std::vector<Entry> entries_;
  std::optional<ScanGap> gap_;
};

}  // namespace kelvane
