#include "sync/tree_scan.h"


namespace kelvane {

void sort_files(FileList& files) { files.sort(); }

FileList scan_tree(RunLog& log, std::string_view label, const Path& root, const PathFilter& filter, FileOps& ops,
                   const Path* leave_out) {
  log.write_text(std::string(label) + " " + path_display(root) + ", scanning, ");
  FileList files = ops.list_files(root, filter, leave_out);
  log.write_line(std::to_string(files.size()) + " files found");
  return files;
}

}  // namespace kelvane
