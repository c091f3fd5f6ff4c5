#include "sync/file_list.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <vector>


namespace kelvane {

namespace {

constexpr std::int64_t no_listed_ticks = INT64_MIN;

// The longest name whose length fits the unit or two before it in a block.
constexpr std::size_t max_short_name = sizeof(PathChar) == 1 ? 0x7FFF : 0xFFFE;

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

// An entry's listed time in the form its list keeps, and back: ticks where
// listings give times, nothing at all elsewhere.
template <typename Ticks>
Ticks ticks_for(const FileTime* listed_time) {
  if constexpr (std::is_same_v<Ticks, std::int64_t>)
    return listed_time && is_whole_ticks(*listed_time) ? ticks_of_time(*listed_time) : no_listed_ticks;
  else
    return Ticks{};
}

template <typename Ticks>
std::optional<FileTime> time_from(const Ticks& ticks) {
  if constexpr (std::is_same_v<Ticks, std::int64_t>) {
    if (ticks != no_listed_ticks) return time_of_ticks(ticks);
  }
  return std::nullopt;
}

// A time as nanoseconds from 1970, where they hold it.
bool nanos_of(FileTime time, std::int64_t& nanos) {
  constexpr std::int64_t most_seconds = INT64_MAX / 1000000000 - 1;
  if (time.seconds < -most_seconds || time.seconds > most_seconds || time.nanos >= 1000000000) return false;
  nanos = time.seconds * 1000000000 + time.nanos;
  return true;
}

FileTime time_of_nanos(std::int64_t nanos) {
  std::int64_t seconds = nanos / 1000000000, rest = nanos % 1000000000;
  if (rest < 0) {
    rest += 1000000000;
    --seconds;
  }
  return FileTime{seconds, static_cast<std::uint32_t>(rest)};
}

}  // namespace

FileList::FileList() { folders_.push_back(Span{0, 0}); }

void FileList::move_paths(const std::function<Path(const Path&)>& moved) {
  FileList paths;
  for (std::size_t i = 0; i < size(); ++i) {
    const std::optional<FileTime> time = listed_time(i);
    paths.push_back(moved((*this)[i]), time ? &*time : nullptr);
  }
  entries_ = std::move(paths.entries_);
  folders_ = std::move(paths.folders_);
  folder_chars_ = std::move(paths.folder_chars_);
  chunks_ = std::move(paths.chunks_);
  chunk_used_ = paths.chunk_used_;
  long_names_ = std::move(paths.long_names_);
  clean_ = paths.clean_;
  // What was read with the listing stays in place: the entries keep their order.
  for (ScanGap& gap : gaps_) gap.folder = moved(gap.folder);
}

void FileList::push_back(PathView relative_path, const FileTime* listed_time) {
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

  Entry entry{folder_index, 0, ticks_for<ListedTicks>(listed_time)};
  // The length goes before the name in one unit, or two for byte names of 128 or more.
  const std::size_t prefix = sizeof(PathChar) == 1 && name.size() >= 0x80 ? 2 : 1;
  const std::size_t need = prefix + name.size();
  if (chunks_.empty() || chunk_used_ + need > chunk_units) {
    if (need <= chunk_units && name.size() <= max_short_name && chunks_.size() < (long_bit >> 16)) {
      chunks_.push_back(std::make_unique<PathChar[]>(chunk_units));
      chunk_used_ = 0;
    }
  }
  if (name.size() <= max_short_name && chunk_used_ + need <= chunk_units) {
    PathChar* at = chunks_.back().get() + chunk_used_;
    if (prefix == 2) {
      at[0] = static_cast<PathChar>(0x80 | (name.size() & 0x7F));
      at[1] = static_cast<PathChar>(name.size() >> 7);
    } else {
      at[0] = static_cast<PathChar>(name.size());
    }
    std::copy(name.begin(), name.end(), at + prefix);
    entry.name = static_cast<std::uint32_t>(((chunks_.size() - 1) << 16) | chunk_used_);
    chunk_used_ += need;
  } else {
    // Longer than any file system allows, or past the blocks' reach: kept whole all the same.
    entry.name = long_bit | static_cast<std::uint32_t>(long_names_.size());
    long_names_.emplace_back(name);
  }
  entries_.push_back(entry);
  if (listed_) listed_->emplace_back();
}

void FileList::push_back(PathView relative_path, const ListedStat& listed) {
  push_back(relative_path, nullptr);
  Listed kept;
  if (!nanos_of(listed.modified, kept.modified) || !nanos_of(listed.accessed, kept.accessed) ||
      !nanos_of(listed.changed, kept.changed))
    return;
  kept.size = listed.size;
  if (!listed_) listed_ = std::make_unique<std::deque<Listed>>(entries_.size());
  listed_->back() = kept;
}

std::optional<ListedStat> FileList::listed_stat(std::size_t i) const {
  if (!listed_ || (*listed_)[i].modified == INT64_MIN) return std::nullopt;
  const Listed& kept = (*listed_)[i];
  return ListedStat{time_of_nanos(kept.modified), time_of_nanos(kept.accessed), time_of_nanos(kept.changed),
                    kept.size};
}

PathView FileList::name_of(const Entry& e) const {
  if (e.name & long_bit) return long_names_[e.name & ~long_bit];
  const PathChar* at = chunks_[e.name >> 16].get() + (e.name & 0xFFFF);
  std::size_t length = static_cast<std::make_unsigned_t<PathChar>>(at[0]);
  if (sizeof(PathChar) == 1 && length >= 0x80) {
    length = (length & 0x7F) | (static_cast<std::size_t>(static_cast<unsigned char>(at[1])) << 7);
    return PathView(at + 2, length);
  }
  return PathView(at + 1, length);
}

Path FileList::operator[](std::size_t i) const {
  const Entry& e = entries_[i];
  Path path(folder_of(e));
  path.append(name_of(e));
  return path;
}

std::optional<FileTime> FileList::listed_time(std::size_t i) const { return time_from(entries_[i].ticks); }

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

template <typename Less>
void FileList::sort_entries(Less less) {
  if (!listed_) {
    std::sort(entries_.begin(), entries_.end(), less);
    return;
  }
  // The entries' places in order, then the entries and what was read with
  // them put in those places.
  std::vector<std::uint32_t> order(entries_.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return less(entries_[a], entries_[b]); });
  std::deque<Entry> entries;
  auto listed = std::make_unique<std::deque<Listed>>();
  for (std::uint32_t i : order) {
    entries.push_back(entries_[i]);
    listed->push_back((*listed_)[i]);
  }
  entries_ = std::move(entries);
  listed_ = std::move(listed);
}

void sort_files(FileList& files) {
  using Entry = FileList::Entry;
  // A list holds no path twice, so a stable sort would order it no differently.
  if (!files.clean_ || files.folders_.size() < 2) {
    files.sort_entries([&files](const Entry& a, const Entry& b) { return files.compare_with(a, files, b) < 0; });
    return;
  }
  // The folders are put in order once. Two files in folders neither of
  // which holds the other stand in the order of their folders: the paths
  // first differ inside the folders' parts. Only a file beside a folder's
  // subfolders (the root's, say) needs its whole path compared.
  const auto folder_path = [&files](std::uint32_t f) {
    return PathView(files.folder_chars_.data() + files.folders_[f].offset, files.folders_[f].length);
  };
  std::vector<std::uint32_t> order(files.folders_.size());
  for (std::uint32_t f = 0; f < order.size(); ++f) order[f] = f;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return compare_clean(folder_path(a), PathView(), folder_path(b), PathView()) < 0;
  });
  // rank: a folder's place in that order; end: the place just past the
  // folders below it, which follow it in a run of their own.
  std::vector<std::uint32_t> rank(files.folders_.size()), end(files.folders_.size());
  std::vector<std::uint32_t> open;
  const auto holds = [&](std::uint32_t outer, std::uint32_t inner) {
    const PathView o = folder_path(outer), i = folder_path(inner);
    return i.size() >= o.size() && compare_clean(i.substr(0, o.size()), PathView(), o, PathView()) == 0;
  };
  for (std::uint32_t place = 0; place < order.size(); ++place) {
    rank[order[place]] = place;
    while (!open.empty() && !holds(open.back(), order[place])) {
      end[open.back()] = place;
      open.pop_back();
    }
    open.push_back(order[place]);
  }
  for (std::uint32_t f : open) end[f] = static_cast<std::uint32_t>(order.size());
  files.sort_entries([&](const Entry& a, const Entry& b) {
    if (a.folder == b.folder) return compare_clean(files.name_of(a), PathView(), files.name_of(b), PathView()) < 0;
    const std::uint32_t ra = rank[a.folder], rb = rank[b.folder];
    if ((rb > ra && rb < end[a.folder]) || (ra > rb && ra < end[b.folder])) return files.compare_with(a, files, b) < 0;
    return ra < rb;
  });
}

void FileList::note_gap(Path folder, FsError error) { gaps_.push_back(ScanGap{std::move(folder), std::move(error)}); }

std::uint64_t FileList::folded_hash(std::size_t i) const {
  const Entry& e = entries_[i];
  return fold_hash(name_of(e), fold_hash(folder_of(e)));
}

}  // namespace kelvane
