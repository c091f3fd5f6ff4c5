/*
 * Turns an already filled Explanation into text, returned as a string and not printed here. The
 * full form writes a heading, then walks the jobs with a cursor over the findings on other lines,
 * so that both come out merged by line, and ends with the totals. Each job's block is appended to
 * the same string by one helper, which also words the rules, strategy and path verdicts. The quiet
 * form instead gathers the findings of file and jobs into one list, sorts it by line and adds the
 * outcomes after it.
 */
#include "explain/explain_report.h"

#include <algorithm>
#include <cstdio>

#include "jobs/config_naming.h"
#include "platform/native_path.h"

namespace kelvane {

namespace {

// A path given as text (the configuration file, a path asked about) as
// kelvane's messages show paths.
std::string shown_path(std::string_view text) { return path_display(path_from_utf8(text)); }

const char* severity_name(Severity severity) { return severity == Severity::error ? "error" : "warning"; }

// Only exactly 1 takes the singular, so zero reads "0 errors".
std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Macro names are joined in their stored order: an option with macros A and B gives "from A > B",
// and one with none gives "on the line".
std::string origin_text(const ExplainedOption& option) {
  if (option.macros.empty()) return "on the line";
  std::string out = "from ";
  for (std::size_t i = 0; i < option.macros.size(); ++i) out += (i ? " > " : "") + option.macros[i];
  return out;
}

std::string on_off(bool value) { return value ? "on" : "off"; }

// index must be a valid position in explanation.jobs. The whole list is needed, not just the job,
// because stops_at refers to another job in it.
void append_job(std::string& out, const Explanation& explanation, std::size_t index) {
  const ExplainedJob& job = explanation.jobs[index];
  out += "line " + std::to_string(job.line) + ": job\n";
  // The job at stops_at itself gets no such line, only those after it: with stops_at 1, the jobs
  // at 0 and 1 pass and the one at 2 is marked.
  if (explanation.stops_at && index > *explanation.stops_at)
    out += "  not run: kelvane stops at line " + std::to_string(explanation.jobs[*explanation.stops_at].line) + "\n";
  out += "  source: " + job.source + "\n";
  out += "  target: " + job.target + (job.target_has_placeholders ? " (date and time placeholders replaced)" : "") +
         "\n";
  if (job.took_default) out += "  options: none on the line, so those of the macro default\n";

  if (job.rules.empty()) {
    out += "  filter rules: none\n";
  } else {
    out += "  filter rules, tried in order (the first that matches decides; a file none matches is left out):\n";
    for (std::size_t i = 0; i < job.rules.size(); ++i) {
      const ExplainedRule& rule = job.rules[i];
      // invalid is tested first, so the accept value of a rule that is no valid pattern never
      // shows as keep or ignore.
      const char* kind = rule.invalid ? "invalid" : rule.accept ? "keep" : "ignore";
      // Numbered from 1, as the verdicts below number their rules; the two must agree for "by rule
      // 2" to be found in this list.
      out += "    " + std::to_string(i + 1) + ". " + kind + " " + in_quotes(rule.option.text) + " (" +
             origin_text(rule.option) + ")\n";
    }
  }

  if (job.strategy_options.empty()) {
    out += "  strategy options: none\n";
  } else {
    out += "  strategy options, applied left to right:\n";
    for (const ExplainedOption& option : job.strategy_options)
      out += "    " + in_quotes(option.text) + " (" + origin_text(option) + ")\n";
  }
  out += "  strategy: ";
  for (Switch which : all_switches) {
    // Versions are named only where a job keeps them.
    if (which == Switch::versions) continue;
    // The comma is left out only before the first entry of all_switches, so versions, skipped
    // above, must not be that entry or the list would open with a comma.
    if (which != all_switches[0]) out += ", ";
    out.append(switch_name(which)).append(" ").append(on_off(job.strategy.on(which)));
  }
  // Zero days means versions are kept with no day count to show; 1 gives "versions kept 1 day".
  if (job.strategy.versions)
    out += job.strategy.version_days == 0
               ? ", versions kept"
               : ", versions kept " + counted(job.strategy.version_days, "day", "days");
  out += "\n";

  // No line number here, since the block's heading already names the job's line.
  for (const Finding& finding : job.findings)
    out.append("  ").append(severity_name(finding.severity)).append(": ").append(finding.text).append("\n");
  if (job.rehearsal) out += "  tonight, rehearsed: " + *job.rehearsal + "\n";
  for (const std::string& line : job.rehearsed_versions) out += "  tonight, " + line + "\n";

  if (!job.judged && !explanation.paths.empty()) out += "  paths: not judged, since a rule of this job is no valid pattern\n";
  if (!job.verdicts.empty()) {
    out += "  paths:\n";
    for (const PathVerdict& verdict : job.verdicts) {
      out += "    " + in_quotes(shown_path(verdict.path));
      if (verdict.below) out += " (" + *verdict.below + " below the " + verdict.below_folder + ")";
      out += ": ";
      // This branch ends the line itself and skips the rest, so a path outside the job shows
      // neither a rule nor an outcome.
      if (verdict.outside) {
        out += "outside the job's source and target, so the job never sees it\n";
        continue;
      }
      // rule is an optional index into job.rules and may be read only once it is known to be set.
      if (!verdict.rule) {
        out += "left out, no rule matches\n";
      } else {
        const ExplainedRule& rule = job.rules[*verdict.rule];
        out += std::string(verdict.accepted ? "kept" : "ignored") + " by rule " + std::to_string(*verdict.rule + 1) +
               " " + in_quotes(rule.option.text) + "\n";
      }
      if (verdict.outcome) out += "      tonight: " + verdict.outcome->action + ", " + verdict.outcome->why + "\n";
    }
  }
}

}  // namespace

// A four-digit year gives 19 characters, well within the buffer; snprintf would cut longer text
// short, not write past the end.
std::string format_instant(const LocalDateTime& now) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour, now.minute,
                now.second);
  return text;
}

std::string format_report(const Explanation& explanation, std::string_view config_path, const LocalDateTime& now) {
  std::string out = "configuration: ";
  out.append(shown_path(config_path)).append("\n");
  out += "log: " + path_display(log_path_for(path_from_utf8(config_path))) + "\n";
  out += "time placeholders replaced for " + format_instant(now) + "\n";
  for (const std::string& note : explanation.notes) out += "note: " + note + "\n";

  // Jobs and the findings on other lines, merged in line order; findings on
  // the file as a whole (line 0) come first.
  std::size_t next_finding = 0;
  const auto flush_findings_before = [&](std::size_t line) {
    for (; next_finding < explanation.findings.size() && explanation.findings[next_finding].line < line;
         ++next_finding) {
      const Finding& finding = explanation.findings[next_finding];
      out += "\n";
      if (finding.line > 0) out += "line " + std::to_string(finding.line) + ": ";
      out += std::string(severity_name(finding.severity)) + ": " + finding.text + "\n";
    }
  };
  for (std::size_t i = 0; i < explanation.jobs.size(); ++i) {
    flush_findings_before(explanation.jobs[i].line);
    out += "\n";
    append_job(out, explanation, i);
  }
  // The largest size_t value lies past any real line, so this prints what is left after the last
  // job, or everything when there are no jobs.
  flush_findings_before(static_cast<std::size_t>(-1));

  out += "\n";
  // An error on the file as a whole suppresses the "no jobs" sentence, which claims that kelvane
  // reads the file.
  const bool unread = std::any_of(explanation.findings.begin(), explanation.findings.end(), [](const Finding& f) {
    return f.line == 0 && f.severity == Severity::error;
  });
  if (explanation.jobs.empty() && !unread) out += "no jobs: kelvane reads this file and does nothing\n";
  out += counted(explanation.jobs.size(), "job", "jobs") + ", " +
         counted(explanation.count(Severity::error), "error", "errors") + ", " +
         counted(explanation.count(Severity::warning), "warning", "warnings") + "\n";
  return out;
}

// The list holds pointers into explanation, which stays unchanged throughout, so no finding is
// copied.
std::string format_findings(const Explanation& explanation, std::string_view config_path) {
  std::vector<const Finding*> all;
  for (const Finding& finding : explanation.findings) all.push_back(&finding);
  for (const ExplainedJob& job : explanation.jobs)
    for (const Finding& finding : job.findings) all.push_back(&finding);
  // Stability matters for equal lines: the file's findings stay ahead of the jobs', and each job's
  // keep their order.
  std::stable_sort(all.begin(), all.end(), [](const Finding* a, const Finding* b) { return a->line < b->line; });
  const std::string shown_config = shown_path(config_path);
  std::string out;
  for (const Finding* finding : all) {
    out += shown_config;
    if (finding->line > 0) out.append(":").append(std::to_string(finding->line));
    out.append(": ").append(severity_name(finding->severity)).append(": ").append(finding->text).append("\n");
  }
  // What --outcome found, after the findings, in the same form.
  for (const ExplainedJob& job : explanation.jobs)
    for (const PathVerdict& verdict : job.verdicts)
      if (verdict.outcome)
        out += shown_config + ":" + std::to_string(job.line) + ": outcome: " + in_quotes(shown_path(verdict.path)) + ": " +
               verdict.outcome->action + ", " + verdict.outcome->why + "\n";
  return out;
}

}  // namespace kelvane
