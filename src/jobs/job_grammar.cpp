#include "jobs/job_grammar.h"

namespace kelvane {

bool is_strategy_keyword(std::string_view text) {
  return text == "+add" || text == "+delete" || text == "+update" || text == "+replace" || text == "-add" ||
         text == "-delete" || text == "-update" || text == "-replace" || text == "dry-run";
}

// Placeholder until the grammar lands.
std::vector<Job> parse_jobs(std::string_view, RunLog&, const LocalDateTime&) { return {}; }

std::vector<Job> parse_jobs(std::string_view text, RunLog& log) { return parse_jobs(text, log, local_now()); }

}  // namespace kelvane
