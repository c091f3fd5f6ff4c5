// Running one job: selection rules, strategy, both scans, the comparison and
// its actions, and the job's report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "jobs/job.h"
#include "sync/run_log.h"

namespace kelvane {

// Why the process must end now: the message of an invalid selection rule.
struct ProcessStop {
  std::string message;
};

// Runs the job to its end and reports through log. arguments is the
// program's command line (for "-dry-run"). Returns a stop only when a rule
// of the job is not a valid pattern; the job has then written nothing but
// that error line.
std::optional<ProcessStop> run_job(Job job, RunLog& log, const std::vector<std::string>& arguments);

}  // namespace kelvane
