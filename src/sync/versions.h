// Earlier versions: with "+versions" a job keeps the old copy of every file
// it overwrites or deletes, moved within the target's volume to
// {target}/kelvane-versions/{run}/{path}, one run folder per run of the job,
// named after the job's start in local time. With "+versions:N" the run
// folders older than N days go at the end of a job that counted no error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "output/run_log.h"
#include "platform/clock.h"
#include "platform/native_path.h"
#include "sync/file_ops.h"

namespace kelvane {

// The versions folder's name in the target's root: letters and a hyphen,
// which every file system holds, and no dot in front, so that it shows.
inline constexpr std::string_view versions_folder_name = "kelvane-versions";

// The run folder's name for a job started at start, as
// "2027-01-03_23-17-38"; with a sequence number above 1 (a second job or
// run in that second), "2027-01-03_23-17-38_2".
std::string run_folder_name(const LocalDateTime& start, unsigned sequence = 1);

// The start that a run folder's name gives; none for any other name.
std::optional<LocalDateTime> run_folder_time(std::string_view name);

// Seconds from earlier to later, both local times, read as dates of one
// calendar (a change of the clocks between them is not counted).
std::int64_t seconds_between(const LocalDateTime& earlier, const LocalDateTime& later);

// True when the first component of relative is the versions folder's name
// (in any letter case: a target that folds case reaches it so too).
bool lies_in_versions_folder(PathView relative);

// The versions of one running job: chooses its run folder at the first old
// copy it sets aside (one that no earlier run or job took), sets the old
// copies aside through the job's file operations, and reports them.
class VersionKeeper {
 public:
  VersionKeeper(FileOps& ops, const Path& source_root, const Path& target_root, const LocalDateTime& start);

  // Sets the old copy at relative aside before it is overwritten (keep:
  // it stays at relative too where it can) or deleted. Fails as making the
  // run's folders or setting the copy aside fails; nothing is then set
  // aside, and the old copy is where it was.
  Result<SetAside> set_aside(PathView relative, bool keep);
  // After the overwrite failed: the copy set aside by how goes (a second
  // name or a copy) or goes back to relative (a move), so that the failed
  // action leaves the target as it was. Where the move back fails, the old
  // copy stays among the versions and counts as kept.
  void take_back(PathView relative, SetAside how);

  // "# earlier versions kept in {run folder}: {N} files", when there were any.
  void write_kept(RunLog& log) const;
  // Removes the run folders whose start lies more than days before the
  // job's own start, oldest first, and says so:
  // "# earlier versions older than {N} days removed from {versions folder}:
  // {runs} runs, {files} files". The job's own run folder is never removed.
  void prune(std::uint32_t days, RunLog& log);

 private:
  Path aside_path(PathView relative) const;

  FileOps& ops_;
  const Path& source_root_;
  const Path& target_root_;
  LocalDateTime start_;
  std::string run_;  // the run folder's name, once chosen
  std::uint32_t kept_ = 0;
};

}  // namespace kelvane
