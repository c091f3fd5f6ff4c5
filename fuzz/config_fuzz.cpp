// Fuzz target: any bytes as the text of a configuration file, read the way a
// run reads it, with a fixed instant for the time placeholders. Besides not
// crashing, what the parser gives must have the shape the engine relies on.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "filter/filter.h"
#include "jobs/job_grammar.h"
#include "platform/native_path.h"
#include "platform/unicode.h"

namespace {

using namespace kelvane;

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "config_fuzz: %s\n", what);
  std::abort();
}

struct Outcome {
  std::string jobs;  // one line per job
  std::vector<LineReport> reports;
};

bool trimmed(std::string_view text) { return trim_white_space(text).size() == text.size(); }

// A field or option as the grammar leaves it: not empty, trimmed, not
// switched off by "#", no separator, no placeholder left.
bool well_formed(std::string_view text) {
  return !text.empty() && text.front() != '#' && trimmed(text) && text.find('|') == std::string_view::npos &&
         text.find('%') == std::string_view::npos;
}

// With compile_rules, each job's rules are also compiled as the engine does.
Outcome parse(std::string_view text, bool compile_rules) {
  const LocalDateTime now{2026, 10, 29, 18, 36, 23};
  ParsedJobs parsed = parse_jobs(text, now);
  Outcome outcome;
  for (const Job& job : parsed.jobs) {
    const std::string source = path_display(job.source), target = path_display(job.target);
    require(well_formed(source) && well_formed(target), "a folder field is not a trimmed, live field");
    std::unordered_set<std::string_view> seen;
    for (const std::string& rule : job.filter_rules) {
      require(well_formed(rule), "a filter rule is not a trimmed, live option");
      require(!is_strategy_keyword(rule), "a strategy keyword became a filter rule");
      require(seen.insert(rule).second, "an option occurs twice");
    }
    for (const std::string& option : job.strategy_options) {
      require(is_strategy_keyword(option), "a strategy option is no keyword");
      require(seen.insert(option).second, "an option occurs twice");
    }
    outcome.jobs += source + "\x1F" + target;
    for (const std::string& rule : job.filter_rules) outcome.jobs += "\x1F" + rule;
    outcome.jobs += "\x1E";
    for (const std::string& option : job.strategy_options) outcome.jobs += "\x1F" + option;
    outcome.jobs += "\n";

    if (!compile_rules) continue;
    // A pattern error or a filter, nothing else.
    auto filter = build_filter(job.filter_rules);
    if (filter) {
      (void)filter.value().accepts(job.source);
      (void)filter.value().accepts(job.target);
    } else {
      require(filter.error().index < job.filter_rules.size(), "a pattern error names no rule of the job");
      require(!filter.error().error.reason.empty(), "a pattern error without its reason");
    }
  }
  outcome.reports = std::move(parsed.reports);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The reader's check and the display conversion agree on what is UTF-8.
  require(is_valid_utf8(text) == (utf8_lossy(text) == text), "is_valid_utf8 and utf8_lossy disagree");
  require(is_valid_utf8(utf8_lossy(text)), "utf8_lossy gave invalid UTF-8");

  Outcome outcome = parse(text, true);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  std::size_t last_line = 0;
  for (const LineReport& report : outcome.reports) {
    const std::string& message = report.message;
    require(message.rfind("#  ignore invalid cfg line ", 0) == 0 || message.rfind("Fail to parse job line \"", 0) == 0,
            "an error message of an unknown form");
    require(report.line > last_line && report.line <= lines, "reports out of line order");
    last_line = report.line;
  }

  // Lines ended by CR LF read exactly like lines ended by LF.
  std::string crlf;
  crlf.reserve(text.size() + lines);
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  Outcome with_crlf = parse(crlf, false);
  require(with_crlf.jobs == outcome.jobs, "CR LF line ends gave other jobs");
  require(with_crlf.reports.size() == outcome.reports.size(), "CR LF line ends gave other messages");
  for (std::size_t i = 0; i < outcome.reports.size(); ++i) {
    require(with_crlf.reports[i].message == outcome.reports[i].message, "CR LF line ends gave other messages");
    require(with_crlf.reports[i].line == outcome.reports[i].line, "CR LF line ends moved a report");
  }
  return 0;
}
