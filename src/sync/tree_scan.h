// Turning a folder tree into the list of its accepted files, and the order
// in which the engine walks such lists.
#pragma once

#include <string_view>
#include <type_traits>

#include "filter/path_filter.h"
#include "sync/file_list.h"
#include "sync/file_ops.h"
#include "output/run_log.h"

namespace kelvane {

// A path unit's rank in the order of the name's UTF-8 bytes. Bytes rank as
// themselves, unsigned. UTF-16 units rank as their code points, except that
// the units from U+E000 up must come before the surrogates that encode the
// code points above U+FFFF.
inline unsigned path_unit_rank(PathChar c) {
  unsigned u = static_cast<std::make_unsigned_t<PathChar>>(c);
  if constexpr (sizeof(PathChar) == 2) {
    if (u >= 0xD800) u = u >= 0xE000 ? u - 0x800 : u + 0x2000;
  }
  return u;
}

// Component by component, each compared byte-wise; a path that is a prefix
// of the other (in components) is less. Empty components are ignored.
// Negative, zero or positive.
int compare_paths(PathView a, PathView b);

void sort_files(FileList& files);

// Writes "{label} {root}, scanning, ", lists the files through ops (leaving
// out the folder leave_out when it lies in the tree), then completes the
// line with "{count} files found".
FileList scan_tree(RunLog& log, std::string_view label, const Path& root, const PathFilter& filter, FileOps& ops,
                   const Path* leave_out = nullptr);

}  // namespace kelvane
