// The renames that give the target's copy of a file, and the folders on its
// way, the source's spelling where the target takes both spellings for one
// name (letter case).
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "platform/fs_error.h"
#include "platform/native_path.h"
#include "sync/file_list.h"
#include "sync/file_ops.h"
#include "sync/target_names.h"

namespace kelvane {

// A rename the target refused: the path it was to give, below the target
// root, and why.
struct RespellFailure {
  Path path;
  FsError error;
};

// Renames in place in the target, for a job's sorted lists. The target's
// folders are taken from its list the first time they are needed, then
// kept as renamed. A folder spelled otherwise by several source paths takes
// the spelling of the first in the source's order; a folder whose rename
// failed is left as it is, and so is every path through it. A rename counts
// only where the volume then lists the new spelling: a volume that lists
// its own spelling whatever it is asked for (NTFS through lowntfs-3g with
// ignore_case, which lists every name in lower case) is told apart by its
// first rename, and from then on its names are left as they are.
class Respelling {
 public:
  Respelling(FileOps& ops, const Path& target_root, const FileList& source, const FileList& target,
             TargetFolding& folding)
      : ops_(ops), root_(target_root), source_(source), target_(target), folding_(folding) {}

  struct Folders {
    // The target's spelling of the path's folder afterwards: the source's
    // where the target holds no such folder yet, or tells the spellings
    // apart. None when a rename of one of them failed, now or before.
    std::optional<Path> folder;
    // The rename that failed now: each folder's failure comes once.
    std::optional<RespellFailure> failed;
  };
  // Gives the target's folders on the way to the source path the source's
  // spelling, where the target holds them spelled otherwise in a folder that
  // takes both for one.
  Folders folders(PathView source_path);

  struct File {
    Folders folders;                       // those on its way
    std::optional<Path> path;              // where the target's file is now; none where a rename failed
    std::optional<RespellFailure> failed;  // the file's own rename, refused
  };
  // Gives the target's file at target_path, one name with source_path in
  // the target, the source's spelling, its folders first.
  File file(PathView source_path, PathView target_path);

 private:
  // held: the target path's components where the file is known, which may
  // be spelled otherwise than the table folds.
  Folders folders_of(const std::vector<PathView>& wanted, const std::vector<PathView>* held);
  const Path& chosen_spelling(const Path& key, PathView fallback);
  // Renames the entry at folder/now to wanted; the spelling the target
  // lists it by afterwards, or the failure.
  Result<Path> respell(const Path& folder, PathView now, PathView wanted);

  FileOps& ops_;
  const Path& root_;
  const FileList& source_;
  const FileList& target_;
  TargetFolding& folding_;
  // The target's folders by folding, as listed and as renamed since.
  struct TargetFolder {
    Path spelling;  // of its own name
    bool ok;        // false once its rename failed
  };
  std::map<Path, TargetFolder> folders_;
  bool folders_built_ = false;
  std::map<Path, Path> spellings_;  // see chosen_spelling
  bool spellings_built_ = false;
  bool keeps_own_spelling_ = false;  // the target listed a renamed entry as before
};

// Entries that an earlier run left halfway through a rename, killed between
// its two renames (see halfway_name): each takes the name it was on its way
// to, where the source still has a name of that folding in that folder
// (the first in the source's order), unless another entry answers to it;
// then target, sorted, lists the paths below it by that name. Any other
// such entry is left as it is, a file or folder of the target's like any
// other. Nothing is reported: the run that began the rename reported it.
void finish_halfway_renames(FileOps& ops, const Path& target_root, const FileList& source, FileList& target);

}  // namespace kelvane
