/*
 * Joins, splits, orders and folds paths as text, without asking the file system. Splitting and
 * comparing go by components, so repeated separators do not count there, while join_path looks
 * only at the end of root. The views handed out point into the caller's text, which must outlive
 * them. fold_name gives the spelling that fold_path joins and fold_hash mixes in, so a change to
 * its folding must be matched in fold_hash's own ASCII branch.
 */
#include "platform/native_path.h"

#include <algorithm>

#include "platform/name_case.h"

namespace kelvane {

Path join_path(PathView root, PathView rel) {
  Path out;
  out.reserve(root.size() + 1 + rel.size());
  out.append(root);
  // An empty root gets no separator, or a relative path would turn into an absolute one. An empty
  // rel still gets it: "a" and "" give "a/" on POSIX.
  if (!root.empty() && !is_path_separator(root.back())) out += preferred_separator;
  out.append(rel);
  return out;
}

bool is_absolute_path(PathView path) {
  if constexpr (has_drive_letters) {
    if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1])) return true;
    const bool letter = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    // "C:x" depends on the drive's current folder and "\x" on the current drive, so neither counts
    // as absolute.
    return letter && path[1] == ':' && is_path_separator(path[2]);
  }
  return !path.empty() && is_path_separator(path[0]);
}

PathView parent_path(PathView path) {
  std::size_t end = path.size();
  while (end > 0 && !is_path_separator(path[end - 1])) --end;
  if (end == 0) return PathView();
  // The whole run of separators goes: for "a//b" end is 3 and keep falls to 1, giving "a".
  std::size_t keep = end;
  while (keep > 1 && is_path_separator(path[keep - 1])) --keep;
  // Keep a lone root separator ("/x" has the parent "/").
  if (keep == 1 && is_path_separator(path[0])) return path.substr(0, 1);
  return path.substr(0, keep);
}

bool split_components(PathView relative, std::vector<PathView>& components) {
  components.clear();
  std::size_t pos = 0;
  while (pos < relative.size()) {
    std::size_t end = pos;
    while (end < relative.size() && !is_path_separator(relative[end])) ++end;
    const PathView piece = relative.substr(pos, end - pos);
    const bool dot = piece.size() == 1 && piece[0] == PathChar('.');
    if (piece.size() == 2 && piece[0] == PathChar('.') && piece[1] == PathChar('.')) return false;
    if (!piece.empty() && !dot) components.push_back(piece);
    pos = end + 1;
  }
  return true;
}

Path fold_path(PathView relative) {
  std::vector<PathView> components;
  (void)split_components(relative, components);
  Path out;
  for (PathView component : components) {
    if (!out.empty()) out += preferred_separator;
    out += fold_name(component);
  }
  return out;
}

std::uint64_t fold_hash(PathView path, std::uint64_t hash) {
  auto mix = [&hash](std::uint64_t unit) {
    hash ^= unit;
    hash *= 1099511628211ULL;
  };
  std::size_t pos = 0;
  while (pos < path.size()) {
    if (is_path_separator(path[pos])) {
      // Empty components do not count, as in fold_path.
      while (pos < path.size() && is_path_separator(path[pos])) ++pos;
      // No unit ranks above 0xFFFF, so this value cannot be taken for part of a name. A trailing
      // separator is mixed in too, so the hash of "a/" continued with "b" equals that of "a/b".
      mix(0x10000);
      continue;
    }
    std::size_t end = pos;
    bool plain = true;
    for (; end < path.size() && !is_path_separator(path[end]); ++end)
      plain = plain && path_unit_rank(path[end]) < 0x80;
    const PathView component = path.substr(pos, end - pos);
    if (plain) {
      // This must give what fold_name gives for the same letter: 'q' becomes 0x71 - 0x61 + 0x41 =
      // 0x51, 'Q'.
      for (PathChar c : component) mix(c >= PathChar('a') && c <= PathChar('z') ? c - 'a' + 'A' : path_unit_rank(c));
    } else {
      for (PathChar c : fold_name(component)) mix(path_unit_rank(c));
    }
    pos = end;
  }
  return hash;
}

Path fold_name(PathView name) {
  Path out;
  out.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    const PathChar unit = name[pos];
    if (path_unit_rank(unit) < 0x80) {
      out += unit >= PathChar('a') && unit <= PathChar('z') ? static_cast<PathChar>(unit - 0x20) : unit;
      ++pos;
      continue;
    }
    // next_name_code_point moves pos even when it fails, so the loop still advances, and start
    // marks where the units to copy begin.
    const std::size_t start = pos;
    char32_t c;
    if (next_name_code_point(name, pos, c))
      append_name_code_point(out, name_upper(c));
    else
      out.append(name.substr(start, pos - start));
  }
  return out;
}

Path case_variant(PathView name, PathView avoid) {
  bool any_ascii = false;
  for (PathChar unit : name)
    if (path_unit_rank(unit) < 0x80 && folds_everywhere(static_cast<char32_t>(unit))) any_ascii = true;
  // Every other letter, counted from the first or from the second.
  for (int start = 0; start < 2; ++start) {
    Path variant;
    variant.reserve(name.size());
    int letter = 0;
    std::size_t pos = 0;
    while (pos < name.size()) {
      const std::size_t begin = pos;
      char32_t c;
      if (!next_name_code_point(name, pos, c)) {
        variant.append(name.substr(begin, pos - begin));
        continue;
      }
      const char32_t other = other_case(c);
      const bool counts = other != c && (!any_ascii || folds_everywhere(c));
      // The count advances only for letters that may change, so digits do not disturb the
      // alternation: "readme" gives "ReAdMe" in the first round and "rEaDmE" in the second.
      append_name_code_point(variant, counts && letter++ % 2 == start ? other : c);
    }
    // A single letter has one variant at most: "a" gives "A", then "a" again, so with "A" to avoid
    // the result is empty.
    if (variant != name && variant != avoid) return variant;
  }
  return Path();
}

void split_leaf(PathView relative, PathView& folder, PathView& name) {
  std::size_t end = relative.size();
  while (end > 0 && is_path_separator(relative[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !is_path_separator(relative[start - 1])) --start;
  name = relative.substr(start, end - start);
  folder = relative.substr(0, start == 0 ? 0 : start - 1);
}

namespace {

int compare_components(PathView a, PathView b) {
  if constexpr (sizeof(PathChar) == 1) {
    // char_traits<char> compares as unsigned char, like memcmp.
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // A plain comparison of UTF-16 units would put surrogates too early: 0xD83D ranks as 0xF83D,
  // after 0xFF5E, which ranks as 0xF75E.
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (a[k] != b[k]) return path_unit_rank(a[k]) < path_unit_rank(b[k]) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

int compare_paths(PathView a, PathView b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    while (i < a.size() && is_path_separator(a[i])) ++i;
    while (j < b.size() && is_path_separator(b[j])) ++j;
    bool a_done = i == a.size(), b_done = j == b.size();
    if (a_done || b_done) return a_done == b_done ? 0 : a_done ? -1 : 1;
    std::size_t ie = i, je = j;
    while (ie < a.size() && !is_path_separator(a[ie])) ++ie;
    while (je < b.size() && !is_path_separator(b[je])) ++je;
    // The first differing component decides, so "a/b" comes before "a-b" although "-" is the
    // smaller byte, and a folder's contents stay together when sorted.
    if (int c = compare_components(a.substr(i, ie - i), b.substr(j, je - j)); c != 0) return c;
    i = ie;
    j = je;
  }
}

bool lies_in(PathView path, PathView folder) {
  std::size_t i = 0, j = 0;
  for (;;) {
    while (j < folder.size() && is_path_separator(folder[j])) ++j;
    if (j == folder.size()) break;
    while (i < path.size() && is_path_separator(path[i])) ++i;
    std::size_t fe = j, pe = i;
    while (fe < folder.size() && !is_path_separator(folder[fe])) ++fe;
    while (pe < path.size() && !is_path_separator(path[pe])) ++pe;
    // Whole components must match, so "ab/c" does not lie in "a".
    if (compare_paths(path.substr(i, pe - i), folder.substr(j, fe - j)) != 0 || pe == i) return false;
    i = pe;
    j = fe;
  }
  while (i < path.size() && is_path_separator(path[i])) ++i;
  return i < path.size();
}

std::vector<PathView> components_of(PathView path) {
  std::vector<PathView> components;
  (void)split_components(path, components);
  return components;
}

// The index is unchecked, so count must not exceed the number of components. A leading separator
// is not restored: the components of "/a/b" give "a/b" on POSIX.
Path joined_components(const std::vector<PathView>& components, std::size_t count) {
  Path out;
  for (std::size_t i = 0; i < count; ++i) out = join_path(out, components[i]);
  return out;
}

}  // namespace kelvane
