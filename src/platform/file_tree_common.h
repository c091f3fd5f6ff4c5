// What the file trees of both platforms share, for their implementations
// only (file_tree.cpp holds it): the tree's own errors, the match of a new
// path against the chain of folders the last one opened, and the making of
// a root's missing folders. Included by file_tree_linux.h and
// file_tree_windows.h.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/file_tree.h"

namespace kelvane {

// The error for an action that met a link where a folder must be.
FsError link_on_the_way();
// The error for an action that would reach into the folder the walk left
// out (the job's other folder).
FsError kept_out_error();
// The error for a path below the root that names a parent folder ("..").
FsError parent_component_error();
// The error for a copy whose source is no regular file.
FsError source_not_regular_error();

// How many of the chain's folders, from the top, the folder whose
// components are given lies in: the length of the run of the chain's names
// (name_at(depth), depth 1 the first below the root, as a PathView) that
// the components begin with. The chain keeps that many and opens the rest.
template <typename NameAt>
std::size_t shared_chain_depth(std::size_t chain_depth, const std::vector<PathView>& components, NameAt name_at) {
  std::size_t shared = 0;
  while (shared < chain_depth && shared < components.size() && PathView(name_at(shared + 1)) == components[shared])
    ++shared;
  return shared;
}

// Makes the folder at path and every missing folder above it, by path,
// links followed, as for a job's root that does not exist yet: from path
// upwards until a folder is made or stands there already, then the missing
// ones downwards. make(folder, deepest) makes one folder, one standing there
// already no failure; a failure for which parent_missing(error) holds says
// that the folder above is missing too. up(folder) shortens folder to the
// folder above it; false where there is none.
template <typename Make, typename Up, typename ParentMissing>
Result<void> make_missing_folders(Path path, Make make, Up up, ParentMissing parent_missing) {
  std::vector<Path> missing;
  for (bool more = !path.empty(); more; more = up(path)) {
    Result<void> made = make(path, missing.empty());
    if (made) break;
    if (!parent_missing(made.error())) return made;
    missing.push_back(path);
  }
  for (std::size_t i = missing.size(); i-- > 0;) {
    if (Result<void> made = make(missing[i], i == 0); !made) return made;
  }
  return {};
}

// Walks the tree below the root for FileTree::walk, which has cleared the
// leftovers of the walk before (implemented per platform, beside the walk).
// other is the tree of the folder to leave out, where it is at hand.
void walk_tree(FileTree::State& tree, WalkSink& sink, const FileId* leave_out, const FileId* pass_over,
               FileTree::State* other);

}  // namespace kelvane
