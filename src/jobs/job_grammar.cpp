#include "jobs/job_grammar.h"

#include "jobs/time_placeholders.h"
#include "platform/native_path.h"
#include "platform/unicode.h"

namespace kelvane {

namespace {

// Calls visit for every option of a "|"-separated text: each piece trimmed,
// pieces that are then empty or begin with "#" left out. Job lines and macro
// definitions split alike.
template <typename Visit>
void for_each_option(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  for (;;) {
    std::size_t bar = text.find('|', start);
    std::size_t end = bar == std::string_view::npos ? text.size() : bar;
    std::string_view piece = trim_white_space(text.substr(start, end - start));
    if (!piece.empty() && piece.front() != '#') visit(piece);
    if (bar == std::string_view::npos) return;
    start = bar + 1;
  }
}

}  // namespace

bool is_strategy_keyword(std::string_view text) {
  return text == "+add" || text == "+delete" || text == "+update" || text == "+replace" || text == "-add" ||
         text == "-delete" || text == "-update" || text == "-replace" || text == "dry-run";
}

void JobParser::expand_option(std::string_view text, int depth, SeenSet& seen,
                              std::vector<std::string_view>& out) const {
  if (!seen.insert(text).second) return;
  const std::string* definition = macros_.find(text);
  if (definition == nullptr) {
    out.push_back(text);
    return;
  }
  // The depth check bounds the recursion too, whatever the macros name.
  if (depth >= max_macro_depth) return;
  for_each_option(*definition, [&](std::string_view piece) { expand_option(piece, depth + 1, seen, out); });
}

void JobParser::parse_line(std::string_view line) {
  // Placeholders are replaced on the whole line before anything else looks at
  // it, so they count in every field, "#" fields and definitions included.
  std::string replaced;
  std::string_view text = line;
  if (line.find('%') != std::string_view::npos) {
    Expected<std::string, std::string> expanded = expand_time_placeholders(line, now_);
    if (!expanded) {
      runlog_.write_error("Fail to parse job line \"" + std::string(line) + "\", " + expanded.error());
      return;
    }
    replaced = std::move(expanded).value();
    text = replaced;
  }

  std::size_t equals = text.find('=');
  if (equals != std::string_view::npos) {
    macros_.define(trim_white_space(text.substr(0, equals)), trim_white_space(text.substr(equals + 1)));
    return;
  }

  std::vector<std::string_view> fields;
  for_each_option(text, [&](std::string_view field) { fields.push_back(field); });
  if (fields.size() < 2) {
    runlog_.write_error("#  ignore invalid cfg line " + std::string(text));
    return;
  }

  SeenSet seen;
  std::vector<std::string_view> options;
  if (fields.size() == 2) {
    // Only a definition above this line counts: the table holds nothing else yet.
    if (macros_.find("default") != nullptr) expand_option("default", 0, seen, options);
  } else {
    for (std::size_t i = 2; i < fields.size(); ++i) expand_option(fields[i], 0, seen, options);
  }

  Job job;
  job.source = path_from_utf8(fields[0]);
  job.target = path_from_utf8(fields[1]);
  for (std::string_view option : options) {
    if (is_strategy_keyword(option)) {
      job.strategy_options.emplace_back(option);
    } else {
      job.filter_rules.emplace_back(option);
    }
  }
  jobs_.push_back(std::move(job));
}

std::vector<Job> parse_jobs(std::string_view text, RunLog& log, const LocalDateTime& now) {
  JobParser parser(log, now);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // CR LF ends a line like LF; a CR anywhere else is part of the line.
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    if (!line.empty() && line.front() != '#') parser.parse_line(line);
    if (last) break;
    start = end + 1;
  }
  return parser.take_jobs();
}

std::vector<Job> parse_jobs(std::string_view text, RunLog& log) { return parse_jobs(text, log, local_now()); }

}  // namespace kelvane
