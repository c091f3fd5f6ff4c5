#include "explain/folder_checks.h"

#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

#include "filter/filter.h"
#include "jobs/strategy.h"
#include "output/run_log.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "sync/name_limits.h"
#include "sync/pass_through_file_ops.h"
#include "sync/versions.h"

namespace kelvane {

Path absolute_folder(const Path& folder) {
  if (is_absolute_path(folder)) return folder;
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(folder), error);
  // If the absolute form cannot be found, the folder comes back as given, so a caller may still
  // get a relative path.
  return error ? folder : Path(full.native());
}

namespace {

// Folds only the letters A to Z, and only where paths have drive letters; other letters must match
// exactly.
bool same_name(PathView a, PathView b) {
  if (a.size() != b.size()) return false;
  // Windows folders are case-insensitive.
  const auto fold = [](PathChar c) { return has_drive_letters && c >= 'A' && c <= 'Z' ? PathChar(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace

// Compares whole components, not text: "docs/x/a.txt" is below "docs" and gives "x/a.txt", while
// "docs2/a.txt" is not below it. A folder is not below itself, since path must have more
// components than folder.
std::optional<std::string> path_below(const Path& path, const Path& folder) {
  std::vector<PathView> inner, outer;
  if (!split_components(path, inner) || !split_components(folder, outer) || inner.size() <= outer.size())
    return std::nullopt;
  for (std::size_t i = 0; i < outer.size(); ++i)
    if (!same_name(inner[i], outer[i])) return std::nullopt;
  std::string below;
  for (std::size_t i = outer.size(); i < inner.size(); ++i) {
    if (!below.empty()) below += '/';
    below += path_display(inner[i]);
  }
  return below;
}

namespace {

std::string shown(const Path& path) { return in_quotes(path_display(path)); }

// substr stops at the end of text, so a text shorter than start simply compares unequal.
bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// A relative path with the platform's own separators, as the scans give it.
Path native_relative(std::string_view text) {
  Path path = path_from_utf8(text);
  for (PathChar& c : path)
    if (is_path_separator(c)) c = preferred_separator;
  return path;
}

// What one listing found, and which of the paths asked about it holds.
struct TreeFacts {
  std::size_t files = 0;
  std::vector<ScanGap> gaps;
  std::vector<bool> holds;  // by the index of the path asked about
  // The files whose names FAT, exFAT and Windows cannot hold: how many, the
  // first one's character and name, and the first folders that hold them.
  std::size_t unholdable = 0;
  std::string unholdable_character;
  std::string unholdable_example;
  std::vector<Path> unholdable_folders;
  std::size_t unholdable_folder_count = 0;
};

// Keys that compare_paths ranks as equal share one map entry, so a listed file is matched to an
// asked path by the same rule as paths are ordered.
struct PathLess {
  bool operator()(const Path& a, const Path& b) const { return compare_paths(a, b) < 0; }
};

// Limits how many unreadable folders a warning names; with five gaps it names three and adds "and
// 2 more".
constexpr std::size_t gaps_named = 3;

// Reads through another FileOps and keeps what every listing found; it
// changes nothing itself (a rehearsal never asks it to).
class ScanRecorder final : public PassThroughFileOps {
 public:
  ScanRecorder(FileOps& inner, const std::vector<Path>& asked) : PassThroughFileOps(inner), asked_(asked) {
    for (std::size_t i = 0; i < asked.size(); ++i)
      if (!asked[i].empty()) asked_index_[asked[i]].push_back(i);
  }

  // Null until the root has been listed. The pointer survives listings of other roots because
  // std::map does not move its entries; listing the same root again overwrites the facts in place.
  const TreeFacts* facts(const Path& root) const {
    auto found = facts_.find(root);
    return found == facts_.end() ? nullptr : &found->second;
  }

  FileList list_files(const Path& root, const PathFilter& filter, const Path* leave_out,
                      PathView pass_over = {}) override {
    FileList files = inner().list_files(root, filter, leave_out, pass_over);
    TreeFacts& facts = facts_[root];
    facts.files = files.size();
    facts.gaps = files.gaps();
    facts.holds.assign(asked_.size(), false);
    // In the order of paths, whatever order the walk met them in.
    facts.unholdable = 0;
    std::set<Path, PathLess> folders;
    std::optional<Path> first;
    for (std::size_t i = 0; i < files.size(); ++i) {
      Path path = files[i];
      if (!unholdable_character(path)) continue;
      ++facts.unholdable;
      folders.emplace(parent_path(path));
      if (!first || compare_paths(path, *first) < 0) first = std::move(path);
    }
    facts.unholdable_folders.clear();
    facts.unholdable_folder_count = folders.size();
    for (const Path& folder : folders) {
      if (facts.unholdable_folders.size() == gaps_named) break;
      facts.unholdable_folders.push_back(folder);
    }
    if (first) {
      facts.unholdable_character = *unholdable_character(*first);
      facts.unholdable_example = path_display(*first);
    }
    if (!asked_index_.empty()) {
      for (std::size_t i = 0; i < files.size(); ++i) {
        auto found = asked_index_.find(files[i]);
        if (found == asked_index_.end()) continue;
        for (std::size_t index : found->second) facts.holds[index] = true;
      }
    }
    return files;
  }
 private:
  const std::vector<Path>& asked_;
  std::map<Path, std::vector<std::size_t>, PathLess> asked_index_;
  std::map<Path, TreeFacts> facts_;
};

// The rehearsal's console, shown to no one: it keeps the counter line and
// the lines on earlier versions only, so that a job of many files costs no
// more memory here than in the run.
class RehearsalConsole final : public Console {
 public:
  void write_out(std::string_view bytes) override { take(bytes, line_out_); }
  void write_err(std::string_view bytes) override { take(bytes, line_err_); }

  std::string stat;  // the counter line, without its line end
  std::vector<std::string> versions;  // the "# earlier versions ..." lines

 private:
  void take(std::string_view bytes, std::string& line) {
    for (std::size_t end; (end = bytes.find('\n')) != std::string_view::npos;) {
      line.append(bytes.substr(0, end));
      if (starts_with(line, "# stat: ")) stat = line;
      if (starts_with(line, "# earlier versions ")) versions.push_back(line);
      line.clear();
      bytes.remove_prefix(end + 1);
    }
    line.append(bytes);
  }

  std::string line_out_;
  std::string line_err_;
};

// What the rehearsal decided for each path asked about: the first action
// it took, or else the last word on it.
class AskedDecisions final : public DecisionSink {
 public:
  explicit AskedDecisions(const std::vector<Path>& asked) : decisions_(asked.size()) {
    for (std::size_t i = 0; i < asked.size(); ++i)
      if (!asked[i].empty()) index_[asked[i]].push_back(i);
  }

  void decided(PathView relative, const PathDecision& decision) override {
    if (index_.empty()) return;
    auto found = index_.find(relative);
    if (found == index_.end()) return;
    for (std::size_t i : found->second) {
      std::optional<PathDecision>& kept = decisions_[i];
      if (!kept || kept->action == PathAction::nothing) kept = decision;
    }
  }

  const std::optional<PathDecision>& at(std::size_t i) const { return decisions_[i]; }

 private:
  struct Less {
    using is_transparent = void;
    bool operator()(PathView a, PathView b) const { return compare_paths(a, b) < 0; }
  };
  std::map<Path, std::vector<std::size_t>, Less> index_;
  std::vector<std::optional<PathDecision>> decisions_;
};

// The folder above folder; empty above the top. "E:" alone would be the
// drive's current folder, so the drive's top is "E:\"; above a share's name
// ("\\server") there is nothing.
Path parent_folder(const Path& folder) {
  Path parent(parent_path(folder));
  if (has_drive_letters && parent.size() == 2 && parent[1] == ':') parent += preferred_separator;
  // An absolute folder whose parent is no longer absolute has passed its top. The empty result
  // ends the climb in check_target_disk.
  if (is_absolute_path(folder) && !is_absolute_path(parent)) return Path();
  return parent;
}

class FolderChecker {
 public:
  FolderChecker(ExplainedJob& job, FileOps& disk, const RunFiles& run_files, bool outcome)
      : job_(job), disk_(disk), run_files_(run_files), outcome_(outcome) {}

  void check() {
    check_relative();
    for (const PathVerdict& verdict : job_.verdicts)
      asked_.push_back(verdict.outside ? Path() : native_relative(verdict.below ? *verdict.below : verdict.path));
    ScanRecorder recorder(disk_, asked_);
    Expected<Filter, RuleError> filter = build_filter(job_.job.filter_rules);
    if (!filter) return;
    if (outcome_) {
      rehearse(recorder);
    } else {
      (void)recorder.list_files(job_.job.source, filter.value(), nullptr);
    }
    const TreeFacts* source = recorder.facts(job_.job.source);
    const bool source_read = source && !root_gap(*source);
    if (source) check_source(*source);
    if (source_read && job_.strategy.add) check_names(*source);
    if (source_read && job_.strategy.delete_ && !job_.strategy.dry_run) check_deletions(recorder, filter.value(), *source);
    check_target_disk();
    if (outcome_) tell_outcomes(source, recorder.facts(job_.job.target));
  }

 private:
  void add(Severity severity, std::string text) { job_.findings.push_back({severity, job_.line, std::move(text)}); }
  void warn(std::string text) { add(Severity::warning, std::move(text)); }

  // A source that holds nothing, or next to nothing, of what its backup
  // holds is most often a source that is not there: a disk not mounted, an
  // encrypted home folder not unlocked that shows two placeholder files. A
  // day's deletions never take a source down to a tenth of its files.
  void check_deletions(ScanRecorder& recorder, const Filter& filter, const TreeFacts& source) {
    const TreeFacts* target = recorder.facts(job_.job.target);
    if (!target) {
      (void)recorder.list_files(job_.job.target, filter, nullptr, path_from_utf8(versions_folder_name));
      target = recorder.facts(job_.job.target);
    }
    if (!target || target->files == 0) return;
    if (source.files == 0) {
      // The run deletes none of them, and reports an error.
      add(Severity::error, "the source holds no file the rules keep, while the target holds " +
                               std::to_string(target->files) +
                               ": kelvane deletes none of them and reports an error (is the source's disk mounted? "
                               "do the rules still match?)");
    } else if (target->files >= most_deleted_at_least && source.files * 10 <= target->files) {
      add(Severity::error, "the source holds " + std::to_string(source.files) + " files the rules keep, while the "
                           "target holds " + std::to_string(target->files) + ": this run would delete most of the "
                           "target (at least " + std::to_string(target->files - source.files) + " files); a source "
                           "with a tenth or less of its backup's files is most often not the real one (a disk not "
                           "mounted, a home folder not unlocked)");
    }
  }

  // Names that FAT, exFAT and Windows cannot hold fail every copy of them
  // (a Maildir's "...host:2,S" onto an exFAT stick): the volume of the
  // target's nearest folder that exists tells.
  void check_names(const TreeFacts& source) {
    if (source.unholdable == 0) return;
    if (!target_refuses_windows_names(disk_, absolute_folder(job_.job.target))) return;
    std::string text = std::to_string(source.unholdable) + (source.unholdable == 1 ? " file" : " files") +
                       " of the source " + (source.unholdable == 1 ? "has a name" : "have names") +
                       " the target's file system cannot hold (such as " + source.unholdable_character + " in " +
                       in_quotes(source.unholdable_example) + "), so a run fails on " +
                       (source.unholdable == 1 ? "it" : "each") + "; in ";
    for (std::size_t i = 0; i < source.unholdable_folders.size(); ++i) {
      if (i > 0) text += ", ";
      const Path& folder = source.unholdable_folders[i];
      text += folder.empty() ? std::string("the top") : in_quotes(path_display(folder));
    }
    if (source.unholdable_folder_count > gaps_named)
      text += ", and " + std::to_string(source.unholdable_folder_count - gaps_named) + " more folders";
    warn(std::move(text));
  }

  // Below this many files in the target, a source a tenth its size is no
  // sign of anything.
  static constexpr std::size_t most_deleted_at_least = 20;

  void check_relative() {
    const std::pair<const char*, const Path*> folders[] = {{"source", &job_.job.source}, {"target", &job_.job.target}};
    for (const auto& [name, folder] : folders) {
      if (folder->empty() || is_absolute_path(*folder)) continue;
      warn(std::string("the ") + name + " " + shown(*folder) +
           " is a relative path: kelvane takes it from the folder it is started in (from here " +
           shown(absolute_folder(*folder)) + "), and a scheduler may start it in another");
    }
  }

  // Finds the gap that stands for the whole tree: its folder is empty because gap folders are
  // relative to the root.
  static const ScanGap* root_gap(const TreeFacts& facts) {
    for (const ScanGap& gap : facts.gaps)
      if (gap.folder.empty()) return &gap;
    return nullptr;
  }

  void check_source(const TreeFacts& source) {
    // An unreadable source is an error and ends the check, since gaps further down mean nothing
    // then. Unreadable folders below a readable source only give a warning.
    if (const ScanGap* gap = root_gap(source)) {
      add(Severity::error, "the source " + shown(job_.job.source) +
                               (is_not_found(gap->error) ? " does not exist" : " cannot be read") +
                               ", so kelvane copies nothing from it: " + display(gap->error));
      return;
    }
    if (source.gaps.empty()) return;
    const std::size_t count = source.gaps.size();
    std::string text = count == 1 ? "a folder below the source cannot be read, so kelvane copies none of its files"
                                  : std::to_string(count) +
                                        " folders below the source cannot be read, so kelvane copies none of their files";
    if (job_.strategy.delete_) text += " and deletes nothing below " + std::string(count == 1 ? "it" : "them");
    text += ": ";
    for (std::size_t i = 0; i < count && i < gaps_named; ++i) {
      const ScanGap& gap = source.gaps[i];
      if (i > 0) text += ", ";
      text += shown(join_path(job_.job.source, gap.folder)) + " (" + display(gap.error) + ")";
    }
    if (count > gaps_named) text += ", and " + std::to_string(count - gaps_named) + " more";
    warn(std::move(text));
  }

  // A target whose disk is missing is still a folder path kelvane can
  // create: on the disk that holds the nearest folder that exists, often
  // the system's own. Only the fixed part of a dated target is looked at,
  // since its dated folders are new at every run anyway.
  void check_target_disk() {
    if (job_.fixed_target.empty()) return;
    const Path fixed = absolute_folder(job_.fixed_target);
    Path nearest = fixed;
    std::size_t missing = 0;
    std::optional<FileStamp> found;
    for (;;) {
      Result<FileStamp> stamp = disk_.file_stamp(nearest, Path());
      if (stamp) {
        // A file in the way makes every copy fail; that is no silent loss.
        if (!stamp.value().folder) return;
        found = stamp.value();
        break;
      }
      ++missing;
      Path parent = parent_folder(nearest);
      if (parent.empty() || parent == nearest) break;
      nearest = std::move(parent);
    }
    if (!found) {
      add(Severity::error, "the target's disk looks absent: no folder of " + shown(fixed) + " exists, not even its top");
      return;
    }
    if (missing >= 2) {
      add(Severity::error, "the target's disk looks absent: the nearest folder of " + shown(fixed) + " that exists is " +
           shown(nearest) + ", so kelvane would create " + in_quotes(path_below(fixed, nearest).value_or("")) +
           " in it, and the backup would land on the disk that holds it");
      return;
    }
    const Path parent = parent_folder(nearest);
    if (parent.empty() || parent == nearest) return;  // the top of a volume
    Result<FileStamp> above = disk_.file_stamp(parent, Path());
    if (!above || above.value().id.volume != found->id.volume) return;  // a disk is mounted there
    Result<bool> empty = disk_.folder_is_empty(nearest);
    if (!empty || !empty.value()) return;
    add(Severity::error, "the target's disk looks absent: " + shown(nearest) +
                             " is an empty folder with no disk mounted on it, so the backup would land on the disk "
                             "that holds " + shown(parent) + " (if the folder is new and empty on purpose, put a "
                             "file in it)");
  }

  // The job as "-dry-run" runs it, through the recorder, into no log, with
  // the engine telling what it decided for each path asked about.
  void rehearse(ScanRecorder& recorder) {
    RehearsalConsole console;
    decisions_.emplace(asked_);
    {
      RunLog log(console);
      Job rehearsed = job_.job;
      apply_dry_run_switch(rehearsed.strategy_options, true);
      (void)run_job(std::move(rehearsed), log, recorder, wall_clock_now, run_files_, local_now, &*decisions_);
    }
    constexpr std::string_view stat = "# stat: ", kept = "# earlier versions kept in ";
    for (const std::string& versions : console.versions) {
      const std::string_view line = versions;
      job_.rehearsed_versions.emplace_back(line.substr(2));
      if (starts_with(line, kept)) versions_folder_ = std::string(line.substr(kept.size(), line.rfind(": ") - kept.size()));
    }
    if (starts_with(console.stat, stat)) {
      std::string_view line = console.stat;
      line.remove_prefix(stat.size());
      job_.rehearsal = std::string(line.substr(0, line.find(", cost ")));
    }
  }

  void tell_outcomes(const TreeFacts* source, const TreeFacts* target) {
    for (std::size_t i = 0; i < job_.verdicts.size(); ++i) {
      PathVerdict& verdict = job_.verdicts[i];
      if (verdict.outside) continue;
      PathOutcome outcome;
      if (!verdict.accepted)
        outcome = {"nothing", verdict.rule ? "rule " + std::to_string(*verdict.rule + 1) + " ignores it" : "no rule keeps it"};
      else if (const std::optional<PathDecision>& decision = decisions_->at(i))
        outcome = worded(*decision);
      else
        outcome = {"nothing", unlisted(asked_[i], source, target)};
      const bool overwritten = outcome.action == "update" || outcome.action == "replace" || outcome.action == "delete";
      if (overwritten && !versions_folder_.empty())
        outcome.why += "; the old copy goes to " + path_display(join_path(path_from_utf8(versions_folder_), asked_[i]));
      if (job_.strategy.dry_run && outcome.action != "nothing" && outcome.action != "error")
        outcome.why += ", but the job is a dry run: nothing changes";
      verdict.outcome = std::move(outcome);
    }
  }

  // The engine's decision in words.
  static PathOutcome worded(const PathDecision& decision) {
    switch (decision.action) {
      case PathAction::add: return {"add", "only the source holds it"};
      case PathAction::update: return {"update", "both folders hold it, and the source's copy is newer"};
      case PathAction::replace:
        return {"replace", decision.reason == PathReason::times_unread
                               ? "both folders hold it, and their times could not be read"
                               : "both folders hold it, and the source's copy is not newer"};
      case PathAction::delete_: return {"delete", "only the target holds it"};
      case PathAction::error:
        return {"error", decision.reason == PathReason::not_tried ? "no copy is tried: " + decision.detail
                                                                  : decision.detail};
      case PathAction::nothing: break;
    }
    switch (decision.reason) {
      case PathReason::only_source: return {"nothing", "only the source holds it, and +add is off"};
      case PathReason::only_target: return {"nothing", "only the target holds it, and +delete is off"};
      case PathReason::source_newer:
        return {"nothing", "both folders hold it, the source's copy is newer, and +update is off"};
      case PathReason::source_not_newer:
        return {"nothing", "both folders hold it, the source's copy is not newer, and +replace is off"};
      case PathReason::no_overwrite: return {"nothing", "both folders hold it, and +update and +replace are off"};
      case PathReason::times_unread:
        return {"nothing", "both folders hold it, but their times could not be read, and kelvane then overwrites "
                           "only with +update and +replace both on"};
      case PathReason::source_folder_unread:
        return {"nothing", "only the target holds it, but its folder in the source could not be read, so kelvane "
                           "deletes nothing there"};
      case PathReason::source_empty:
        return {"nothing", "only the target holds it, but the source holds no file, so kelvane deletes nothing"};
      case PathReason::untold_mount:
        return {"nothing", "only the target holds it, but it lies on a network or FUSE mount that may show the "
                           "source, so kelvane deletes nothing there"};
      case PathReason::left_alone: return {"nothing", "it is " + decision.detail};
      case PathReason::failed:
      case PathReason::not_tried: break;
    }
    return {"nothing", decision.detail};
  }

  // Why a path the rules keep is in neither list: what stands at it in
  // either folder, or the folder on its way that could not be read.
  std::string unlisted(const Path& relative, const TreeFacts* source, const TreeFacts* target) {
    bool unreadable = false;
    const std::pair<const Path*, const TreeFacts*> trees[] = {{&job_.job.source, source}, {&job_.job.target, target}};
    for (const auto& [root, facts] : trees) {
      if (facts && withheld(*facts, relative)) {
        unreadable = true;
        continue;
      }
      Result<FileStamp> stamp = disk_.file_stamp(*root, relative);
      if (stamp) {
        if (stamp.value().link) return "a symbolic link: kelvane passes over links";
        if (stamp.value().folder) return "a folder: kelvane takes the files in it, each by its own path";
        if (!stamp.value().regular) return "not a regular file";
        continue;
      }
      const FsError& error = stamp.error();
      // A link on the way: the walk never enters it.
      if (error.kind == ErrorKind::FilesystemLoop ||
          (error.form == FsError::Form::Simple && error.kind == ErrorKind::NotADirectory))
        return "a symbolic link: kelvane passes over links";
      if (!is_absent(error)) unreadable = true;
    }
    return unreadable ? "inside a folder kelvane cannot read" : "neither folder holds it";
  }

  // True when the path lies in a folder of the listing that could not be read.
  static bool withheld(const TreeFacts& facts, const Path& relative) {
    for (const ScanGap& gap : facts.gaps)
      if (gap.folder.empty() || path_below(relative, gap.folder)) return true;
    return false;
  }

  ExplainedJob& job_;
  FileOps& disk_;
  const RunFiles& run_files_;
  const bool outcome_;
  // Each verdict's path below the job's folders, as the scans give it; empty
  // for a path outside them.
  std::vector<Path> asked_;
  std::optional<AskedDecisions> decisions_;  // made by the rehearsal
  std::string versions_folder_;  // where the rehearsal kept the old copies, as shown
};

}  // namespace

// Expects the verdicts to be filled in already, since outcomes are attached to them. The stopping
// job is left out too: with stops_at 2, only the jobs at index 0 and 1 are checked.
void check_folders(Explanation& explanation, FileOps& disk, const RunFiles& run_files, bool outcome) {
  for (std::size_t i = 0; i < explanation.jobs.size(); ++i) {
    if (explanation.stops_at && i >= *explanation.stops_at) break;
    FolderChecker(explanation.jobs[i], disk, run_files, outcome).check();
  }
}

}  // namespace kelvane
