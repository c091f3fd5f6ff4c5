#include "sync/sync_job.h"

#include "filter/filter.h"

namespace kelvane {

std::optional<ProcessStop> run_job(Job job, RunLog& log, const std::vector<std::string>&) {
  auto filter = build_filter(job.filter_rules, &log);
  if (!filter) return ProcessStop{filter.error()};
  return std::nullopt;
}

}  // namespace kelvane
