#include "platform/native_path.h"

namespace kelvane {

Path join_path(PathView root, PathView rel) {
  Path out;
  out.reserve(root.size() + 1 + rel.size());
  out.append(root);
  if (!root.empty() && !is_path_separator(root.back())) out += preferred_separator;
  out.append(rel);
  return out;
}

PathView parent_path(PathView path) {
  std::size_t end = path.size();
  while (end > 0 && !is_path_separator(path[end - 1])) --end;
  if (end == 0) return PathView();
  std::size_t keep = end;
  while (keep > 1 && is_path_separator(path[keep - 1])) --keep;
  // Keep a lone root separator ("/x" has the parent "/").
  if (keep == 1 && is_path_separator(path[0])) return path.substr(0, 1);
  return path.substr(0, keep);
}

}  // namespace kelvane
