/*
 * Stores a list's paths as folder pieces and file names in append-only text blocks, and expresses
 * the list's order purely as runs over those names. Adding a file splits its path, extends the
 * last run or starts a new one, and writes the name at the end of the store. Reading goes from a
 * list position to its run, then to a store entry, then to the place of its name, and joins this
 * with the folder's path. Sorting rewrites only the runs, so names, times and stats keep their
 * entry numbers. Const reads move shared cursors and rebuild one cached folder path, so two
 * threads must not read one list at the same time.
 */
#include "sync/file_list.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <type_traits>
#include <vector>

namespace kelvane {

namespace {

// Stands for "no time" so that the ticks can stay one per entry.
constexpr std::int64_t no_listed_ticks = INT64_MIN;

// A text's length goes before it: one unit, or for byte texts of 128 or
// more two (the first with its top bit set). The longest length that fits
// stands instead for a text kept whole elsewhere, whose number follows.
constexpr std::size_t long_mark = sizeof(PathChar) == 1 ? 0x7FFF : 0xFFFF;
// How many units the 32-bit number of a long text takes: four where a unit is one byte, two where
// it is two bytes.
constexpr std::size_t number_units = sizeof(std::uint32_t) / sizeof(PathChar);

// An empty path counts as not clean, and so do "/a", "a/" and "a//b"; "a/b" is clean.
bool is_clean(PathView path) {
  if (path.empty() || is_path_separator(path.front()) || is_path_separator(path.back())) return false;
  for (std::size_t i = 1; i < path.size(); ++i)
    if (is_path_separator(path[i]) && is_path_separator(path[i - 1])) return false;
  return true;
}

// Where a and b first differ within their first n units.
std::size_t mismatch_at(const PathChar* a, const PathChar* b, std::size_t n) {
  std::size_t k = 0;
  // Byte units are compared eight at a time; memcpy is used because neither text need be aligned.
  // The loop after this block finishes the last units, and does all the work for wider units.
  if constexpr (sizeof(PathChar) == 1) {
    for (; k + 8 <= n; k += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a + k, 8);
      std::memcpy(&y, b + k, 8);
      if (x != y) {
        // In little-endian order the first byte in memory is the lowest of the word, so the lowest
        // differing bit tells the byte: a first difference in byte 3 gives 24 to 31 trailing
        // zeros, and dividing by 8 gives 3.
        if constexpr (std::endian::native == std::endian::little)
          return k + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
        // In the other byte order the loop below finds the difference within these eight bytes.
        break;
      }
    }
  }
  while (k < n && a[k] == b[k]) ++k;
  // The result is n where the first n units are all alike.
  return k;
}

// Compares the clean path a_head + a_tail with b_head + b_tail: unit by unit,
// separators below every other unit, a path that runs out first is less.
// For clean paths this is the component order of compare_paths.
int compare_clean(PathView a_head, PathView a_tail, PathView b_head, PathView b_tail) {
  PathView a = a_head, b = b_head;
  bool a_in_tail = false, b_in_tail = false;
  for (;;) {
    // Each side moves from head to tail once; the flag keeps an empty tail from being entered
    // again and again. Thus "a/" + "b" and "" + "a/b" compare as equal.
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
    // Both sides are in their tails if empty here, so an empty one is a path that has run out.
    if (a.empty() || b.empty()) return a.empty() ? (b.empty() ? 0 : -1) : 1;
    std::size_t n = std::min(a.size(), b.size());
    std::size_t k = mismatch_at(a.data(), b.data(), n);
    if (k < n) {
      bool a_sep = is_path_separator(a[k]), b_sep = is_path_separator(b[k]);
      // This puts "a/b" before "a-b", although "-" has a lower code than "/".
      if (a_sep != b_sep) return a_sep ? -1 : 1;
      if (!a_sep) return path_unit_rank(a[k]) < path_unit_rank(b[k]) ? -1 : 1;
      k += 1;  // two different separators ("\" and "/" on Windows) are alike
      n = k;
    }
    // Both sides drop the same number of units, so they stay in step even where their heads differ
    // in length.
    a.remove_prefix(n);
    b.remove_prefix(n);
  }
}

// An entry's listed time in the form its list keeps, and back: ticks where
// listings give times, nothing at all elsewhere.
template <typename Ticks>
void keep_ticks(Ticks& ticks, const FileTime* listed_time) {
  // An entry without a usable time still gets an element, since ticks are looked up by entry
  // number.
  if constexpr (!std::is_empty_v<Ticks>)
    ticks.push_back(listed_time && is_whole_ticks(*listed_time) ? ticks_of_time(*listed_time) : no_listed_ticks);
}

template <typename Ticks>
std::optional<FileTime> time_from(const Ticks& ticks, std::uint32_t entry) {
  // The test depends on the template parameter, so the indexing is not compiled for the empty
  // type, which has no elements to index.
  if constexpr (!std::is_empty_v<Ticks>) {
    if (ticks[entry] != no_listed_ticks) return time_of_ticks(ticks[entry]);
  }
  return std::nullopt;
}

// A time as nanoseconds from 1970, where they hold it.
bool nanos_of(FileTime time, std::int64_t& nanos) {
  // 9223372035 seconds, one less than would fit, leaves room for the nanoseconds to be added
  // without overflow. It also keeps every result above INT64_MIN, which marks an entry with
  // nothing read.
  constexpr std::int64_t most_seconds = INT64_MAX / 1000000000 - 1;
  if (time.seconds < -most_seconds || time.seconds > most_seconds || time.nanos >= 1000000000) return false;
  nanos = time.seconds * 1000000000 + time.nanos;
  return true;
}

// Undoes nanos_of. Division rounds toward zero, so times before 1970 need the step below: -1 gives
// 0 seconds and a rest of -1, which becomes -1 seconds and 999999999 nanoseconds.
FileTime time_of_nanos(std::int64_t nanos) {
  std::int64_t seconds = nanos / 1000000000, rest = nanos % 1000000000;
  if (rest < 0) {
    rest += 1000000000;
    --seconds;
  }
  return FileTime{seconds, static_cast<std::uint32_t>(rest)};
}

}  // namespace

// Where one name begins the other, the shorter comes first: "ab" before "abc".
int compare_names(PathView a, PathView b) {
  const std::size_t n = std::min(a.size(), b.size());
  const std::size_t k = mismatch_at(a.data(), b.data(), n);
  if (k < n) return path_unit_rank(a[k]) < path_unit_rank(b[k]) ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// ---------------------------------------------------------------------------

FileList::TextStore::Place FileList::TextStore::add(PathView text) {
  // Texts as long as the mark itself are kept whole too, so a stored length equal to the mark can
  // only mean that a number follows.
  const bool kept_whole = text.size() >= long_mark;
  const std::size_t prefix = sizeof(PathChar) == 1 && (kept_whole || text.size() >= 0x80) ? 2 : 1;
  const std::size_t need = prefix + (kept_whole ? number_units : text.size());
  // A text is not split between blocks: if it does not fit, the rest of the block stays unused.
  // next() relies on this to find the following text at the start of the next block.
  if (blocks_.empty() || used_.back() + need > block_units) {
    blocks_.push_back(std::make_unique<PathChar[]>(block_units));
    used_.push_back(0);
  }
  PathChar* at = blocks_.back().get() + used_.back();
  const std::size_t length = kept_whole ? long_mark : text.size();
  if (prefix == 2) {
    // The low seven bits go first, then the rest: a byte text of 200 units is written as 0xC8 and
    // 1, and read back as 72 + 128.
    at[0] = static_cast<PathChar>(0x80 | (length & 0x7F));
    at[1] = static_cast<PathChar>(length >> 7);
  } else {
    at[0] = static_cast<PathChar>(length);
  }
  if (kept_whole) {
    const auto number = static_cast<std::uint32_t>(long_texts_.size());
    std::memcpy(at + prefix, &number, sizeof number);
    long_texts_.emplace_back(text);
  } else {
    std::copy(text.begin(), text.end(), at + prefix);
  }
  // The start is taken before the used count grows. It is below 65536, because at least one unit
  // had to fit after it, so it fits the low 16 bits.
  const Place place = (static_cast<Place>(blocks_.size() - 1) << 16) | used_.back();
  used_.back() += static_cast<std::uint32_t>(need);
  return place;
}

PathView FileList::TextStore::at(Place place) const {
  const PathChar* at = blocks_[place >> 16].get() + (place & 0xFFFF);
  // Read as unsigned, since a plain char may be signed and a first byte of 0x80 or more would
  // become negative.
  std::size_t length = static_cast<std::make_unsigned_t<PathChar>>(at[0]);
  std::size_t prefix = 1;
  if (sizeof(PathChar) == 1 && length >= 0x80) {
    length = (length & 0x7F) | (static_cast<std::size_t>(static_cast<unsigned char>(at[1])) << 7);
    prefix = 2;
  }
  if (length == long_mark) {
    std::uint32_t number;
    std::memcpy(&number, at + prefix, sizeof number);
    return long_texts_[number];
  }
  return PathView(at + prefix, length);
}

// Steps over the text by its length alone. It must be called only where a later text exists: after
// the last one it gives a place that holds nothing.
FileList::TextStore::Place FileList::TextStore::next(Place place) const {
  const std::size_t block = place >> 16;
  const PathChar* at = blocks_[block].get() + (place & 0xFFFF);
  std::size_t length = static_cast<std::make_unsigned_t<PathChar>>(at[0]);
  std::size_t prefix = 1;
  if (sizeof(PathChar) == 1 && length >= 0x80) {
    length = (length & 0x7F) | (static_cast<std::size_t>(static_cast<unsigned char>(at[1])) << 7);
    prefix = 2;
  }
  // A long text takes only its number's room in the block, not its own length.
  const std::size_t end = (place & 0xFFFF) + prefix + (length == long_mark ? number_units : length);
  if (end < used_[block]) return (place & ~Place{0xFFFF}) | end;
  return static_cast<Place>(block + 1) << 16;
}

// ---------------------------------------------------------------------------

FileList::FileList() {
  // Folder 0 is the root, with an empty piece, and starts the chain. The walks up through the
  // parents stop at 0.
  folders_.push_back(Folder{0, pieces_.add(PathView())});
  chain_.push_back(0);
}

// Builds a second list and takes it over, because a moved path may lie in another folder. The
// moved function is called for each entry in list order, then for each gap's folder, which may be
// empty for the root.
void FileList::move_paths(const std::function<Path(const Path&)>& moved) {
  FileList paths;
  for (std::size_t i = 0; i < size(); ++i) {
    const std::optional<FileTime> time = listed_time(i);
    paths.push_back(moved((*this)[i]), time ? &*time : nullptr);
    if (const std::optional<ListedStat> listed = listed_stat(i)) paths.keep_listed(*listed);
  }
  // What the scan noted stays; the entries are the new list's.
  std::swap(paths.gaps_, gaps_);
  // Anything else a scan notes in the class must be swapped here as well, or the assignment below
  // discards it.
  std::swap(paths.left_out_, left_out_);
  std::swap(paths.passed_over_, passed_over_);
  std::swap(paths.halfway_, halfway_);
  std::swap(paths.untold_mounts_, untold_mounts_);
  std::swap(paths.mount_points_, mount_points_);
  std::swap(paths.views_left_out_, views_left_out_);
  *this = std::move(paths);
  for (ScanGap& gap : gaps_) gap.folder = moved(gap.folder);
}

// Keeps the part of the chain that the new folder shares with the last one and adds folders for
// the rest. After "a/b/", the folder "a/c/" keeps the root and "a/", and adds only "c/". The
// argument must be empty or end in a separator, or the inner loops run past its end. Older folders
// are not searched, so one that was left and entered again may get a second number.
std::uint32_t FileList::folder_for(PathView folder) {
  // The folder's pieces, each a name and the separator after it.
  std::size_t depth = 1, at = 0;
  for (; at < folder.size() && depth < chain_.size(); ++depth) {
    std::size_t end = at;
    while (!is_path_separator(folder[end])) ++end;
    if (pieces_.at(folders_[chain_[depth]].piece) != folder.substr(at, end + 1 - at)) break;
    at = end + 1;
  }
  chain_.resize(depth);
  while (at < folder.size()) {
    std::size_t end = at;
    while (!is_path_separator(folder[end])) ++end;
    // The parent is already stored, so its number is lower than the new folder's.
    folders_.push_back(Folder{chain_.back(), pieces_.add(folder.substr(at, end + 1 - at))});
    chain_.push_back(static_cast<std::uint32_t>(folders_.size() - 1));
    at = end + 1;
  }
  return chain_.back();
}

PathView FileList::folder_path(std::uint32_t folder) const {
  if (folder != built_folder_) {
    std::size_t length = 0;
    // The first walk up to the root adds up the lengths; the second fills the path from its end
    // backwards, since the pieces are met deepest first.
    for (std::uint32_t f = folder; f != 0; f = folders_[f].parent) length += pieces_.at(folders_[f].piece).size();
    built_path_.resize(length);
    for (std::uint32_t f = folder; f != 0; f = folders_[f].parent) {
      const PathView piece = pieces_.at(folders_[f].piece);
      length -= piece.size();
      std::copy(piece.begin(), piece.end(), built_path_.begin() + static_cast<std::ptrdiff_t>(length));
    }
    // The built path stays right while files are added, because stored folders do not change.
    built_folder_ = folder;
  }
  return built_path_;
}

void FileList::push_back(PathView relative_path, const FileTime* listed_time) {
  std::size_t cut = relative_path.size();
  while (cut > 0 && !is_path_separator(relative_path[cut - 1])) --cut;
  const PathView folder = relative_path.substr(0, cut);
  const PathView name = relative_path.substr(cut);

  // The same folder as the file before, which stands last in the store.
  const bool same_run = !runs_.empty() && runs_.back().entry + (size_ - runs_.back().first) == size_ &&
                        folder_path(runs_.back().folder) == folder;
  // (The folder's part was looked at with the file before.)
  if (clean_ && (same_run ? name.empty() : !is_clean(relative_path))) clean_ = false;
  // Only neighbours in one run are compared, and an equal name also clears the flag.
  if (same_run) {
    if (names_ascend_ && compare_names(names_.at(name_place(static_cast<std::uint32_t>(size_ - 1))), name) >= 0)
      names_ascend_ = false;
  } else {
    // Position and entry number agree for a new run, because both the list and the store have
    // size_ entries before it.
    runs_.push_back(Run{static_cast<std::uint32_t>(size_), static_cast<std::uint32_t>(size_), folder_for(folder)});
  }
  const Place place = names_.add(name);
  // Notes the places of entries 0, 16, 32 and so on, from which name_place steps to the others.
  if (size_ % sparse_step == 0) sparse_.push_back(place);
  keep_ticks(ticks_, listed_time);
  // Once the stats exist, each entry needs an element, even one added without any.
  if (listed_) listed_->emplace_back();
  // Leaves the cursor on the new name, so that comparing the next file's name with it needs no
  // search.
  cursor_entry_ = static_cast<std::uint32_t>(size_);
  cursor_name_ = place;
  ++size_;
  // Any file after the first marks the list unsorted, even if it came in order.
  sorted_ = size_ == 1;
}

void FileList::push_back(PathView relative_path, const ListedStat& listed) {
  push_back(relative_path, nullptr);
  keep_listed(listed);
}

// If one of the three times does not fit, nothing is kept, the size included, and the entry reads
// as having no stat.
void FileList::keep_listed(const ListedStat& listed) {
  Listed kept;
  if (!nanos_of(listed.modified, kept.modified) || !nanos_of(listed.accessed, kept.accessed) ||
      !nanos_of(listed.changed, kept.changed))
    return;
  kept.size = listed.size;
  // Made at the first stat, with empty elements for all entries so far. The new entry is already
  // counted in size_, so the last element is its own.
  if (!listed_) listed_ = std::make_unique<std::deque<Listed>>(size_);
  listed_->back() = kept;
}

// Tries the run found last, then the one after it, which serves a reading in order, and only then
// searches. The index must be below size().
const FileList::Run& FileList::run_of(std::size_t i) const {
  if (i >= cursor_.first && i < cursor_end_) return cursor_;
  std::size_t r = cursor_run_ + 1;
  if (!(r < runs_.size() && runs_[r].first <= i && i < run_end(r))) {
    auto after =
        std::upper_bound(runs_.begin(), runs_.end(), i, [](std::size_t k, const Run& run) { return k < run.first; });
    // The search gives the first run that starts after i, so the one before holds it: with runs
    // starting at 0, 5 and 9, entry 6 is in run 1.
    r = static_cast<std::size_t>(after - runs_.begin()) - 1;
  }
  cursor_run_ = r;
  cursor_ = runs_[r];
  cursor_end_ = run_end(r);
  return cursor_;
}

// Takes the cursor's place, or one step from it, or at most 15 steps from a noted place: entry 37
// is reached from entry 32 in five.
FileList::Place FileList::name_place(std::uint32_t entry) const {
  if (entry == cursor_entry_) return cursor_name_;
  Place place;
  // Without the first test an unset cursor plus one would wrap to 0, and entry 0 would be sought
  // from a place that was not set.
  if (cursor_entry_ != UINT32_MAX && entry == cursor_entry_ + 1) {
    place = names_.next(cursor_name_);
  } else {
    place = sparse_[entry / sparse_step];
    for (std::uint32_t k = entry % sparse_step; k > 0; --k) place = names_.next(place);
  }
  cursor_entry_ = entry;
  cursor_name_ = place;
  return place;
}

// Turns a list position into a store entry: in a run with first 10 and entry 40, position 12 is
// entry 42.
FileList::Located FileList::locate(std::size_t i) const {
  const Run& run = run_of(i);
  const auto entry = static_cast<std::uint32_t>(run.entry + (i - run.first));
  return Located{run.folder, entry, name_place(entry)};
}

Path FileList::operator[](std::size_t i) const {
  const Located at = locate(i);
  const PathView folder = folder_path(at.folder), name = names_.at(at.name);
  Path path;
  path.reserve(folder.size() + name.size());
  path.append(folder);
  path.append(name);
  return path;
}

std::optional<FileTime> FileList::listed_time(std::size_t i) const {
  const Run& run = run_of(i);
  return time_from(ticks_, static_cast<std::uint32_t>(run.entry + (i - run.first)));
}

std::optional<ListedStat> FileList::listed_stat(std::size_t i) const {
  if (!listed_) return std::nullopt;
  const Run& run = run_of(i);
  const Listed& kept = (*listed_)[run.entry + (i - run.first)];
  // Reached where other entries have a stat but this one has none.
  if (kept.modified == INT64_MIN) return std::nullopt;
  return ListedStat{time_of_nanos(kept.modified), time_of_nanos(kept.accessed), time_of_nanos(kept.changed),
                    kept.size};
}

// The hash of the folder's part is carried on into the name's, so the two need not be joined.
std::uint64_t FileList::folded_hash(std::size_t i) const {
  const Located at = locate(i);
  return fold_hash(names_.at(at.name), fold_hash(folder_path(at.folder)));
}

// Uses the cheapest test that settles the order: names within one folder, the remembered order of
// two folders, or else the whole paths.
int FileList::compare_located(const Located& a, const FileList& other, const Located& b) const {
  const PathView a_name = names_.at(a.name), b_name = other.names_.at(b.name);
  if (this == &other && a.folder == b.folder && clean_) return compare_names(a_name, b_name);
  if (clean_ && other.clean_ && this != &other) {
    FolderOrder& known = folder_order_;
    if (known.other != &other || known.folder != a.folder || known.other_folder != b.folder) {
      const PathView mine = folder_path(a.folder), theirs = other.folder_path(b.folder);
      const std::size_t shorter = std::min(mine.size(), theirs.size());
      known = FolderOrder{&other, a.folder, b.folder, compare_clean(mine, PathView(), theirs, PathView()), false};
      // Nested means that the shorter folder path begins the longer, so the names can change the
      // order: "a/" comes before "a/m/", yet "a/x" comes after "a/m/b". For "a/" and "b/" the
      // folders alone decide. The root is nested with every other folder.
      known.nested = known.order != 0 &&
                     compare_clean(mine.substr(0, shorter), PathView(), theirs.substr(0, shorter), PathView()) == 0;
    }
    if (known.order == 0) return compare_names(a_name, b_name);
    if (!known.nested) return known.order;
    return compare_clean(folder_path(a.folder), a_name, other.folder_path(b.folder), b_name);
  }
  // Two folders of one list (whose paths are built one at a time), or paths
  // with empty components.
  Path left(folder_path(a.folder));
  left.append(a_name);
  Path right(other.folder_path(b.folder));
  right.append(b_name);
  // Paths with empty components need compare_paths, as the unit order holds only for clean ones.
  return clean_ && other.clean_ ? compare_clean(left, PathView(), right, PathView()) : compare_paths(left, right);
}

// The located entries are values, not references to a cursor, so a and b may be the same list.
int compare_entries(const FileList& a, std::size_t i, const FileList& b, std::size_t j) {
  const FileList::Located left = a.locate(i);
  const FileList::Located right = b.locate(j);
  return a.compare_located(left, b, right);
}

// The sort by folders gives up before it changes any run, so the sort by index can start from the
// list as it was.
void sort_files(FileList& files) {
  if (files.sorted_) return;
  // A list holds no path twice, so a stable sort would order it no differently.
  if (!files.clean_ || !files.names_ascend_ || !files.sort_by_folders()) files.sort_by_index();
  files.sorted_ = true;
}

// Returns false where a folder's files are not all in one run. It needs clean paths and ascending
// names, which sort_files checks first.
bool FileList::sort_by_folders() {
  // Each run of the store is one folder's files in the order of their
  // names, each folder one run. The folders are visited depth first, each
  // folder's subfolders in the order of their names; each folder's files
  // take their places between its subfolders: a file stands before the
  // subfolder whose name is greater than its own (a file x before the
  // folder x/).
  constexpr std::uint32_t none = UINT32_MAX;
  const std::size_t count = folders_.size();
  std::vector<std::uint32_t> run_in(count, none);
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    // This happens when files of a folder follow those of its subfolder, as in x, a/y, z for the
    // root.
    if (run_in[runs_[r].folder] != none) return false;  // a folder in two runs
    run_in[runs_[r].folder] = static_cast<std::uint32_t>(r);
  }
  // Each folder's subfolders, from subfolders[first[f]] on.
  std::vector<std::uint32_t> first(count + 1, 0), subfolders(count == 0 ? 0 : count - 1);
  // Counts go one slot past the parent, so that the sums turn them into starts. With folders 1 and
  // 2 below the root and 3 below 1, first becomes 0, 2, 3, 3, 3. The root is skipped, as it is its
  // own parent.
  for (std::size_t f = 1; f < count; ++f) ++first[folders_[f].parent + 1];
  for (std::size_t f = 0; f < count; ++f) first[f + 1] += first[f];
  {
    // A copy holds the next free slot of each parent, so that the starts stay intact.
    std::vector<std::uint32_t> filled(first.begin(), first.end() - 1);
    for (std::size_t f = 1; f < count; ++f) subfolders[filled[folders_[f].parent]++] = static_cast<std::uint32_t>(f);
  }
  // A piece without its separator is the subfolder's name.
  const auto name_of = [this](std::uint32_t f) {
    const PathView piece = pieces_.at(folders_[f].piece);
    return piece.substr(0, piece.size() - 1);
  };
  for (std::size_t f = 0; f < count; ++f) {
    const auto begin = subfolders.begin() + first[f], end = subfolders.begin() + first[f + 1];
    std::sort(begin, end, [&](std::uint32_t a, std::uint32_t b) { return compare_names(name_of(a), name_of(b)) < 0; });
    // Sorting has put equal names side by side. Files a/x, b/y, a/z make two folders "a/", whose
    // files would have to be mixed, which whole runs cannot do.
    for (auto it = begin; it != end && it + 1 != end; ++it)
      if (compare_names(name_of(*it), name_of(*(it + 1))) == 0) return false;  // one folder twice
  }

  struct Open {
    std::uint32_t folder;
    std::uint32_t next_subfolder;  // an index into subfolders
    std::uint32_t next;            // its first file not yet placed, counted from its run's first
    std::uint32_t end;
    Place name;  // where the name of file next is
  };
  std::deque<Run> runs;
  std::uint32_t placed = 0;
  const auto place = [&](Open& open, std::uint32_t files) {
    // A run without files would start at the same position as the next one and break the search in
    // run_of.
    if (files == 0) return;
    runs.push_back(Run{placed, runs_[run_in[open.folder]].entry + open.next, open.folder});
    placed += files;
    open.next += files;
  };
  const auto opened = [&](std::uint32_t f) {
    const std::uint32_t r = run_in[f];
    // A folder that holds only subfolders has no run; its zero end keeps its name place from being
    // read.
    if (r == none) return Open{f, first[f], 0, 0, 0};
    return Open{f, first[f], 0, static_cast<std::uint32_t>(run_end(r) - runs_[r].first), name_place(runs_[r].entry)};
  };
  std::vector<Open> open{opened(0)};
  while (!open.empty()) {
    Open& top = open.back();
    // No subfolder is left, so the files that remain come after all of them.
    if (top.next_subfolder == first[top.folder + 1]) {
      place(top, top.end - top.next);
      open.pop_back();
      continue;
    }
    const std::uint32_t sub = subfolders[top.next_subfolder++];
    const PathView name = name_of(sub);
    std::uint32_t files = 0;
    // With files b and m and a subfolder k, b is placed now, then everything in k, and m when the
    // root is closed. An equal name goes before the subfolder, because its path runs out first.
    while (top.next + files < top.end && compare_names(names_.at(top.name), name) <= 0) {
      ++files;
      // The test keeps next() from stepping past the last file of the run.
      if (top.next + files < top.end) top.name = names_.next(top.name);
    }
    place(top, files);
    // This may move the stack's elements, so top must not be used after it.
    open.push_back(opened(sub));
  }
  runs_ = std::move(runs);
  // The run cursor describes the old order. The name cursor can stay, since entries keep their
  // places in the store.
  forget_cursor();
  return true;
}

// Sorts any list, at the cost of one record for each entry while it runs.
void FileList::sort_by_index() {
  std::vector<Located> entries;
  entries.reserve(size_);
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    Place name = name_place(runs_[r].entry);
    const std::size_t count = run_end(r) - runs_[r].first;
    for (std::size_t k = 0; k < count; ++k) {
      entries.push_back(Located{runs_[r].folder, static_cast<std::uint32_t>(runs_[r].entry + k), name});
      if (k + 1 < count) name = names_.next(name);
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [this](const Located& a, const Located& b) { return compare_located(a, *this, b) < 0; });
  std::deque<Run> runs;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    // Neighbours join into one run only if they share a folder and follow each other in the store:
    // entries 4, 5 and 9 of one folder give two runs, starting at positions 0 and 2.
    if (k == 0 || entries[k].folder != entries[k - 1].folder || entries[k].entry != entries[k - 1].entry + 1)
      runs.push_back(Run{static_cast<std::uint32_t>(k), entries[k].entry, entries[k].folder});
  }
  runs_ = std::move(runs);
  forget_cursor();
}

void FileList::note_gap(Path folder, FsError error) { gaps_.push_back(ScanGap{std::move(folder), std::move(error)}); }

}  // namespace kelvane
