// Turning a folder tree into the list of its accepted files (sorted after
// by sort_files, file_list.h).
#pragma once

#include <string_view>

#include "filter/path_filter.h"
#include "output/run_log.h"
#include "sync/file_list.h"
#include "sync/file_ops.h"

namespace kelvane {

// Writes "{label} {root}, scanning, ", lists the files through ops (leaving
// out the folder leave_out when it lies in the tree, and the folder
// pass_over below the root; see FileOps::list_files), then completes the
// line with "{count} files found".
FileList scan_tree(RunLog& log, std::string_view label, const Path& root, const PathFilter& filter, FileOps& ops,
                   const Path* leave_out = nullptr, PathView pass_over = {});

}  // namespace kelvane
