/*
 * Pins down, as exact text, what the explainer says about job files: how lines become jobs, which
 * findings they raise, which rule decides a path and which exit status follows. Most tests hand a
 * string to explain_text with a fixed time, flatten the returned Explanation into text and compare
 * it with a literal, so the wording and order of messages are part of what is tested. Two tests
 * put real files in a temporary folder and go through explain_file instead. The tests share only
 * the constant time and the two flattening helpers, so they do not depend on each other's order.
 */
#include "explain/explain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "explain/explain_report.h"
#include "jobs/default_template.h"
#include "support/temp_dir.h"

namespace kelvane {
namespace {

// Placeholders expand from this fixed time instead of the clock, so the expected strings can hold
// the result: "D:\%Y" becomes "D:\2026", and "%H" becomes "18". Changing a field here breaks the
// rows with dated folders or rules.
constexpr LocalDateTime october{2026, 10, 29, 18, 36, 23};

// Every finding as "line: kind: text", the file's own first.
std::string findings(const Explanation& explanation) { return format_findings(explanation, "f"); }

// One line per job: its line, folders, rules with their origins, strategy
// options with theirs, and the resolved switches.
std::string jobs(const Explanation& explanation) {
  std::string out;
  for (const ExplainedJob& job : explanation.jobs) {
    // The brackets make stray blanks visible: a source read as "s " would print as "[s ]" and fail
    // the comparison.
    out += std::to_string(job.line) + " [" + job.source + "] [" + job.target + "]";
    if (job.target_has_placeholders) out += " dated";
    if (job.took_default) out += " default";
    out += " rules";
    for (const ExplainedRule& rule : job.rules) {
      out += std::string(" ") + (rule.invalid ? "invalid" : rule.accept ? "keep" : "ignore") + "[" + rule.option.text + "]";
      // Origins print from the outermost macro inwards: "<abc<cover_all" means the job line names
      // abc, and abc names cover_all, which holds the option. An option written on the job line
      // itself has no origins and prints none.
      for (const std::string& macro : rule.option.macros) out += "<" + macro;
    }
    out += " strategy";
    // These are the switches as they were met, overridden ones included, while the part after "="
    // shows what they add up to. "+add | -add | dry-run" therefore lists three options but
    // resolves to dry-run alone.
    for (const ExplainedOption& option : job.strategy_options) {
      out += " [" + option.text + "]";
      for (const std::string& macro : option.macros) out += "<" + macro;
    }
    const Strategy& s = job.strategy;
    // The resolved switches print in this fixed order, not in the order of the job line, so two
    // lines that set the same switches differently end in the same text. A job with none of them
    // on ends in a bare "=".
    out += std::string(" =") + (s.add ? " add" : "") + (s.delete_ ? " delete" : "") + (s.update ? " update" : "") +
           (s.replace ? " replace" : "") + (s.dry_run ? " dry-run" : "") + "\n";
  }
  return out;
}

TEST(Explain, JobsAsTheProgramBuildsThem) {
  struct Case { const char* name; const char* text; const char* jobs; };
  const Case cases[] = {
      {"template's active lines", default_template.data(),
       "66 [D:\\源目录] [E:\\宿目录] default rules ignore[!**/.*/**]<default<ignore_dir keep[**/*]<default<accept_file"
       " strategy [+add]<default<sync_strategy [-delete]<default<sync_strategy [+update]<default<sync_strategy"
       " [+replace]<default<sync_strategy = add update replace\n"},
      {"options on the line", "s | t | !**/.git/** | **/* | +add | -add | dry-run",
       "1 [s] [t] rules ignore[!**/.git/**] keep[**/*] strategy [+add] [-add] [dry-run] = dry-run\n"},
      {"macro of macros, repeats dropped",
       "cover_all = !**/.git/** | !**/*.tmp | **/* | +add | -delete | +update | -replace\n"
       "sync_code = !**/.git/** | **/*.{rs,toml,lock} | +add | +delete | +update | -replace\n"
       "abc = cover_all | sync_code\n"
       "D:\\A | E:\\B | abc\n",
       "4 [D:\\A] [E:\\B] rules ignore[!**/.git/**]<abc<cover_all ignore[!**/*.tmp]<abc<cover_all keep[**/*]<abc<cover_all"
       " keep[**/*.{rs,toml,lock}]<abc<sync_code strategy [+add]<abc<cover_all [-delete]<abc<cover_all"
       " [+update]<abc<cover_all [-replace]<abc<cover_all [+delete]<abc<sync_code = add delete update\n"},
      {"dated target, plain source", "D:\\%Y | E:\\B\\%Y-%m-%d\\%H | +add",
       "1 [D:\\2026] [E:\\B\\2026-10-29\\18] dated rules strategy [+add] = add\n"},
      {"placeholders only in a rule", "s | t | **/%Y/* | +add", "1 [s] [t] rules keep[**/2026/*] strategy [+add] = add\n"},
      {"each job keeps its line", "\n# c\ns | t\n\nu | v | +add\n",
       "3 [s] [t] rules strategy =\n5 [u] [v] rules strategy [+add] = add\n"},
  };
  // No paths are asked about, since the helper prints no verdicts. The row's name goes into the
  // failure message because all rows share this one line.
  for (const Case& c : cases) EXPECT_EQ(jobs(explain_text(c.text, october, {})), c.jobs) << c.name;
}

// Each row is a whole job file with all the findings it must give, in order. An empty expectation
// matters as much as a long one: it marks a line that resembles a mistake but must stay quiet,
// such as folders "/data/a" and "/data/ab" that share only a prefix, or "+delete" into a plain
// target.
TEST(Explain, Warnings) {
  struct Case { const char* name; const char* text; const char* findings; };
  const Case cases[] = {
      {"a clean job", "s | t | !**/.git/** | **/* | +add | +update", ""},
      {"misspelt macro, as in the template",
       "sync_code = **/*.rs | +add\nD:\\A | E:\\B | syn_code",
       "f:2: warning: rule 1 \"syn_code\" names no macro and has no glob character, so it keeps only a file named "
       "\"syn_code\" at the top of the folders; did you mean the macro \"sync_code\" (line 1)?\n"
       "f:2: warning: no strategy switch is on (+add, +delete, +update, +replace), so the job changes nothing\n"},
      {"macro defined below the job", "s | t | code | +add\ncode = **/*.rs",
       "f:1: warning: rule 1 \"code\" names no macro and has no glob character, so it keeps only a file named \"code\" "
       "at the top of the folders; a macro of that name is defined at line 2, below this job, and a job sees only the "
       "macros above it\n"},
      {"a macro cannot be negated", "code = **/*.rs\ns | t | **/* | !code | +add",
       "f:2: warning: rule 2 \"!code\" never decides: rule 1 \"**/*\" before it matches every path\n"
       "f:2: warning: rule 2 \"!code\" names no macro and has no glob character, so it ignores only a file named "
       "\"code\" at the top of the folders; \"!\" in front of a macro name does not turn the macro around\n"},
      {"plain paths are meant", "s | t | docs/readme.txt | +add", ""},
      {"a folder to ignore by its name alone", "s | t | !node_modules | **/* | +add",
       "f:1: warning: rule 1 \"!node_modules\" names no macro and has no glob character, so it ignores only a file "
       "named \"node_modules\" at the top of the folders; to ignore a folder of that name wherever it lies, write "
       "\"!**/node_modules/**\"\n"},
      {"patterns that match nothing", "s | t | /docs/** | ./src/** | build/ | ! | +add",
       "f:1: warning: rule 1 \"/docs/**\" starts with \"/\", but rules see paths relative to the job's folders "
       "(docs/a.txt), so it matches no file\n"
       "f:1: warning: rule 2 \"./src/**\" starts with \"./\", but rules see paths without it (docs/a.txt), so it "
       "matches no file\n"
       "f:1: warning: rule 3 \"build/\" ends with \"/\", but rules judge files, never folders, so it matches no file "
       "(to take a folder's files, end it with \"/**\"; for every folder of that name, also begin it with \"**/\": "
       "\"**/build/**\")\n"
       "f:1: warning: rule 4 \"!\" is empty, and an empty pattern matches no file\n"},
      {"rules after everything", "s | t | **/* | !**/.git/** | **/*.txt | +add",
       "f:1: warning: rule 2 \"!**/.git/**\" never decides: rule 1 \"**/*\" before it matches every path\n"
       "f:1: warning: rule 3 \"**/*.txt\" never decides: rule 1 \"**/*\" before it matches every path\n"},
      {"a narrower rule after a wider one", "s | t | !**/target/** | **/target/release/*.exe | **/* | +add",
       "f:1: warning: rule 2 \"**/target/release/*.exe\" never decides: rule 1 \"!**/target/**\" before it matches "
       "every path it matches\n"},
      {"the right order", "s | t | **/target/release/*.exe | !**/target/** | **/* | +add", ""},
      {"no filter rules, no default", "s | t",
       "f:1: warning: the job has no filter rules, so it selects no file and does nothing (a line with no options "
       "takes the macro default, but none is defined above it)\n"
       "f:1: warning: no strategy switch is on (+add, +delete, +update, +replace), so the job changes nothing\n"},
      {"only switches", "s | t | +add",
       "f:1: warning: the job has no filter rules, so it selects no file and does nothing\n"},
      {"only ignore rules", "s | t | !**/.git/** | !**/*.tmp | +add",
       "f:1: warning: every rule of the job ignores (\"!\"), so it selects no file and does nothing\n"},
      {"+replace", "s | t | **/* | +add | +replace",
       "f:1: warning: \"+replace\" is on: every file both folders hold whose source copy is not newer (older, or "
       "of the same time) is overwritten on every run, a newer copy in the target included\n"},
      {"+delete into a dated target", "s | t/%Y-%m-%d | **/* | +add | +delete",
       "f:1: warning: \"+delete\" into a target with date and time placeholders: every new snapshot folder starts "
       "empty and older ones are never visited, so delete acts only within the current snapshot\n"},
      {"+delete into a plain target", "s | t | **/* | +add | +delete", ""},
      {"blanks", "s | t | **/*.{pptx, xlsx} | ! **/.git/** | +add",
       "f:1: warning: rule 1 \"**/*.{pptx, xlsx}\" has a blank after \",\" inside braces; blanks are matched as "
       "written\n"
       "f:1: warning: rule 2 \"! **/.git/**\" has a blank at the start of the pattern; blanks are matched as written\n"},
      {"full-width marks", "s | t | ！**/.git/** | **/*.{a，b} | +add",
       "f:1: warning: rule 1 \"！**/.git/**\" holds the full-width \"！\" (U+FF01), which is an ordinary character "
       "here, not \"!\"\n"
       "f:1: warning: rule 2 \"**/*.{a，b}\" holds the full-width \"，\" (U+FF0C), which is an ordinary character "
       "here, not \",\"\n"},
      {"switch lookalikes", "s | t | **/* | +Add | dry_run",
       "f:1: warning: rule 2 \"+Add\" never decides: rule 1 \"**/*\" before it matches every path\n"
       "f:1: warning: rule 2 \"+Add\" is no strategy switch (they are written exactly, as in \"+add\"), so it is a "
       "filter rule for a file of that name\n"
       "f:1: warning: rule 3 \"dry_run\" never decides: rule 1 \"**/*\" before it matches every path\n"
       "f:1: warning: rule 3 \"dry_run\" is no strategy switch (they are written exactly, as in \"dry-run\"), so it "
       "is a filter rule for a file of that name\n"
       "f:1: warning: no strategy switch is on (+add, +delete, +update, +replace), so the job changes nothing\n"},
      // kelvane refuses such a job, so a recipe that checks first stops.
      {"dry-run with a sign", "s | t | **/*.txt | -dry-run | +add\nm = +dry-run\ns | t | **/*.txt | m | +add",
       "f:1: error: rule 2 \"-dry-run\" is dry-run written with a sign, which kelvane does not read: kelvane refuses "
       "to run this job (write dry-run, without a sign, to rehearse it)\n"
       "f:3: error: rule 2 \"+dry-run\" is dry-run written with a sign, which kelvane does not read: kelvane refuses "
       "to run this job (write dry-run, without a sign, to rehearse it)\n"},
      {"a repeat that would have changed a switch", "m = **/* | +add\ns | t | m | -add | +add | +update",
       "f:2: warning: \"+add\" is dropped: the job met it before and keeps only an option's first occurrence, so add "
       "ends up off\n"},
      {"a repeat that changes nothing", "m = **/* | +add\ns | t | m | +add", ""},
      {"a macro naming itself", "m = **/* | m | +add\ns | t | m",
       "f:2: warning: macro \"m\" names itself (through m); the inner use gives nothing\n"},
      {"macros nested too deep",
       "m1 = m2\nm2 = m3\nm3 = m4\nm4 = m5\nm5 = m6\nm6 = m7\nm7 = m8\nm8 = m9\nm9 = m10\nm10 = m11\nm11 = +add\n"
       "s | t | **/* | m1 | +update",
       "f:12: warning: macro \"m11\" (through m1 > m2 > m3 > m4 > m5 > m6 > m7 > m8 > m9 > m10) lies deeper than 10 "
       "levels and is dropped with everything it holds\n"},
      {"same folder", "D:\\A | d:/a/ | **/* | +add", "f:1: warning: source and target are the same folder\n"},
      {"target inside source", "D:\\A | D:\\A\\backup | **/* | +add",
       "f:1: warning: the target lies inside the source, so the source scan also sees the files copied before\n"},
      {"source inside target, deleting", "/data/src | /data | **/* | +add | +delete",
       "f:1: warning: the source lies inside the target, so the target scan also sees the source's own files, and "
       "\"+delete\" deletes them\n"},
      {"folders that only share a prefix", "/data/a | /data/ab | **/* | +add", ""},
      {"bad lines", "only one field\ns | t%\ns | t | **/* | +add\n",
       "f:1: error: kelvane skips this line and prints: #  ignore invalid cfg line only one field\n"
       "f:2: error: kelvane skips this line and prints: Fail to parse job line \"s | t%\", end with %, only support "
       "%Y%m%d%H%M%S%q\n"},
      {"a full-width bar", "D:\\A ｜ E:\\B",
       "f:1: error: kelvane skips this line and prints: #  ignore invalid cfg line D:\\A ｜ E:\\B (the full-width "
       "\"｜\", U+FF5C, does not separate fields as \"|\" does)\n"},
      {"a full-width bar in a folder", "D:\\A ｜ x | E:\\B | **/* | +add",
       "f:1: warning: the source \"D:\\A ｜ x\" holds a full-width \"｜\" (U+FF5C), which does not separate fields as "
       "\"|\" does\n"},
      {"a byte-order mark before a definition", "\xEF\xBB\xBF" "default = **/* | +add\ns | t | **/* | +add",
       "f:1: warning: the file starts with a byte-order mark, which kelvane reads as part of this line: the macro it "
       "defines is named \"\xEF\xBB\xBF" "default\" with the mark in front, and no option names it\n"},
      {"a byte-order mark before a comment", "\xEF\xBB\xBF# note\ns | t | **/* | +add",
       "f:1: error: kelvane skips this line and prints: #  ignore invalid cfg line \xEF\xBB\xBF# note\n"
       "f:1: warning: the file starts with a byte-order mark, which kelvane reads as part of this line\n"},
      {"a byte-order mark before a job", "\xEF\xBB\xBFs | t | **/* | +add",
       "f:1: warning: the file starts with a byte-order mark, which kelvane reads as part of this line: the job's "
       "source folder begins with it\n"},
      {"a missing bar", "s | t | **/* +add | +update",
       "f:1: warning: rule 1 \"**/* +add\" has a blank and then \"+\": a missing \"|\"? As written it is one pattern, "
       "blank and \"+\" included\n"},
      {"a rule for the top level only", "s | t | *.jpg | !*.tmp | **/*.png | +add",
       "f:1: warning: rule 1 \"*.jpg\" matches at the top level only: did you mean \"**/*.jpg\"?\n"
       "f:1: warning: rule 2 \"!*.tmp\" matches at the top level only: did you mean \"!**/*.tmp\"?\n"},
      {"a job line with =", "D:\\A | E:\\B | **/a=b\n= +add",
       "f:1: warning: this line holds \"=\", so it defines a macro named \"D:\\A | E:\\B | **/a\" and makes no job; a "
       "job line cannot hold \"=\"\n"
       "f:2: warning: this line defines a macro with an empty name, which no option can name\n"},
  };
  // The comparison takes the whole text, so a missing, additional or reordered finding fails the
  // row. Findings about single rules come in rule order, and those about the job as a whole, such
  // as the missing strategy switch, follow them.
  for (const Case& c : cases) EXPECT_EQ(findings(explain_text(c.text, october, {})), c.findings) << c.name;
}

// A pattern that does not parse ends the whole run, not just its job. The test checks that the
// explainer marks the job where that happens, leaves it unjudged and still reports bad patterns
// further down.
TEST(Explain, InvalidPatternsStopTheProgram) {
  // The second job has two bad rules, an unclosed brace and an unclosed bracket, to show that both
  // are reported and not just the first. The third has a stray closing brace, to show that
  // checking goes on past the stopping point without announcing a second stop.
  const char* text =
      "s1 | t1 | **/* | +add\n"
      "s2 | t2 | !**/{a,b | x[ | +add\n"
      "s3 | t3 | a} | +add\n";
  // One path is asked about so that an empty list of verdicts below means "not judged" and not
  // "nothing asked".
  Explanation explanation = explain_text(text, october, {"a"});
  // The size is asserted, not just expected, because the lines below index into jobs; going on
  // with fewer would read past the end. The same holds for has_value before the optional is read.
  ASSERT_EQ(explanation.jobs.size(), 3u);
  ASSERT_TRUE(explanation.stops_at.has_value());
  EXPECT_EQ(*explanation.stops_at, 1u);
  EXPECT_TRUE(explanation.jobs[0].judged);
  EXPECT_FALSE(explanation.jobs[1].judged);
  EXPECT_TRUE(explanation.jobs[1].verdicts.empty());
  EXPECT_EQ(findings(explanation),
            "f:2: error: rule 1 \"!**/{a,b\" is no valid pattern; kelvane prints: Invalid glob pattern: !**/{a,b, "
            "error parsing glob '**/{a,b': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?), exit\n"
            "f:2: error: rule 2 \"x[\" is no valid pattern; kelvane prints: Invalid glob pattern: x[, error parsing "
            "glob 'x[': unclosed character class; missing ']', exit\n"
            "f:2: error: kelvane stops at this job with exit status 101: neither it nor any job after it runs, in this "
            "file or in the files named after it\n"
            "f:3: error: rule 1 \"a}\" is no valid pattern; kelvane prints: Invalid glob pattern: a}, error parsing "
            "glob 'a}': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?), exit\n");
  // Errors give status 2 even though strict is false; strict matters only when there are warnings
  // and no errors.
  EXPECT_EQ(exit_status(explanation, false), 2);
}

// Rules are tried in order and the first that matches a path decides it; a path no rule matches is
// left out. The three jobs show a narrow rule before a wide one, an ignore rule before a
// catch-all, and no rules at all.
TEST(Explain, DecidingRuleForEachPath) {
  const char* text =
      "s | t | **/target/release/*.exe | !**/target/** | **/*.rs | +add\n"
      "s | t | !**/.*/** | **/* | +add\n"
      "s | t | +add\n";
  const std::vector<std::string> paths = {"target/release/app.exe", "target/debug/app.exe", "src/main.rs",
                                          ".git/config",            ".gitignore",           "README.md"};
  Explanation explanation = explain_text(text, october, paths);
  std::string out;
  for (const ExplainedJob& job : explanation.jobs) {
    for (const PathVerdict& verdict : job.verdicts) {
      // The verdict comes from the filter itself, the rule from the
      // explainer's own walk over the rules: they must agree.
      EXPECT_EQ(verdict.accepted, verdict.rule && job.rules[*verdict.rule].accept) << job.line << " " << verdict.path;
      out += std::to_string(job.line) + " " + verdict.path + " " + (verdict.accepted ? "kept" : "left out");
      // The stored rule is an index from zero, while messages count from one, hence the + 1.
      // Nothing is appended when no rule matched, which tells "left out by 2" from plain "left
      // out".
      if (verdict.rule) out += " by " + std::to_string(*verdict.rule + 1);
      out += "\n";
    }
  }
  EXPECT_EQ(out,
            "1 target/release/app.exe kept by 1\n"
            "1 target/debug/app.exe left out by 2\n"
            "1 src/main.rs kept by 3\n"
            "1 .git/config left out\n"
            "1 .gitignore left out\n"
            "1 README.md left out\n"
            "2 target/release/app.exe kept by 2\n"
            "2 target/debug/app.exe kept by 2\n"
            "2 src/main.rs kept by 2\n"
            "2 .git/config left out by 1\n"
            "2 .gitignore kept by 2\n"
            "2 README.md kept by 2\n"
            "3 target/release/app.exe left out\n"
            "3 target/debug/app.exe left out\n"
            "3 src/main.rs left out\n"
            "3 .git/config left out\n"
            "3 .gitignore left out\n"
            "3 README.md left out\n");
}

// A path in a form the rules never see would get a misleading verdict, so the question itself
// draws a note. Of the four paths, "docs/a" is the well-formed one and must get none.
TEST(Explain, PathsUnlikeAnyTheProgramJudges) {
  // An absolute path is judged below the job's folders instead (see
  // AbsolutePathsAreJudgedBelowTheSource).
  Explanation explanation = explain_text("s | t | **/* | +add", october, {"./a", "docs/", "docs/a", "../a"});
  // Asserted because the notes are indexed next. They follow the order of the paths and skip the
  // good one, so the fourth path, "../a", is at index 2.
  ASSERT_EQ(explanation.notes.size(), 3u);
  EXPECT_EQ(explanation.notes[0],
            "the path \"./a\" is unlike any path kelvane judges: those are relative to a job's folders, with "
            "no leading \"/\" or \"./\" and no trailing \"/\" (docs/a.txt)");
  EXPECT_NE(explanation.notes[1].find("\"docs/\""), std::string::npos);
  EXPECT_NE(explanation.notes[2].find("\"../a\""), std::string::npos);
  // Notes are about the question, not the file: no warning.
  EXPECT_EQ(explanation.count(Severity::warning), 0u);
}

// An absolute path is turned into one relative to the job's source or target before the rules see
// it, so the same path can be judged differently by each job.
TEST(Explain, AbsolutePathsAreJudgedBelowTheSource) {
  // The second source lies inside the first, so "/data/src/docs/a.txt" is "docs/a.txt" to the
  // first job and "a.txt" to the second.
  const char* text =
      "/data/src | /disk/t | !**/*.tmp | **/* | +add\n"
      "/data/src/docs | /disk/d | **/* | +add\n";
  // The paths probe the edges of "below the folder": a doubled slash and a "." part that must be
  // ignored, the target side, a folder that shares only a prefix with the source, the source
  // itself, and ".." leading out of it.
  const std::vector<std::string> paths = {"/data/src/docs/a.txt", "/data//src/./x.tmp", "/disk/t/b.txt",
                                          "/etc/passwd",          "/data/srcx/a.txt",   "/data/src",
                                          "/data/src/../etc/passwd"};
  Explanation explanation = explain_text(text, october, paths);
  EXPECT_TRUE(explanation.notes.empty());
  std::string report = format_report(explanation, "jobs.txt", october);
  std::string verdicts;
  // Collects just the verdict lines of each job from the report. The heading with its line breaks
  // is 10 characters long, so at + 10 is the start of the first verdict; lines are taken while
  // they begin with four blanks and a quote. After a last line with no break, npos + 1 wraps to 0,
  // and the comparison with the start of the report ends the loop.
  for (std::size_t at = report.find("\n  paths:\n"); at != std::string::npos; at = report.find("\n  paths:\n", at + 1))
    for (std::size_t line = at + 10; report.compare(line, 5, "    \"") == 0; line = report.find('\n', line) + 1)
      verdicts += report.substr(line, report.find('\n', line) + 1 - line);
  // "/data//src/./x.tmp" cleans up to "x.tmp" below the first source, where rule 1 ignores it.
  // "/data/src/../etc/passwd" resolves to "/data/etc/passwd" and is outside, although its text
  // starts with the source. The quoted path stays as it was asked, untidied.
  EXPECT_EQ(verdicts,
            "    \"/data/src/docs/a.txt\" (docs/a.txt below the source): kept by rule 2 \"**/*\"\n"
            "    \"/data//src/./x.tmp\" (x.tmp below the source): ignored by rule 1 \"!**/*.tmp\"\n"
            "    \"/disk/t/b.txt\" (b.txt below the target): kept by rule 2 \"**/*\"\n"
            "    \"/etc/passwd\": outside the job's source and target, so the job never sees it\n"
            "    \"/data/srcx/a.txt\": outside the job's source and target, so the job never sees it\n"
            "    \"/data/src\": outside the job's source and target, so the job never sees it\n"
            "    \"/data/src/../etc/passwd\": outside the job's source and target, so the job never sees it\n"
            "    \"/data/src/docs/a.txt\" (a.txt below the source): kept by rule 1 \"**/*\"\n"
            "    \"/data//src/./x.tmp\": outside the job's source and target, so the job never sees it\n"
            "    \"/disk/t/b.txt\": outside the job's source and target, so the job never sees it\n"
            "    \"/etc/passwd\": outside the job's source and target, so the job never sees it\n"
            "    \"/data/srcx/a.txt\": outside the job's source and target, so the job never sees it\n"
            "    \"/data/src\": outside the job's source and target, so the job never sees it\n"
            "    \"/data/src/../etc/passwd\": outside the job's source and target, so the job never sees it\n");
}

// A line break inside a name would split a message over two lines and could make a name look like
// a message of its own. Each message must show U+FFFD in its place.
TEST(Explain, LineBreaksInPathsShowAsReplacementCharacters) {
  // The leading "./" is there to draw a note, as a well-formed path would give no message that
  // quotes it.
  Explanation asked = explain_text("s | t | **/* | +add", october, {"./x\ny"});
  ASSERT_EQ(asked.notes.size(), 1u);
  EXPECT_EQ(asked.notes[0],
            "the path \"./x\uFFFDy\" is unlike any path kelvane judges: those are relative to a job's folders, with "
            "no leading \"/\" or \"./\" and no trailing \"/\" (docs/a.txt)");

  testing::TempDir dir;
  // The content is a sound job, so the ending of the name is what draws the finding. The break
  // stands in the middle of the name, before ".conf".
  testing::write_file(dir / "jobs\n.conf", "s | t | **/* | +add\n");
  // A folder whose name ends in "txt" gets past the check of the ending and fails only on reading,
  // which reaches the second message that quotes a path.
  std::filesystem::create_directories(dir / "folder\r.txt");
  // Both members are strings, not literals, because the temporary folder's path is known only at
  // run time and is part of the expected text.
  struct Case { std::string path; std::string finding; };
  const Case cases[] = {
      {(dir / "jobs\n.conf").string(),
       "kelvane takes an argument for a configuration file only when it ends in \"txt\", so it would refuse \"" +
           dir.path().string() + "/jobs\uFFFD.conf\" and run nothing (exit status 2)"},
      {(dir / "folder\r.txt").string(),
       "kelvane cannot read the file and runs none of its jobs; it prints: # Reading jobs from " +
           dir.path().string() + "/folder\uFFFD.txt, failed: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    Explanation explanation = explain_file(c.path, october, {});
    // Asserted because the first finding is read next; an empty list would otherwise be indexed.
    ASSERT_FALSE(explanation.findings.empty()) << c.path;
    EXPECT_EQ(explanation.findings[0].text, c.finding) << c.path;
  }
}

// Status 0 means no errors and, under strict, no warnings either; 1 is warnings under strict; 2 is
// errors, strict or not.
TEST(Explain, ExitStatus) {
  struct Case { const char* text; bool strict; int status; };
  // "syn_code" names no macro and so draws a warning, which counts only in the strict row. "bad"
  // is a skipped line and thus an error, so strict changes nothing. An empty text has no findings
  // and gives 0 even under strict.
  const Case cases[] = {
      {"s | t | **/* | +add", false, 0},
      {"s | t | **/* | +add", true, 0},
      {"s | t | syn_code | +add", false, 0},
      {"s | t | syn_code | +add", true, 1},
      {"bad", false, 2},
      {"bad", true, 2},
      {"", true, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(exit_status(explain_text(c.text, october, {}), c.strict), c.status) << c.text << " strict " << c.strict;
}

// Explaining must have no side effects on the file asked about, even where the program itself
// would create one.
TEST(Explain, ReadsTheFileWithoutEverWritingIt) {
  testing::TempDir dir;
  struct Case { const char* name; std::string path; const char* findings; };
  // The bytes FF and FE occur nowhere in valid UTF-8, so reading succeeds and decoding fails.
  testing::write_file(dir / "bad.txt", "\xff\xfe");
  testing::write_file(dir / "jobs.conf", "s | t | **/* | +add\n");
  // The expected texts are beginnings, not whole findings: two of them stop just before the part
  // that quotes a path or a system message.
  const Case cases[] = {
      {"missing", (dir / "missing.txt").string(),
       ": error: the file does not exist; kelvane would write its commented template there and run no job\n"},
      {"a folder", dir.path().string() + "/",
       ": error: kelvane cannot read the file and runs none of its jobs; it prints: # Reading jobs from "},
      {"not UTF-8", (dir / "bad.txt").string(),
       ": error: the file is not valid UTF-8; kelvane prints \"failed: stream did not contain valid UTF-8\" and runs "
       "none of its jobs\n"},
      {"a name kelvane would not take", (dir / "jobs.conf").string(),
       ": error: kelvane takes an argument for a configuration file only when it ends in \"txt\", so it would refuse "
       "\""},
  };
  for (const Case& c : cases) {
    std::string out = format_findings(explain_file(c.path, october, {}), c.path);
    // The path serves as the label of the findings, so the output must begin with it. It is cut
    // off before the next comparison because it differs from run to run.
    EXPECT_EQ(out.substr(0, c.path.size()), c.path) << c.name;
    EXPECT_EQ(out.substr(c.path.size(), std::string(c.findings).size()), c.findings) << c.name;
  }
  // Checked after the loop has explained missing.txt. Neither the template the program would write
  // there nor a log file beside it may exist.
  EXPECT_FALSE(testing::exists(dir / "missing.txt"));
  EXPECT_FALSE(testing::exists(dir / "missing.log"));
}

}  // namespace
}  // namespace kelvane
