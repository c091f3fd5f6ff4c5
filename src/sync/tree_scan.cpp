#include "sync/tree_scan.h"

#include <algorithm>
#include <type_traits>

namespace kelvane {

namespace {

int compare_components(PathView a, PathView b) {
  if constexpr (sizeof(PathChar) == 1) {
    // char_traits<char> compares as unsigned char, like memcmp.
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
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
    if (int c = compare_components(a.substr(i, ie - i), b.substr(j, je - j)); c != 0) return c;
    i = ie;
    j = je;
  }
}

void sort_files(FileList& files) { files.sort(); }

FileList scan_tree(RunLog& log, std::string_view label, const Path& root, const PathFilter& filter, FileOps& ops,
                   const Path* leave_out) {
  log.write_text(std::string(label) + " " + path_display(root) + ", scanning, ");
  FileList files = ops.list_files(root, filter, leave_out);
  log.write_line(std::to_string(files.size()) + " files found");
  return files;
}

}  // namespace kelvane
