#include "sync/target_names.h"

#include <algorithm>
#include <utility>

#include "platform/fs_error.h"
#include "platform/name_case.h"
#include "sync/file_times.h"

namespace kelvane {

namespace {

// The same entry: one identity, or where a volume numbers each spelling of
// a name apart (FUSE file systems served by path), the same stamp.
bool same_entry(const FileStamp& a, const FileStamp& b) { return a.may_be_same_file(b); }

// The folder above a path outside the tree (the root's), or empty at the
// top: "t" gives ".", "/a" gives "/".
Path folder_above(const Path& path) {
  Path trimmed = path;
  while (trimmed.size() > 1 && is_path_separator(trimmed.back())) trimmed.pop_back();
  if (trimmed.empty() || trimmed == Path(1, PathChar('.')) || (trimmed.size() == 1 && is_path_separator(trimmed[0])))
    return Path();
  PathView above = parent_path(trimmed);
  if (above.empty()) return Path(1, PathChar('.'));
  Path out(above);
  if (has_drive_letters && out.size() == 2 && out[1] == PathChar(':')) out += preferred_separator;
  return out;
}

}  // namespace

bool TargetFolding::folds(PathView folder) {
  const Path key(folder);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  // The folder, else the nearest folder above it on the same volume that
  // can be asked. A folder not there yet would be made on its parent's.
  Path at(folder);
  std::optional<bool> told;
  while (!(told = ask(root_, at))) {
    if (at.empty()) break;
    const Path parent(parent_path(at));
    Result<FileStamp> self = ops_.file_stamp(root_, at);
    if (self) {
      Result<FileStamp> above = ops_.file_stamp(root_, parent);
      if (!above || above.value().id.volume != self.value().id.volume) break;
    }
    at = parent;
  }
  if (!told && at.empty()) told = ask_above_root();
  // Where nothing could be asked (a fresh volume, a rehearsal of a first
  // run), the platform's usual way answers, and the folder is asked again
  // next time: by then the run may have put names in it.
  if (!told) return names_fold_case_by_default;
  cache_.emplace(key, *told);
  return *told;
}

std::optional<bool> TargetFolding::ask(const Path& root, PathView relative) {
  Result<std::vector<Path>> listed = ops_.folder_names(root, relative);
  if (!listed) return std::nullopt;
  std::vector<Path> names = std::move(listed.value());
  std::sort(names.begin(), names.end());
  const auto is_listed = [&](const Path& name) { return std::binary_search(names.begin(), names.end(), name); };
  int asked = 0;
  for (const Path& name : names) {
    if (asked == 4) break;
    // A spelling the folder lists is another entry's name, never an answer.
    Path variant = case_variant(name);
    if (!variant.empty() && is_listed(variant)) variant = case_variant(name, variant);
    if (variant.empty() || is_listed(variant)) continue;
    ++asked;
    Result<FileStamp> found = ops_.file_stamp(root, join_path(relative, variant));
    if (!found) {
      if (is_absent(found.error())) return false;
      continue;
    }
    Result<FileStamp> self = ops_.file_stamp(root, join_path(relative, name));
    if (self && same_entry(self.value(), found.value())) return true;
  }
  return std::nullopt;
}

bool TargetFolding::lists_as_given(PathView folder) {
  const Path key(folder);
  if (auto it = as_given_.find(key); it != as_given_.end()) return it->second;
  Result<std::vector<Path>> listed = ops_.folder_names(root_, folder);
  bool capital = false, small = false;
  if (listed) {
    for (const Path& name : listed.value()) {
      char32_t c;
      for (std::size_t pos = 0; pos < name.size() && !(capital && small);) {
        if (!next_name_code_point(name, pos, c)) continue;
        if (name_upper(c) != c) small = true;
        else if (other_case(c) != c) capital = true;
      }
    }
  }
  const bool as_given = !listed || (capital && small);
  as_given_.emplace(key, as_given);
  return as_given;
}

// The root by the folders above it, as long as they lie on its volume.
std::optional<bool> TargetFolding::ask_above_root() {
  Result<FileStamp> root = ops_.file_stamp(root_, Path());
  Path above = folder_above(root_);
  if (!root) {
    // Not there yet: it would be made in the folder above it.
    if (above.empty()) return std::nullopt;
    if (std::optional<bool> told = ask(above, Path())) return told;
    root = ops_.file_stamp(above, Path());
    if (!root) return std::nullopt;
    above = folder_above(above);
  }
  for (; !above.empty(); above = folder_above(above)) {
    Result<FileStamp> here = ops_.file_stamp(above, Path());
    if (!here || here.value().id.volume != root.value().id.volume) break;
    if (std::optional<bool> told = ask(above, Path())) return told;
  }
  return std::nullopt;
}

bool reached_through_short_name(FileOps& ops, const Path& target_root, PathView relative) {
  const std::vector<PathView> parts = components_of(relative);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!may_be_short_name(parts[i])) continue;
    Result<Path> held = ops.held_name(target_root, joined_components(parts, i + 1));
    if (held && fold_name(held.value()) != fold_name(parts[i])) return true;
  }
  return false;
}

bool one_name_in_target(PathView a, PathView b, TargetFolding& folding) {
  const std::vector<PathView> first = components_of(a), second = components_of(b);
  if (first.size() != second.size()) return false;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (first[i] == second[i]) continue;
    if (fold_name(first[i]) != fold_name(second[i]) || !folding.folds(joined_components(first, i))) return false;
  }
  return true;
}

namespace {

// The paths only the source lists, and how a look-up of each in the target
// answered, from one walk of the two sorted lists.
struct Presence {
  std::vector<std::size_t> only_source;
  std::vector<std::pair<std::size_t, FileStamp>> found;  // a regular file answers to the source's spelling
  std::vector<std::size_t> unlisted;                     // something else answers that is no folder
  std::vector<bool> only_target;                         // by target index
};

Presence look_up_source_only(FileOps& ops, const Path& target_root, const FileList& source, const FileList& target) {
  Presence presence;
  presence.only_target.assign(target.size(), false);
  for (std::size_t s = 0, t = 0; s < source.size() || t < target.size();) {
    const int order = s == source.size() ? 1 : t == target.size() ? -1 : compare_entries(source, s, target, t);
    if (order < 0) {
      presence.only_source.push_back(s);
      // Costs one look per such path, and only where the target holds files.
      if (!target.empty()) {
        Result<FileStamp> there = ops.file_stamp(target_root, source[s]);
        if (there && there.value().regular) presence.found.emplace_back(s, there.value());
        else if (there && !there.value().folder) presence.unlisted.push_back(s);
      }
      ++s;
    } else if (order > 0) {
      presence.only_target[t++] = true;
    } else {
      ++s;
      ++t;
    }
  }
  return presence;
}

// Groups of paths only the source lists that fold alike (fold_path), each
// in the source's order. By hash first, which costs no memory per path: a
// first copy meets every path here.
std::vector<std::vector<std::size_t>> group_twins(const FileList& source, const std::vector<std::size_t>& only_source) {
  std::vector<std::vector<std::size_t>> groups;
  if (only_source.size() < 2) return groups;
  std::vector<std::pair<std::uint64_t, std::size_t>> hashed;
  hashed.reserve(only_source.size());
  for (std::size_t s : only_source) hashed.emplace_back(source.folded_hash(s), s);
  std::sort(hashed.begin(), hashed.end());
  for (std::size_t i = 0, end; i < hashed.size(); i = end) {
    for (end = i + 1; end < hashed.size() && hashed[end].first == hashed[i].first;) ++end;
    if (end - i < 2) continue;
    std::map<Path, std::vector<std::size_t>> by_folding;
    for (std::size_t k = i; k < end; ++k) by_folding[fold_path(source[hashed[k].second])].push_back(hashed[k].second);
    for (auto& [key, members] : by_folding) {
      if (members.size() < 2) continue;
      std::sort(members.begin(), members.end());
      groups.push_back(std::move(members));
    }
  }
  return groups;
}

// The listed target path that is one name with source_path by the table
// and the folders' folding, among those that hash alike.
std::optional<std::size_t> listed_by_folding(const Path& source_path, const std::map<Path, std::vector<std::size_t>>& listed,
                                             const FileList& target, TargetFolding& folding) {
  auto it = listed.find(fold_path(source_path));
  if (it == listed.end()) return std::nullopt;
  for (std::size_t t : it->second)
    if (one_name_in_target(target[t], source_path, folding)) return t;
  return std::nullopt;
}

// The paths only the target lists, in the folder where the source's
// spelling was found, that may be the very entry found: the volume folds
// letters there that the table keeps apart. One is the match; where the
// volume numbers spellings apart and several share the stamp, none is.
std::vector<std::size_t> listed_by_identity(FileOps& ops, const Path& target_root, const Path& source_path,
                                            const FileStamp& found, const FileList& target,
                                            const std::vector<bool>& only_target, TargetFolding& folding) {
  const PathView folder = parent_path(source_path);
  std::optional<Result<FileStamp>> folder_found;  // the folder the source's spelling reaches, asked once
  std::vector<std::size_t> candidates;
  for (std::size_t t = 0; t < target.size(); ++t) {
    if (!only_target[t]) continue;
    const Path target_path = target[t];
    if (components_of(target_path).size() != components_of(source_path).size()) continue;
    // In the same folder by the table, or in the folder that the source's
    // spelling of it reaches.
    if (!one_name_in_target(parent_path(target_path), folder, folding)) {
      if (!folder_found) folder_found = ops.file_stamp(target_root, folder);
      if (!*folder_found || folder.empty()) continue;
      Result<FileStamp> target_folder = ops.file_stamp(target_root, parent_path(target_path));
      if (!target_folder || !same_entry(target_folder.value(), folder_found->value())) continue;
    }
    Result<FileStamp> stamp = ops.file_stamp(target_root, target_path);
    if (stamp && same_entry(stamp.value(), found)) candidates.push_back(t);
  }
  return candidates;
}

// The paths both trees list, by their folder folded (fold_path), made at
// first need.
class BothListed {
 public:
  BothListed(const FileList& target, const std::vector<bool>& only_target) : target_(target), only_(only_target) {}
  const std::vector<std::size_t>& in(const Path& folder) {
    if (!built_) {
      built_ = true;
      for (std::size_t t = 0; t < target_.size(); ++t)
        if (!only_[t]) by_folder_[fold_path(parent_path(target_[t]))].push_back(t);
    }
    auto it = by_folder_.find(fold_path(folder));
    return it == by_folder_.end() ? none_ : it->second;
  }

 private:
  const FileList& target_;
  const std::vector<bool>& only_;
  bool built_ = false;
  std::map<Path, std::vector<std::size_t>> by_folder_;
  const std::vector<std::size_t> none_;
};

// The paths both trees list in the folder of source_path whose file is the
// one found.
std::vector<std::size_t> both_listed_alike(FileOps& ops, const Path& target_root, const Path& source_path,
                                           const FileStamp& found, const FileList& target, BothListed& by_folder,
                                           TargetFolding& folding) {
  const PathView folder = parent_path(source_path);
  std::vector<std::size_t> same;
  for (std::size_t t : by_folder.in(Path(folder))) {
    const Path target_path = target[t];
    if (!one_name_in_target(parent_path(target_path), folder, folding)) continue;
    Result<FileStamp> stamp = ops.file_stamp(target_root, target_path);
    if (stamp && same_entry(stamp.value(), found)) same.push_back(t);
  }
  return same;
}

// A found path whose name the target lists under a spelling the table keeps
// apart from it (the volume folds more letters) claims the path both trees
// list there, if any: whose copy it is, is for settle_shared_copies.
void claim_held_paths(const FileList& target, const Presence& presence, TargetFolding& folding,
                      const std::vector<std::pair<std::size_t, Path>>& held, NameMatches& matches,
                      std::vector<std::pair<std::size_t, std::size_t>>& claims) {
  if (held.empty()) return;
  std::vector<std::uint64_t> wanted;
  for (const auto& [s, path] : held) wanted.push_back(fold_hash(path));
  std::sort(wanted.begin(), wanted.end());
  std::map<Path, std::vector<std::size_t>> listed;
  for (std::size_t t = 0; t < target.size(); ++t)
    if (!presence.only_target[t] && std::binary_search(wanted.begin(), wanted.end(), target.folded_hash(t)))
      listed[fold_path(target[t])].push_back(t);
  for (const auto& [s, path] : held) {
    if (std::optional<std::size_t> t = listed_by_folding(path, listed, target, folding)) {
      matches.listed_as[s] = *t;
      claims.emplace_back(*t, s);
    }
  }
}

// For each path whose spelling the target found: the listed path it is, or
// whether the target holds it unlisted or takes the name for another.
// Gives claims each found path paired with a listed one: (target index,
// source index).
void pair_found_paths(FileOps& ops, const Path& target_root, const FileList& source, const FileList& target,
                      const Presence& presence, TargetFolding& folding, NameMatches& matches,
                      std::vector<std::pair<std::size_t, std::size_t>>& claims) {
  // The listed paths that fold like a found one, found by hash in one pass.
  std::vector<std::uint64_t> wanted_hashes;
  for (const auto& [s, stamp] : presence.found) wanted_hashes.push_back(source.folded_hash(s));
  std::sort(wanted_hashes.begin(), wanted_hashes.end());
  std::map<Path, std::vector<std::size_t>> listed;
  for (std::size_t t = 0; t < target.size(); ++t)
    if (std::binary_search(wanted_hashes.begin(), wanted_hashes.end(), target.folded_hash(t)))
      listed[fold_path(target[t])].push_back(t);

  std::vector<std::pair<std::size_t, Path>> held_otherwise;  // (source index, the path as the folder lists it)
  BothListed by_folder(target, presence.only_target);
  for (const auto& [s, stamp] : presence.found) {
    const Path source_path = source[s];
    if (reached_through_short_name(ops, target_root, source_path)) {
      matches.in_target[s] = InTarget::taken;
      continue;
    }
    std::optional<std::size_t> match = listed_by_folding(source_path, listed, target, folding);
    if (!match) {
      const std::vector<std::size_t> candidates =
          listed_by_identity(ops, target_root, source_path, stamp, target, presence.only_target, folding);
      if (candidates.size() == 1) match = candidates.front();
      if (candidates.size() > 1) {
        // Which of them it is cannot be told: none is deleted, and the name
        // is refused until it can.
        for (std::size_t t : candidates) matches.kept_for_source[t] = true;
        matches.in_target[s] = InTarget::taken;
        continue;
      }
    }
    if (match) {
      // A path both trees list, or one another source path is given already,
      // keeps its own file: this name is taken.
      const bool taken = !presence.only_target[*match] || matches.kept_for_source[*match];
      matches.in_target[s] = taken ? InTarget::taken : InTarget::spelled_otherwise;
      matches.listed_as[s] = *match;
      matches.kept_for_source[*match] = true;
      claims.emplace_back(*match, s);
      continue;
    }
    // No listed file is this one: one made since the scan or hidden from it
    // (an unreadable folder, the rules), where the folder holds it by this
    // very spelling; else the target takes the name for another file.
    PathView unused, leaf;
    split_leaf(source_path, unused, leaf);
    Result<Path> held = ops.held_name(target_root, source_path);
    const bool other = held && held.value() != leaf;
    matches.in_target[s] = other ? InTarget::taken : InTarget::unlisted;
    if (other) {
      held_otherwise.emplace_back(s, join_path(parent_path(source_path), held.value()));
      continue;
    }
    // The look-up may give the name as asked where the system folds less
    // than the volume (Wine on an exFAT share, final sigma): the found file
    // may still be a path's both trees list beside it.
    std::vector<std::size_t> same = both_listed_alike(ops, target_root, source_path, stamp, target, by_folder, folding);
    if (same.empty()) continue;
    matches.in_target[s] = InTarget::taken;
    if (same.size() > 1) continue;
    matches.listed_as[s] = same.front();
    claims.emplace_back(same.front(), s);
  }
  claim_held_paths(target, presence, folding, held_otherwise, matches, claims);
}

// The index in the sorted source list of a path both trees list, by its
// index in the target's.
std::size_t source_index_of(const FileList& source, const FileList& target, std::size_t t) {
  std::size_t low = 0, high = source.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (compare_entries(source, mid, target, t) < 0) low = mid + 1;
    else high = mid;
  }
  return low;
}

// Where several source paths reach one listed target file (its own path
// among them, if both trees list it) in a folder whose listing cannot tell
// which spelling the file was given: the one whose size and time the file
// has holds it (it is that path's copy, wherever the listing puts it);
// where none or several have them, the file is none's to write. The names
// of the others are taken, never written through; the file is kept.
void settle_shared_copies(FileOps& ops, const Path& source_root, const Path& target_root, const FileList& source,
                          const FileList& target, const Presence& presence, TargetFolding& folding,
                          std::vector<std::pair<std::size_t, std::size_t>>& claims, NameMatches& matches) {
  std::sort(claims.begin(), claims.end());
  for (std::size_t i = 0, end; i < claims.size(); i = end) {
    const std::size_t t = claims[i].first;
    for (end = i + 1; end < claims.size() && claims[end].first == t;) ++end;
    std::vector<std::size_t> members;
    for (std::size_t k = i; k < end; ++k) members.push_back(claims[k].second);
    const bool listed_in_both = !presence.only_target[t];
    if (listed_in_both) members.push_back(source_index_of(source, target, t));
    if (members.size() < 2) continue;
    const Path target_path = target[t];
    if (folding.lists_as_given(parent_path(target_path))) continue;
    Result<FileStamp> copy = ops.file_stamp(target_root, target_path);
    std::size_t holder = NameMatches::no_twin;
    if (copy) {
      const TimeGrain grain = ops.time_grain_at(target_root, target_path);
      int alike = 0;
      for (std::size_t s : members) {
        Result<FileStamp> original = ops.file_stamp(source_root, source[s]);
        if (!original || original.value().size != copy.value().size ||
            !kept_alike(original.value().modified, copy.value().modified, grain))
          continue;
        ++alike;
        holder = s;
      }
      if (alike != 1) holder = NameMatches::no_twin;
    }
    for (std::size_t s : members) {
      const bool holds = holder == s;
      if (listed_in_both && s == members.back()) {
        if (!holds) matches.in_target[s] = InTarget::taken;
        continue;
      }
      matches.in_target[s] = holds ? InTarget::spelled_otherwise : InTarget::taken;
      matches.listed_as[s] = t;
    }
    matches.kept_for_source[t] = true;
  }
}

// The first of each group of twins takes the name, unless a later one
// holds a file in the target already.
void mark_twins(const std::vector<std::vector<std::size_t>>& groups, NameMatches& matches) {
  for (const std::vector<std::size_t>& members : groups) {
    std::size_t holder = members.front();
    for (std::size_t s : members)
      if (matches.in_target[s] == InTarget::unlisted || matches.in_target[s] == InTarget::spelled_otherwise) {
        holder = s;
        break;
      }
    for (std::size_t s : members)
      if (s != holder) matches.twin_of[s] = holder;
  }
}

}  // namespace

NameMatches match_names(FileOps& ops, const Path& source_root, const Path& target_root, const Strategy& strategy,
                        const FileList& source, const FileList& target, TargetFolding& folding) {
  NameMatches matches;
  if (source.empty()) return matches;
  if (!strategy.add && !strategy.delete_ && !strategy.update && !strategy.replace) return matches;

  const Presence presence = look_up_source_only(ops, target_root, source, target);
  // Twins matter only where paths are to be added.
  const std::vector<std::vector<std::size_t>> twins =
      strategy.add ? group_twins(source, presence.only_source) : std::vector<std::vector<std::size_t>>();
  if (presence.found.empty() && presence.unlisted.empty() && twins.empty()) return matches;

  matches.in_target.assign(source.size(), InTarget::absent);
  matches.listed_as.assign(source.size(), 0);
  matches.kept_for_source.assign(target.size(), false);
  matches.twin_of.assign(source.size(), NameMatches::no_twin);
  for (std::size_t s : presence.unlisted) matches.in_target[s] = InTarget::unlisted;
  std::vector<std::pair<std::size_t, std::size_t>> claims;
  pair_found_paths(ops, target_root, source, target, presence, folding, matches, claims);
  settle_shared_copies(ops, source_root, target_root, source, target, presence, folding, claims, matches);
  mark_twins(twins, matches);
  return matches;
}

}  // namespace kelvane
