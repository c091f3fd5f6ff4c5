#include "jobs/config_file.h"

#include "jobs/job_grammar.h"

namespace kelvane {

// Placeholder until the configuration reader lands.
const std::string_view default_template = "";

std::vector<Job> load_jobs(std::string_view config_path, RunLog& log) {
  log.write_text("# Reading jobs from " + std::string(config_path));
  log.write_line("");
  return {};
}

}  // namespace kelvane
