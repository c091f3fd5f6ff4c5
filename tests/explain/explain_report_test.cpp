/*
 * Pins the text made from an Explanation: the full report, the short list of findings and the form
 * of a time. Expected texts are mostly compared whole, so a change of one space or of the order of
 * sections shows up here. sample() supplies one hand-built explanation with three unlike jobs,
 * used for both the full and the short form. The template test instead takes the longer path, from
 * configuration text through explain_text to the report.
 */
#include "explain/explain_report.h"

#include <gtest/gtest.h>

#include "jobs/default_template.h"

namespace kelvane {
namespace {

// The report header shows this as "2026-10-29 18:36:23".
constexpr LocalDateTime october{2026, 10, 29, 18, 36, 23};

// A report built by hand, so the layout is tested apart from any judging.
Explanation sample() {
  Explanation explanation;
  // A judged job below needs one verdict for each of these paths, in this order.
  explanation.paths = {"docs/a.txt", ".git/config", "x.bin"};
  explanation.notes = {"a note on the paths"};

  ExplainedJob first;
  first.line = 4;
  first.source = "D:\\A";
  first.target = "E:\\B\\2026-10-29";
  // The target above already holds the date; this flag just adds the remark in parentheses behind
  // it.
  first.target_has_placeholders = true;
  first.took_default = true;
  // A rule is its text with the chain of macros it came from, then whether it keeps or ignores,
  // then an error if the pattern is invalid. The chain {"default", "skip"} prints as "from default
  // > skip", an empty one as "on the line".
  first.rules = {{{"!**/.git/**", {"default", "skip"}}, false, {}}, {{"**/*.txt", {}}, true, {}}};
  first.strategy_options = {{"+add", {"default"}}, {"+replace", {}}};
  // Set by hand to agree with the option strings above: the report prints both, the options as
  // written and the flags as their outcome.
  first.strategy.add = true;
  first.strategy.replace = true;
  first.judged = true;
  // The last value is an index from zero, while the report counts rules from one: index 1 prints
  // as "rule 2". Without an index the path is left out because no rule matches.
  first.verdicts = {{"docs/a.txt", true, 1}, {".git/config", false, 0}, {"x.bin", false, std::nullopt}};
  first.findings = {{Severity::warning, 4, "first warning"}};

  ExplainedJob second;
  second.line = 7;
  second.source = "s";
  second.target = "t";
  // The error text makes the report call this rule "invalid" rather than "keep", despite the true
  // before it. judged stays unset on this job, so the report gives a reason in place of verdicts.
  second.rules = {{{"x[", {}}, true, std::string("Invalid glob pattern: x[, ...")}};
  second.findings = {{Severity::error, 7, "an error"}};

  ExplainedJob third;
  third.line = 9;
  third.source = "u";
  third.target = "v";
  third.strategy.dry_run = true;
  third.strategy_options = {{"dry-run", {}}};
  third.judged = true;
  third.verdicts = {{"docs/a.txt", false, std::nullopt}, {".git/config", false, std::nullopt}, {"x.bin", false, std::nullopt}};

  explanation.jobs = {first, second, third};
  explanation.stops_at = 1;
  explanation.findings = {{Severity::warning, 0, "about the file"},
                          {Severity::error, 2, "a bad line"},
                          {Severity::warning, 8, "a definition"},
                          {Severity::error, 12, "a last line"}};
  return explanation;
}

// The totals add the findings of the file to those of its jobs: two errors and two warnings from
// the file, one of each from the jobs, hence 3 and 3. The log name is the configuration path with
// .txt turned into .log.
TEST(ExplainReport, FullReport) {
  EXPECT_EQ(format_report(sample(), "conf/jobs.txt", october),
            "configuration: conf/jobs.txt\n"
            "log: conf/jobs.log\n"
            "time placeholders replaced for 2026-10-29 18:36:23\n"
            "note: a note on the paths\n"
            "\n"
            "warning: about the file\n"
            "\n"
            "line 2: error: a bad line\n"
            "\n"
            "line 4: job\n"
            "  source: D:\\A\n"
            "  target: E:\\B\\2026-10-29 (date and time placeholders replaced)\n"
            "  options: none on the line, so those of the macro default\n"
            "  filter rules, tried in order (the first that matches decides; a file none matches is left out):\n"
            "    1. ignore \"!**/.git/**\" (from default > skip)\n"
            "    2. keep \"**/*.txt\" (on the line)\n"
            "  strategy options, applied left to right:\n"
            "    \"+add\" (from default)\n"
            "    \"+replace\" (on the line)\n"
            "  strategy: add on, delete off, update off, replace on, dry-run off\n"
            "  warning: first warning\n"
            "  paths:\n"
            "    \"docs/a.txt\": kept by rule 2 \"**/*.txt\"\n"
            "    \".git/config\": ignored by rule 1 \"!**/.git/**\"\n"
            "    \"x.bin\": left out, no rule matches\n"
            "\n"
            "line 7: job\n"
            "  source: s\n"
            "  target: t\n"
            "  filter rules, tried in order (the first that matches decides; a file none matches is left out):\n"
            "    1. invalid \"x[\" (on the line)\n"
            "  strategy options: none\n"
            "  strategy: add off, delete off, update off, replace off, dry-run off\n"
            "  error: an error\n"
            "  paths: not judged, since a rule of this job is no valid pattern\n"
            "\n"
            "line 8: warning: a definition\n"
            "\n"
            "line 9: job\n"
            "  not run: kelvane stops at line 7\n"
            "  source: u\n"
            "  target: v\n"
            "  filter rules: none\n"
            "  strategy options, applied left to right:\n"
            "    \"dry-run\" (on the line)\n"
            "  strategy: add off, delete off, update off, replace off, dry-run on\n"
            "  paths:\n"
            "    \"docs/a.txt\": left out, no rule matches\n"
            "    \".git/config\": left out, no rule matches\n"
            "    \"x.bin\": left out, no rule matches\n"
            "\n"
            "line 12: error: a last line\n"
            "\n"
            "3 jobs, 3 errors, 3 warnings\n");
}

// Findings of the file and of the jobs merge into one list ordered by line, and the job without
// findings adds nothing.
TEST(ExplainReport, FindingsOnly) {
  EXPECT_EQ(format_findings(sample(), "jobs.txt"),
            "jobs.txt: warning: about the file\n"
            "jobs.txt:2: error: a bad line\n"
            "jobs.txt:4: warning: first warning\n"
            "jobs.txt:7: error: an error\n"
            "jobs.txt:8: warning: a definition\n"
            "jobs.txt:12: error: a last line\n");
  EXPECT_EQ(format_findings(Explanation{}, "jobs.txt"), "");
}

TEST(ExplainReport, LineBreaksInTheFileNameAndPathsAskedAboutAreReplaced) {
  // A break in the name would start a finding line of its own.
  Explanation explanation;
  explanation.paths = {"a\nb.txt"};
  ExplainedJob job;
  job.line = 1;
  job.source = "s";
  job.target = "t";
  job.rules = {{{"**/*", {}}, true, {}}};
  job.judged = true;
  job.verdicts = {{"a\nb.txt", true, 0}};
  explanation.jobs = {job};
  explanation.findings = {{Severity::error, 2, "a bad line"}};
  // Holds both kinds of break, since a lone carriage return has to be replaced as well as a line
  // feed.
  const std::string config = "x\nerror: y\r.txt";
  EXPECT_EQ(format_findings(explanation, config), "x\uFFFDerror: y\uFFFD.txt:2: error: a bad line\n");
  const std::string report = format_report(explanation, config, october);
  // Cutting at the time line leaves the two header lines that show the name; the log name, derived
  // from it, needs the same replacement.
  EXPECT_EQ(report.substr(0, report.find("time placeholders")),
            "configuration: x\uFFFDerror: y\uFFFD.txt\n"
            "log: x\uFFFDerror: y\uFFFD.log\n");
  EXPECT_NE(report.find("\n    \"a\uFFFDb.txt\": kept by rule 1 \"**/*\"\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("a\nb"), std::string::npos) << report;
}

// With neither jobs nor findings, a sentence says that nothing will be done. The next test has no
// jobs either, but its error takes the place of that sentence.
TEST(ExplainReport, EmptyFile) {
  EXPECT_EQ(format_report(Explanation{}, "B.txt", october),
            "configuration: B.txt\n"
            "log: B.log\n"
            "time placeholders replaced for 2026-10-29 18:36:23\n"
            "\n"
            "no jobs: kelvane reads this file and does nothing\n"
            "0 jobs, 0 errors, 0 warnings\n");
}

TEST(ExplainReport, FileNotRead) {
  Explanation explanation;
  explanation.findings = {{Severity::error, 0, "the file does not exist"}};
  // Also covers the singular: "1 error" beside "0 jobs" and "0 warnings".
  EXPECT_EQ(format_report(explanation, "B.txt", october),
            "configuration: B.txt\n"
            "log: B.log\n"
            "time placeholders replaced for 2026-10-29 18:36:23\n"
            "\n"
            "error: the file does not exist\n"
            "\n"
            "0 jobs, 1 error, 0 warnings\n");
}

TEST(ExplainReport, TheTemplate) {
  // The template's own sample job, read back as the program would read it.
  EXPECT_EQ(format_report(explain_text(default_template, october, {}), "kelvane.txt", october),
            "configuration: kelvane.txt\n"
            "log: kelvane.log\n"
            "time placeholders replaced for 2026-10-29 18:36:23\n"
            "\n"
            "line 66: job\n"
            "  source: D:\\源目录\n"
            "  target: E:\\宿目录\n"
            "  options: none on the line, so those of the macro default\n"
            "  filter rules, tried in order (the first that matches decides; a file none matches is left out):\n"
            "    1. ignore \"!**/.*/**\" (from default > ignore_dir)\n"
            "    2. keep \"**/*\" (from default > accept_file)\n"
            "  strategy options, applied left to right:\n"
            "    \"+add\" (from default > sync_strategy)\n"
            "    \"-delete\" (from default > sync_strategy)\n"
            "    \"+update\" (from default > sync_strategy)\n"
            "    \"+replace\" (from default > sync_strategy)\n"
            "  strategy: add on, delete off, update on, replace on, dry-run off\n"
            "  warning: \"+replace\" is on: every file both folders hold whose source copy is not newer (older, "
            "or of the same time) is overwritten on every run, a newer copy in the target included\n"
            "\n"
            "1 job, 0 errors, 1 warning\n");
}

// Fields run from year to second. The year is padded to four digits and the rest to two, so 999
// becomes "0999" and month 3 becomes "03".
TEST(ExplainReport, Instant) {
  EXPECT_EQ(format_instant({2026, 3, 5, 7, 8, 9}), "2026-03-05 07:08:09");
  EXPECT_EQ(format_instant({999, 12, 31, 23, 59, 59}), "0999-12-31 23:59:59");
}

}  // namespace
}  // namespace kelvane
