// The target's own rules for names: which of its folders take two
// spellings of a name for one (letter case), and which paths only the
// source has name a file the target already holds, or a name the target
// takes for another file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "jobs/strategy.h"
#include "platform/native_path.h"
#include "sync/file_list.h"
#include "sync/file_ops.h"

namespace kelvane {

// Which of the target's folders take names that differ only in letter case
// for one name, found out read-only and once per folder. A folder is asked
// with a name it lists whose other spelling (case_variant) it does not
// list: the answer counts only when that spelling finds the same entry (by
// identity, or where the volume numbers spellings apart by its stamp), so
// that a sibling spelled otherwise never passes for the name itself. A
// folder that cannot be asked (empty, missing, names without letters) is
// judged by the nearest folder above it on the same volume that can, the
// target root's own folders above it included. Asked only where a question
// arises, so that a target that tells letter case apart is never asked.
class TargetFolding {
 public:
  TargetFolding(FileOps& ops, const Path& root) : ops_(ops), root_(root) {}

  // Whether the target folder at folder, below the root (existing or not),
  // takes two spellings of a name there for one.
  bool folds(PathView folder);

  // Whether the target folder at folder lists its names as they were given,
  // as its listing shows by holding capitals and small letters that fold
  // alike. A folder whose names are all in one case may list a spelling of
  // its own for every name (NTFS through lowntfs-3g -o ignore_case lists
  // them in lower case), which then tells nothing of the spelling a file
  // was given. A folder that cannot be listed counts as listing them as
  // given.
  bool lists_as_given(PathView folder);

 private:
  // True or false where the names of the folder at relative below root tell.
  std::optional<bool> ask(const Path& root, PathView relative);
  std::optional<bool> ask_above_root();

  FileOps& ops_;
  const Path& root_;
  std::map<Path, bool> cache_;  // by the folder's path as asked
  std::map<Path, bool> as_given_;  // by the folder's path as asked
};

// True when two paths below the target root name one entry by the target's
// rules: each pair of their components spelled alike, or alike in folding
// (fold_name) in a target folder that folds letter case.
bool one_name_in_target(PathView a, PathView b, TargetFolding& folding);

// True when relative, or a folder on its way, is one that the target
// reaches only through the short name of an entry named otherwise
// (Windows): that entry's, never the source's. Asks only about names that
// may be short.
bool reached_through_short_name(FileOps& ops, const Path& target_root, PathView relative);

// What the target holds for a path that only the source lists.
enum class InTarget : unsigned char {
  absent,             // nothing by this name yet: the path is added
  unlisted,           // a file by this very name that the scan did not list: compared as a path both hold
  spelled_otherwise,  // the file of a listed target path spelled otherwise (listed_as): respelled, then compared
  taken,              // a name the target takes for another file (a twin's, or through a short name): refused,
                      // also for a path both trees list where the target's file there is a twin's
};

// How the paths that only the source lists meet the target's names.
struct NameMatches {
  static constexpr std::size_t no_twin = SIZE_MAX;

  // By index in the sorted source list; empty when every such path is
  // absent from the target and has no twin. For a path both trees list,
  // taken or else unused.
  std::vector<InTarget> in_target;
  std::vector<std::size_t> listed_as;  // by source index, for spelled_otherwise: the target list's index
  // By index in the sorted target list: the file is a source path's under
  // another spelling, never to be deleted as the target's own.
  std::vector<bool> kept_for_source;
  // By source index: another path only the source lists that folds alike
  // and takes the name before it (its twin, where the target folds letter
  // case), or no_twin. Whether the target takes the two for one is asked
  // when the path is to be added.
  std::vector<std::size_t> twin_of;

  InTarget at(std::size_t s) const { return in_target.empty() ? InTarget::absent : in_target[s]; }
  std::size_t twin(std::size_t s) const { return twin_of.empty() ? no_twin : twin_of[s]; }
  bool kept(std::size_t t) const { return !kept_for_source.empty() && kept_for_source[t]; }
};

// Matches the paths only the source has with the target's by the target's
// own rules: by the look-up of the source's spelling in the target, paired
// with the listed path that folds alike in folding folders, or else with
// the listed file that is the same entry; never by sizes or times alone,
// never across folders. Where several source paths reach one target file
// in a folder whose listing cannot tell whose spelling the file was given
// (lists_as_given), the file is the one source path's whose size and time
// it has, or else none's: the others' names are taken.
NameMatches match_names(FileOps& ops, const Path& source_root, const Path& target_root, const Strategy& strategy,
                        const FileList& source, const FileList& target, TargetFolding& folding);

}  // namespace kelvane
