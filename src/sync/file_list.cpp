#include "sync/file_list.h"

#include <algorithm>

#include "sync/tree_scan.h"

namespace kelvane {

void FileList::push_back(PathView relative_path) {
  entries_.push_back(Entry{chars_.size(), static_cast<std::uint32_t>(relative_path.size())});
  chars_.append(relative_path);
}

void FileList::sort() {
  std::stable_sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
    return compare_paths(PathView(chars_.data() + a.offset, a.length),
                         PathView(chars_.data() + b.offset, b.length)) < 0;
  });
}

void FileList::note_gap(Path folder, FsError error) {
  if (!gap_) gap_ = ScanGap{std::move(folder), std::move(error)};
}

}  // namespace kelvane
