// Which differences a job acts on: the strategy switches, read from the
// job's option texts, and the command line's dry-run switch.
#pragma once

#include <string>
#include <vector>

namespace kelvane {

struct Strategy {
  bool add = false;      // copy files only the source has
  bool delete_ = false;  // remove files only the target has ("delete" is a C++ keyword)
  bool update = false;   // overwrite a target file when the source file is newer
  bool replace = false;  // overwrite a target file when the source file is not newer
  bool dry_run = false;  // decide and report everything, change nothing
};

// All switches start off; the texts are applied left to right, each compared
// exactly with "+add", "-add", "+delete", "-delete", "+update", "-update",
// "+replace", "-replace" and "dry-run". Other texts change nothing, and
// nothing turns dry_run off again.
Strategy resolve_strategy(const std::vector<std::string>& options);

// Appends "dry-run" to a job's strategy options when dry_run is set (the
// command line's "-dry-run") and the options do not hold "dry-run" already.
void apply_dry_run_switch(std::vector<std::string>& options, bool dry_run);

}  // namespace kelvane
