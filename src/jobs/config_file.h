// Reading a configuration file: its whole text or why there is none, and,
// for a run, its jobs, creating the file from the default template where it
// is missing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jobs/job.h"
#include "output/run_log.h"
#include "platform/fs_error.h"
#include "platform/result.h"

namespace kelvane {

// Why a configuration file gives no text to parse.
struct ConfigReadError {
  enum class Reason {
    missing,     // the file, or a folder on its path, does not exist
    unreadable,  // the system could not read it
    not_utf8,    // it was read but is not valid UTF-8
  };
  Reason reason = Reason::unreadable;
  FsError error;  // what the system said; missing and unreadable only
};

// What follows ", failed: " for a file that is not UTF-8.
inline constexpr std::string_view not_utf8_text = "stream did not contain valid UTF-8";

// The configuration file's whole text, checked to be UTF-8 (a byte-order
// mark is kept as text). Nothing is written.
Expected<std::string, ConfigReadError> read_config_file(std::string_view config_path);

// What load_jobs shows after ", failed: " for a file that is unreadable
// ("Is a directory (os error 21)") or not UTF-8.
std::string read_failure_text(const ConfigReadError& error);

// Writes "# Reading jobs from {}" and, on the same line, the outcome of
// reading the file, and returns the file's jobs in file order. No jobs when:
//   the file is missing: the template is written there, ", is empty, please
//     config it first." (or ", failed to create it: {}" when that fails);
//   it cannot be read or is not UTF-8: ", failed: {}".
// A file that is read ends the line at once; the parser's reports follow
// as errors.
std::vector<Job> load_jobs(std::string_view config_path, RunLog& log);

}  // namespace kelvane
