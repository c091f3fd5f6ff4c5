// Reading a configuration file, or creating it from the default template.
#pragma once

#include <string_view>
#include <vector>

#include "jobs/job.h"
#include "sync/run_log.h"

namespace kelvane {

// The commented template written where a configuration file is missing.
extern const std::string_view default_template;

// Writes "# Reading jobs from {}" and the outcome of reading the file to the
// log, and returns the file's jobs in file order: none when the file was
// missing (the template is then written there), unreadable, or held no job.
std::vector<Job> load_jobs(std::string_view config_path, RunLog& log);

}  // namespace kelvane
