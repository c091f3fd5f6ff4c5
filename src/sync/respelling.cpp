#include "sync/respelling.h"

#include <algorithm>
#include <utility>

#include "platform/temp_name.h"

namespace kelvane {

namespace {

// Calls visit(key, name) for each folder above the listed files, the
// shallower first: key is the folder's path folded, name its own name as
// this list spells it. A folder is visited once for each run of files in it
// or below it, less where the run before went through it too.
template <typename Visit>
void for_each_folder(const FileList& list, Visit visit) {
  std::vector<Path> names, keys;  // the folders of the run before, and their keys
  std::vector<PathView> parts;
  list.for_each_folder([&](PathView folder) {
    (void)split_components(folder, parts);
    std::size_t shared = 0;
    while (shared < parts.size() && shared < names.size() && names[shared] == parts[shared]) ++shared;
    names.resize(shared);
    keys.resize(shared);
    for (std::size_t depth = shared; depth < parts.size(); ++depth) {
      Path key = depth == 0 ? Path() : keys[depth - 1] + preferred_separator;
      key += fold_name(parts[depth]);
      names.emplace_back(parts[depth]);
      keys.push_back(key);
      visit(std::move(key), parts[depth]);
    }
  });
}

}  // namespace

Respelling::Folders Respelling::folders(PathView source_path) { return folders_of(components_of(source_path), nullptr); }

Respelling::File Respelling::file(PathView source_path, PathView target_path) {
  File result;
  const std::vector<PathView> wanted = components_of(source_path);
  const std::vector<PathView> held = components_of(target_path);
  result.folders = folders_of(wanted, &held);
  if (!result.folders.folder) return result;
  const Path& folder = *result.folders.folder;
  Path now(held.back());
  if (now != wanted.back()) {
    Result<Path> done = respell(folder, now, wanted.back());
    if (!done) {
      result.failed = RespellFailure{join_path(folder, wanted.back()), done.error()};
      return result;
    }
    now = std::move(done.value());
  }
  result.path = join_path(folder, now);
  return result;
}

Result<Path> Respelling::respell(const Path& folder, PathView now, PathView wanted) {
  if (keeps_own_spelling_) return Path(now);
  Result<Path> listed = ops_.rename_entry(root_, join_path(folder, now), wanted);
  if (listed && listed.value() != wanted) keeps_own_spelling_ = true;
  return listed;
}

Respelling::Folders Respelling::folders_of(const std::vector<PathView>& wanted, const std::vector<PathView>* held) {
  if (wanted.size() < 2) return {Path(), std::nullopt};
  if (!folders_built_) {
    folders_built_ = true;
    for_each_folder(target_, [&](Path key, PathView name) {
      folders_.try_emplace(std::move(key), TargetFolder{Path(name), true});
    });
  }
  Path current;
  std::size_t i = 0;
  for (; i + 1 < wanted.size(); ++i) {
    const Path key = fold_path(joined_components(wanted, i + 1));
    auto it = folders_.find(key);
    // A target folder that the table keeps apart from the source's
    // spelling, where the volume took the two for one: the pair was found
    // by its entries' identity, so the folders on the target path's way
    // are the source's.
    const bool by_identity = it == folders_.end() && held && held->size() == wanted.size() && (*held)[i] != wanted[i];
    if (by_identity) it = folders_.find(fold_path(joined_components(*held, i + 1)));
    if (it == folders_.end()) break;  // not in the target yet: made as the source spells it
    TargetFolder& folder = it->second;
    if (!folder.ok) return {std::nullopt, std::nullopt};
    const Path& spelling = chosen_spelling(key, wanted[i]);
    if (folder.spelling != spelling) {
      // Where the target tells the two apart, the source's is another folder.
      if (!by_identity && !folding_.folds(current)) break;
      Result<Path> done = respell(current, folder.spelling, spelling);
      if (!done) {
        folder.ok = false;
        return {std::nullopt, RespellFailure{join_path(current, spelling), done.error()}};
      }
      folder.spelling = std::move(done.value());
    }
    current = join_path(current, folder.spelling);
  }
  for (; i + 1 < wanted.size(); ++i) current = join_path(current, wanted[i]);
  return {std::move(current), std::nullopt};
}

// The spelling that the target folder of this folding takes: that of the
// first source path in it.
const Path& Respelling::chosen_spelling(const Path& key, PathView fallback) {
  if (!spellings_built_) {
    spellings_built_ = true;
    for_each_folder(source_, [&](Path folded, PathView name) { spellings_.try_emplace(std::move(folded), name); });
  }
  auto it = spellings_.find(key);
  if (it == spellings_.end()) it = spellings_.emplace(key, Path(fallback)).first;
  return it->second;
}

namespace {

// The name, directly in the target folder at folder, of the first source
// path whose entry there (a file, or a folder on its way) is of that kind
// and whose name stands for key.
std::optional<Path> source_name_in(const FileList& source, PathView folder, std::uint64_t key, bool is_folder) {
  const Path folded = fold_path(folder);
  const std::size_t depth = components_of(folder).size();
  for (std::size_t s = 0; s < source.size(); ++s) {
    const Path path = source[s];
    const std::vector<PathView> parts = components_of(path);
    if (parts.size() <= depth || (parts.size() == depth + 1) == is_folder) continue;
    if (name_key(parts[depth]) != key || fold_path(joined_components(parts, depth)) != folded) continue;
    return Path(parts[depth]);
  }
  return std::nullopt;
}

// path after the renames, each in turn: the part from (the whole path, or
// a folder on its way) put as to.
Path moved(Path path, const std::vector<std::pair<Path, Path>>& renamed) {
  for (const auto& [from, to] : renamed) {
    if (path == from) path = to;
    else if (lies_in(path, from)) path = join_path(to, PathView(path).substr(from.size() + 1));
  }
  return path;
}

}  // namespace

void finish_halfway_renames(FileOps& ops, const Path& target_root, const FileList& source, FileList& target) {
  if (target.halfway().empty()) return;
  std::vector<std::pair<Path, Path>> renamed;  // (the halfway path, the path given), in turn
  // A folder before what lies in it.
  std::vector<Path> halfway = target.halfway();
  std::sort(halfway.begin(), halfway.end(), [](const Path& a, const Path& b) { return compare_paths(a, b) < 0; });
  for (const Path& noted : halfway) {
    const Path path = moved(noted, renamed);
    PathView folder, name;
    split_leaf(path, folder, name);
    Result<FileStamp> stamp = ops.file_stamp(target_root, path);
    if (!stamp || (!stamp.value().folder && !stamp.value().regular)) continue;
    const std::optional<std::uint64_t> key = halfway_key(name, stamp.value().folder);
    if (!key) continue;
    const std::optional<Path> wanted = source_name_in(source, folder, *key, stamp.value().folder);
    if (!wanted) continue;
    Result<Path> done = ops.rename_entry(target_root, path, *wanted);
    if (done) renamed.emplace_back(path, join_path(folder, done.value()));
  }
  if (renamed.empty()) return;
  target.move_paths([&](const Path& path) { return moved(path, renamed); });
  sort_files(target);
}

}  // namespace kelvane
