#include "sync/file_list.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sync/tree_scan.h"

namespace kelvane {

namespace {

bool is_clean(PathView path) {
  if (path.empty() || is_path_separator(path.front()) || is_path_separator(path.back())) return false;
  for (std::size_t i = 1; i < path.size(); ++i)
    if (is_path_separator(path[i]) && is_path_separator(path[i - 1])) return false;
  return true;
}

// Where a and b first differ within their first n units.
std::size_t mismatch_at(const PathChar* a, const PathChar* b, std::size_t n) {
  std::size_t k = 0;
  if constexpr (sizeof(PathChar) == 1) {
    for (; k + 8 <= n; k += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a + k, 8);
      std::memcpy(&y, b + k, 8);
      if (x != y) {
        if constexpr (std::endian::native == std::endian::little)
          return k + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
        break;
      }
    }
  }
  while (k < n && a[k] == b[k]) ++k;
  return k;
}

// Compares the clean path a_head + a_tail with b_head + b_tail: unit by unit,
// separators below every other unit, a path that runs out first is less.
// For clean paths this is the component order of compare_paths.
int compare_clean(PathView a_head, PathView a_tail, PathView b_head, PathView b_tail) {
  PathView a = a_head, b = b_head;
  bool a_in_tail = false, b_in_tail = false;
  for (;;) {
    if (a.empty() && !a_in_tail) {
      a = a_tail;
      a_in_tail = true;
      continue;
    }
    if (b.empty() && !b_in_tail) {
      b = b_tail;
      b_in_tail = true;
      continue;
    }
    if (a.empty() || b.empty()) return a.empty() ? (b.empty() ? 0 : -1) : 1;
    std::size_t n = std::min(a.size(), b.size());
    std::size_t k = mismatch_at(a.data(), b.data(), n);
    if (k < n) {
      bool a_sep = is_path_separator(a[k]), b_sep = is_path_separator(b[k]);
      if (a_sep != b_sep) return a_sep ? -1 : 1;
      if (!a_sep) return path_unit_rank(a[k]) < path_unit_rank(b[k]) ? -1 : 1;
      k += 1;  // two different separators ("\" and "/" on Windows) are alike
      n = k;
    }
    a.remove_prefix(n);
    b.remove_prefix(n);
  }
}

}  // namespace

FileList::FileList() { folders_.push_back(Span{0, 0}); }

void FileList::push_back(PathView relative_path) {
  if (clean_ && !is_clean(relative_path)) clean_ = false;
  std::size_t cut = relative_path.size();
  while (cut > 0 && !is_path_separator(relative_path[cut - 1])) --cut;
  PathView folder = relative_path.substr(0, cut);
  PathView name = relative_path.substr(cut);

  std::uint32_t folder_index = 0;
  if (!folder.empty()) {
    const Span& last = folders_.back();
    if (folders_.size() > 1 && PathView(folder_chars_.data() + last.offset, last.length) == folder) {
      folder_index = static_cast<std::uint32_t>(folders_.size() - 1);
    } else {
      folders_.push_back(Span{folder_chars_.size(), folder.size()});
      folder_chars_.append(folder);
      folder_index = static_cast<std::uint32_t>(folders_.size() - 1);
    }
  }

  Entry entry{folder_index, 0, 0, 0};
  if (name.size() >= long_name) {
    // No file system allows names this long; kept whole all the same.
    entry.chunk = static_cast<std::uint32_t>(long_names_.size());
    entry.length = long_name;
    long_names_.emplace_back(name);
  } else {
    if (chunks_.empty() || chunk_used_ + name.size() > chunk_units) {
      chunks_.push_back(std::make_unique<PathChar[]>(chunk_units));
      chunk_used_ = 0;
    }
    std::copy(name.begin(), name.end(), chunks_.back().get() + chunk_used_);
    entry.chunk = static_cast<std::uint32_t>(chunks_.size() - 1);
    entry.offset = static_cast<std::uint16_t>(chunk_used_);
    entry.length = static_cast<std::uint16_t>(name.size());
    chunk_used_ += name.size();
  }
  entries_.push_back(entry);
}

PathView FileList::name_of(const Entry& e) const {
  if (e.length == long_name) return long_names_[e.chunk];
  return PathView(chunks_[e.chunk].get() + e.offset, e.length);
}

Path FileList::operator[](std::size_t i) const {
  const Entry& e = entries_[i];
  Path path(folder_of(e));
  path.append(name_of(e));
  return path;
}

Path FileList::joined(PathView root, std::size_t i) const {
  const Entry& e = entries_[i];
  PathView folder = folder_of(e), name = name_of(e);
  Path out;
  out.reserve(root.size() + 1 + folder.size() + name.size());
  out.append(root);
  if (!root.empty() && !is_path_separator(root.back())) out += preferred_separator;
  out.append(folder);
  out.append(name);
  return out;
}

int FileList::compare_with(const Entry& a, const FileList& other, const Entry& b) const {
  if (clean_ && other.clean_) {
    if (this == &other && a.folder == b.folder) return compare_clean(name_of(a), PathView(), other.name_of(b), PathView());
    return compare_clean(folder_of(a), name_of(a), other.folder_of(b), other.name_of(b));
  }
  Path left(folder_of(a)), right(other.folder_of(b));
  left.append(name_of(a));
  right.append(other.name_of(b));
  return compare_paths(left, right);
}

int compare_entries(const FileList& a, std::size_t i, const FileList& b, std::size_t j) {
  return a.compare_with(a.entries_[i], b, b.entries_[j]);
}

void FileList::sort() {
  // A list holds no path twice, so a stable sort would order it no differently.
  std::sort(entries_.begin(), entries_.end(),
            [this](const Entry& a, const Entry& b) { return compare_with(a, *this, b) < 0; });
}

void FileList::note_gap(Path folder, FsError error) {
  if (!gap_) gap_ = ScanGap{std::move(folder), std::move(error)};
}

}  // namespace kelvane
