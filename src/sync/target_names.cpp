#include "sync/target_names.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/fs_error.h"

namespace kelvane {

std::optional<bool> TargetFolding::try_name(PathView folder, PathView name) {
  const Path variant = case_variant(name);
  if (variant.empty()) return std::nullopt;
  Result<FileStamp> found = ops_.file_stamp(root_, join_path(folder, variant));
  if (found) return true;
  if (is_absent(found.error())) return false;
  return std::nullopt;
}

bool TargetFolding::judge(PathView folder, PathView sample) {
  if (!sample.empty())
    if (std::optional<bool> told = try_name(folder, sample)) return *told;
  // Names the target's list holds in this folder.
  const std::vector<PathView> wanted = components_of(folder);
  int tried = 0;
  for (std::size_t t = 0; t < listed_.size() && tried < 4; ++t) {
    const Path path = listed_[t];
    const std::vector<PathView> parts = components_of(path);
    if (parts.size() <= wanted.size() || !std::equal(wanted.begin(), wanted.end(), parts.begin())) continue;
    if (parts[wanted.size()] == sample) continue;
    ++tried;
    if (std::optional<bool> told = try_name(folder, parts[wanted.size()])) return *told;
  }
  if (!wanted.empty()) {
    // The folder's own name in its parent, on the same volume; a folder
    // not there yet is judged by the one it would be made in.
    const Path parent = joined_components(wanted, wanted.size() - 1);
    Result<FileStamp> self = ops_.file_stamp(root_, folder);
    if (!self) return folds(parent);
    Result<FileStamp> above = ops_.file_stamp(root_, parent);
    if (above && above.value().id.volume == self.value().id.volume)
      if (std::optional<bool> told = try_name(parent, wanted.back())) return *told;
    return names_fold_case_by_default;
  }
  // The root itself, by its own name in the folder above it, where that
  // lies on the same volume.
  Path root = root_;
  while (root.size() > 1 && is_path_separator(root.back())) root.pop_back();
  PathView above, name;
  split_leaf(root, above, name);
  Result<FileStamp> self = ops_.file_stamp(root, Path());
  Result<FileStamp> parent = ops_.file_stamp(above.empty() ? Path(1, PathChar('.')) : Path(above), Path());
  const Path variant = case_variant(name);
  if (self && parent && self.value().id.volume == parent.value().id.volume && !variant.empty()) {
    Result<FileStamp> found = ops_.file_stamp(join_path(above, variant), Path());
    if (found) return true;
    if (is_absent(found.error())) return false;
  }
  return names_fold_case_by_default;
}

Names match_names(FileOps& ops, const Path& target_root, const Strategy& strategy, const FileList& source,
                  const FileList& target, TargetFolding& folding) {
  Names result;
  if (source.empty()) return result;
  if (!strategy.add && !strategy.delete_ && !strategy.update && !strategy.replace) return result;

  std::vector<std::size_t> only_source;
  std::vector<std::size_t> hits;
  std::vector<std::size_t> unlisted;  // found there, but no regular file: one path with it
  std::vector<bool> target_only(target.size(), false);
  for (std::size_t s = 0, t = 0; s < source.size() || t < target.size();) {
    int order = s == source.size() ? 1 : t == target.size() ? -1 : compare_entries(source, s, target, t);
    if (order < 0) {
      only_source.push_back(s);
      // Costs one look per such path, and only where the target holds files.
      if (!target.empty()) {
        Result<FileStamp> there = ops.file_stamp(target_root, source[s]);
        if (there && there.value().regular) hits.push_back(s);
        else if (there && !there.value().folder) unlisted.push_back(s);
      }
      ++s;
    } else if (order > 0) {
      target_only[t++] = true;
    } else {
      ++s;
      ++t;
    }
  }
  // Twins among the paths only the source has: the names are folded only
  // where some are to be added.
  std::map<Path, std::vector<std::size_t>> twins;
  if (strategy.add && only_source.size() > 1) {
    // By hash first, which costs no memory per path: a first copy meets
    // every path here.
    std::vector<std::pair<std::uint64_t, std::size_t>> hashed;
    hashed.reserve(only_source.size());
    for (std::size_t s : only_source) hashed.emplace_back(source.folded_hash(s), s);
    std::sort(hashed.begin(), hashed.end());
    for (std::size_t i = 0, end; i < hashed.size(); i = end) {
      for (end = i + 1; end < hashed.size() && hashed[end].first == hashed[i].first;) ++end;
      if (end - i < 2) continue;
      std::map<Path, std::vector<std::size_t>> by_folding;
      for (std::size_t k = i; k < end; ++k) by_folding[fold_path(source[hashed[k].second])].push_back(hashed[k].second);
      for (auto& [key, members] : by_folding)
        if (members.size() > 1) twins.emplace(key, std::move(members));
    }
  }
  if (hits.empty() && unlisted.empty() && twins.empty()) return result;

  result.source.assign(source.size(), Names::Source::own);
  result.partner.assign(source.size(), 0);
  result.spelled_by_source.assign(target.size(), false);
  result.later_twin.assign(source.size(), false);
  for (std::size_t s : unlisted) result.source[s] = Names::Source::in_both;

  if (!hits.empty()) {
    // The listed paths that fold like a hit, found by hash in one pass.
    std::vector<std::uint64_t> wanted_hashes;
    for (std::size_t s : hits) wanted_hashes.push_back(source.folded_hash(s));
    std::sort(wanted_hashes.begin(), wanted_hashes.end());
    std::map<Path, std::vector<std::size_t>> listed;
    for (std::size_t t = 0; t < target.size(); ++t)
      if (std::binary_search(wanted_hashes.begin(), wanted_hashes.end(), target.folded_hash(t)))
        listed[fold_path(target[t])].push_back(t);
    for (std::size_t s : hits) {
      const Path source_path = source[s];
      const std::vector<PathView> wanted = components_of(source_path);
      std::optional<std::size_t> match;
      if (auto it = listed.find(fold_path(source_path)); it != listed.end()) {
        for (std::size_t t : it->second) {
          const Path target_path = target[t];
          const std::vector<PathView> parts = components_of(target_path);
          bool one = parts.size() == wanted.size();
          for (std::size_t i = 0; one && i < parts.size(); ++i)
            if (parts[i] != wanted[i]) one = folding.folds(joined_components(parts, i), parts[i]);
          if (one) {
            match = t;
            break;
          }
        }
      }
      if (match) {
        const bool taken = !target_only[*match] || result.spelled_by_source[*match];
        result.source[s] = taken ? Names::Source::refused : Names::Source::paired;
        result.partner[s] = *match;
        result.spelled_by_source[*match] = true;
        continue;
      }
      // No listed file is spelled alike: one made since the scan or hidden
      // from it, unless the target found another file by this name (an 8.3
      // short name).
      Result<Path> held = ops.held_name(target_root, source_path);
      const bool alias = held && fold_name(held.value()) != fold_name(wanted.back());
      result.source[s] = alias ? Names::Source::refused : Names::Source::in_both;
    }
  }

  for (const auto& [key, members] : twins) {
    // The first in the order takes the name, unless another already holds
    // a file there; each later one spelled alike in the target's folding is
    // refused.
    const Path first = source[members.front()];
    const std::vector<PathView> first_parts = components_of(first);
    std::optional<std::size_t> holder;
    for (std::size_t s : members)
      if (result.source[s] != Names::Source::own && result.source[s] != Names::Source::refused) {
        holder = s;
        break;
      }
    if (!holder) holder = members.front();
    for (std::size_t s : members) {
      if (s == *holder) continue;
      if (s > members.front()) result.later_twin[s] = true;
      if (result.source[s] != Names::Source::own) continue;
      const Path other = source[s];
      const std::vector<PathView> parts = components_of(other);
      bool one = true;
      for (std::size_t i = 0; one && i < parts.size(); ++i)
        if (parts[i] != first_parts[i]) one = folding.folds(joined_components(first_parts, i));
      if (one) result.source[s] = Names::Source::refused;
    }
  }
  return result;
}

}  // namespace kelvane
