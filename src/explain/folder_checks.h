// What kelvane-explain finds in the folders of the jobs, reading them and
// changing nothing: a source kelvane cannot read, folders below it it
// cannot read, a target whose disk looks absent, a source that holds no
// file while its target holds some, folders that depend on where kelvane
// starts;
// and, asked for, what tonight's run would do with given paths, found by
// the engine's own rehearsal of the job.
#pragma once

#include <optional>
#include <string>

#include "explain/explain.h"
#include "sync/file_ops.h"
#include "sync/sync_job.h"

namespace kelvane {

// The folder as an absolute path: a relative one is taken from the current
// folder, as kelvane takes it.
Path absolute_folder(const Path& folder);

// The path below folder that path names, "/" between its names, when path
// lies below folder by their components (letter case ignored where paths
// have drives); none otherwise.
std::optional<std::string> path_below(const Path& path, const Path& folder);

// Checks the folders of every job that runs (those before the one an invalid
// rule stops kelvane at) through disk, adding the findings to each job.
// With outcome, each such job is rehearsed as "-dry-run" would run it,
// through disk and into no log, with run_files guarded as in a real run:
// every verdict gets its outcome and the job its rehearsal's counts, and
// the checks use the rehearsal's scans instead of scans of their own.
void check_folders(Explanation& explanation, FileOps& disk, const RunFiles& run_files, bool outcome);

}  // namespace kelvane
