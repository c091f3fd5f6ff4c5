// Turning a folder tree into the list of its accepted files, and the order
// in which the engine walks such lists.
#pragma once

#include <string_view>

#include "filter/path_filter.h"
#include "sync/file_list.h"
#include "sync/file_ops.h"
#include "sync/run_log.h"

namespace kelvane {

// Component by component, each compared byte-wise; a path that is a prefix
// of the other (in components) is less. Empty components are ignored.
// Negative, zero or positive.
int compare_paths(PathView a, PathView b);

void sort_files(FileList& files);

// Writes "{label} {root}, scanning, ", lists the files through ops, then
// completes the line with "{count} files found".
FileList scan_tree(RunLog& log, std::string_view label, const Path& root, const PathFilter& filter, FileOps& ops);

}  // namespace kelvane
