// Reading a configuration file, or creating it from the default template.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jobs/job.h"
#include "platform/fs_error.h"
#include "output/run_log.h"

namespace kelvane {

// The commented template written where a configuration file is missing:
// the user's manual of the configuration language and a working sample job.
// UTF-8 without byte-order mark, 67 lines ended by LF, 4395 bytes.
extern const std::string_view default_template;

// The system's description of a read or write error and its number, as in
// "Is a directory (os error 21)" or "Access is denied. (os error 5)": the
// text load_jobs shows after ", failed: ".
std::string read_error_text(const FsError& error);

// Writes "# Reading jobs from {}" and, on the same line, the outcome of
// reading the file, and returns the file's jobs in file order. No jobs when:
//   the file is missing: the template is written there, ", is empty, please
//     config it first." (or ", failed to create it: {}" when that fails);
//   it cannot be read or is not UTF-8: ", failed: {}".
// A file that is read ends the line at once; the parser's reports follow.
std::vector<Job> load_jobs(std::string_view config_path, RunLog& log);

}  // namespace kelvane
