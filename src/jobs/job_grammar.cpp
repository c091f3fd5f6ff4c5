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

void JobParser::expand_option(std::string_view text, int depth, SeenSet& seen,
                              std::vector<std::string_view>& out) const {
  expand(text, depth, seen, out, nullptr);
}

void JobParser::expand(std::string_view text, int depth, SeenSet& seen, std::vector<std::string_view>& out,
                       Trace* trace) const {
  if (!seen.insert(text).second) {
    if (trace) observer_->option_dropped(trace->line, {text, trace->chain}, ParseObserver::Drop::repeated);
    return;
  }
  const std::string* definition = macros_.find(text);
  if (definition == nullptr) {
    out.push_back(text);
    if (trace) trace->options.push_back({text, trace->chain});
    return;
  }
  // The depth check bounds the recursion too, whatever the macros name.
  if (depth >= max_macro_depth) {
    if (trace) observer_->option_dropped(trace->line, {text, trace->chain}, ParseObserver::Drop::too_deep);
    return;
  }
  if (trace) trace->chain.push_back(text);
  for_each_option(*definition, [&](std::string_view piece) { expand(piece, depth + 1, seen, out, trace); });
  if (trace) trace->chain.pop_back();
}

void JobParser::report(std::size_t line_number, std::string message) {
  if (observer_) observer_->line_reported(line_number, message);
  parsed_.reports.push_back({line_number, std::move(message)});
}

void JobParser::parse_line(std::string_view line, std::size_t line_number) {
  // Placeholders are replaced on the whole line before anything else looks at
  // it, so they count in every field, "#" fields and definitions included.
  std::string replaced;
  std::string_view text = line;
  if (line.find('%') != std::string_view::npos) {
    Expected<std::string, std::string> expanded = expand_time_placeholders(line, now_);
    if (!expanded) {
      report(line_number, "Fail to parse job line \"" + std::string(line) + "\", " + expanded.error());
      return;
    }
    replaced = std::move(expanded).value();
    text = replaced;
  }

  std::size_t equals = text.find('=');
  if (equals != std::string_view::npos) {
    std::string_view name = trim_white_space(text.substr(0, equals));
    std::string_view definition = trim_white_space(text.substr(equals + 1));
    macros_.define(name, definition);
    if (observer_) observer_->macro_defined(line_number, name, definition);
    return;
  }

  std::vector<std::string_view> fields;
  for_each_option(text, [&](std::string_view field) { fields.push_back(field); });
  if (fields.size() < 2) {
    report(line_number, "#  ignore invalid cfg line " + std::string(text));
    return;
  }

  SeenSet seen;
  std::vector<std::string_view> options;
  Trace trace;
  Trace* tracing = nullptr;
  if (observer_) {
    trace.line = line_number;
    tracing = &trace;
  }
  bool took_default = false;
  if (fields.size() == 2) {
    // Only a definition above this line counts: the table holds nothing else yet.
    took_default = macros_.find("default") != nullptr;
    if (took_default) expand("default", 0, seen, options, tracing);
  } else {
    for (std::size_t i = 2; i < fields.size(); ++i) expand(fields[i], 0, seen, options, tracing);
  }

  Job job;
  job.source = path_from_utf8(fields[0]);
  job.target = path_from_utf8(fields[1]);
  job.line = line_number;
  for (std::string_view option : options) {
    if (is_strategy_keyword(option)) {
      job.strategy_options.emplace_back(option);
    } else {
      job.filter_rules.emplace_back(option);
    }
  }
  parsed_.jobs.push_back(std::move(job));
  if (observer_) observer_->job_made(line_number, parsed_.jobs.back(), trace.options, took_default);
}

ParsedJobs parse_jobs(std::string_view text, const LocalDateTime& now, ParseObserver* observer) {
  JobParser parser(now, observer);
  std::size_t start = 0;
  std::size_t line_number = 0;
  for (;;) {
    ++line_number;
    std::size_t end = text.find('\n', start);
    bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // CR LF ends a line like LF; a CR anywhere else is part of the line.
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    if (!line.empty() && line.front() != '#') parser.parse_line(line, line_number);
    if (last) break;
    start = end + 1;
  }
  return parser.take_parsed();
}

ParsedJobs parse_jobs(std::string_view text) { return parse_jobs(text, local_now()); }

}  // namespace kelvane
