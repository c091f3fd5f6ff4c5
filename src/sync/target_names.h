// The target's own rules for names: which of its folders take two
// spellings of a name for one (letter case), and which paths only the
// source has name a file the target already holds, or a name the target
// takes for another file.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "jobs/strategy.h"
#include "platform/native_path.h"
#include "sync/file_list.h"
#include "sync/file_ops.h"

namespace kelvane {

// Which of the target's folders take names that differ only in letter case
// for one name, found out read-only and once per folder: a name the folder
// holds, looked up in another case, is found or not. Asked only where a
// question arises (a path only the source has that the target finds, or
// two source names one in the target's folding), so that a target that
// tells letter case apart is never asked.
class TargetFolding {
 public:
  TargetFolding(FileOps& ops, const Path& root, const FileList& listed) : ops_(ops), root_(root), listed_(listed) {}

  // Whether the target folder at relative (existing or not) takes two
  // spellings of a name there for one. sample is a name it holds, if known.
  bool folds(PathView folder, PathView sample = PathView()) {
    Path key = fold_path(folder);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    const bool answer = judge(folder, sample);
    cache_.emplace(std::move(key), answer);
    return answer;
  }

 private:
  // True or false where a look at a spelling of name in folder tells.
  std::optional<bool> try_name(PathView folder, PathView name);
  bool judge(PathView folder, PathView sample);

  FileOps& ops_;
  const Path& root_;
  const FileList& listed_;
  std::map<Path, bool> cache_;
};

// What the target's file system makes of the paths only the source has:
// which name the same file there, or a name the target takes for another.
struct Names {
  enum class Source : unsigned char {
    own,      // a name of its own in the target, or none yet
    in_both,  // names a file the target holds but did not list: one path with it
    paired,   // one name with a listed target path spelled otherwise (partner)
    refused,  // the target takes the name for another file: a twin's, or through a short name
  };
  std::vector<Source> source;          // by index in the sorted source list; empty when all are own
  std::vector<std::size_t> partner;    // by source index, for paired
  std::vector<bool> spelled_by_source;  // by index in the sorted target list: not to be deleted
  // By source index: another path only the source has, earlier in the
  // order, is spelled alike in the target's folding (its twin, where the
  // target folds letter case).
  std::vector<bool> later_twin;
};

// Matches the paths only the source has with the target's by the target's
// own rules: two paths are one name where each pair of their components is
// spelled alike, or alike in folding in a target folder that folds letter
// case. Never by sizes or times, never across folders.
Names match_names(FileOps& ops, const Path& target_root, const Strategy& strategy, const FileList& source,
                  const FileList& target, TargetFolding& folding);

}  // namespace kelvane
