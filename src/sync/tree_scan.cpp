#include "sync/tree_scan.h"

#include <algorithm>

namespace kelvane {

int compare_paths(PathView a, PathView b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    while (i < a.size() && is_path_separator(a[i])) ++i;
    while (j < b.size() && is_path_separator(b[j])) ++j;
    if (i == a.size() || j == b.size()) return (i == a.size() ? 0 : 1) - (j == b.size() ? 0 : 1);
    std::size_t ie = i, je = j;
    while (ie < a.size() && !is_path_separator(a[ie])) ++ie;
    while (je < b.size() && !is_path_separator(b[je])) ++je;
    PathView ca = a.substr(i, ie - i), cb = b.substr(j, je - j);
    if (int c = ca.compare(cb); c != 0) return c < 0 ? -1 : 1;
    i = ie;
    j = je;
  }
}

void sort_files(FileList& files) { files.sort(); }

FileList scan_tree(RunLog& log, std::string_view label, const Path& root, const PathFilter& filter, FileOps& ops) {
  log.write_text(std::string(label) + " " + path_display(root) + ", scanning, ");
  FileList files = ops.list_files(root, filter);
  log.write_line(std::to_string(files.size()) + " files found");
  return files;
}

}  // namespace kelvane
