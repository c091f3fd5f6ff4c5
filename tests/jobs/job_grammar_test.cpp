/*
 * Checks the job grammar from text to jobs and reports. Most tests are tables of rows that go
 * through check and parse, which turn the jobs and the reports into strings and compare them with
 * the expected ones. The remaining tests build their text in loops, to reach the nesting limit,
 * large inputs and other line ends, or read the clock. Macros and the default are looked up as
 * each job line is met, so the order of lines within a row is part of the case.
 */
#include "jobs/job_grammar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "jobs/job_dump.h"
#include "support/macro_chain.h"

namespace kelvane {
namespace {

using testing::dump;
using testing::report_lines;

// The placeholder rows spell out this instant, such as 2026-10-29, 18_36_23 and 4 for %q, so a
// change here means changing them too.
constexpr LocalDateTime october{2026, 10, 29, 18, 36, 23};

struct Parsed {
  std::string jobs;  // dump of the jobs, one line each
  std::string err;   // the reports, as standard error shows them
};

// Tests that leave out the instant get the fixed one, which keeps their results independent of the
// clock.
Parsed parse(std::string_view text, const LocalDateTime& now = october) {
  ParsedJobs parsed = parse_jobs(text, now);
  return {dump(parsed.jobs), report_lines(parsed.reports)};
}

// An empty jobs string means that no job was made, and an empty errors string that nothing was
// reported; both are compared, so a row cannot pass with an unexpected report.
struct Case {
  const char* name;
  const char* text;
  const char* jobs;
  const char* errors;
};

// Both checks are EXPECT, so a row with wrong jobs still shows its reports and the rows after it
// still run.
void check(const Case& c) {
  Parsed parsed = parse(c.text);
  EXPECT_EQ(parsed.jobs, c.jobs) << c.name;
  EXPECT_EQ(parsed.err, c.errors) << c.name;
}

// In the macro of macros, abc expands cover_all fully before sync_code. What sync_code repeats,
// such as +add, is dropped, so it adds only its own glob and +delete. Opposites like -delete and
// +delete are different texts and both stay. The commas in {rs,toml,lock} split nothing, as only
// bars part fields. A misspelt macro name becomes a filter rule without a report.
TEST(JobGrammar, WorkedExamples) {
  const Case cases[] = {
      {"plain job line",
       "D:\\A | E:\\B | !**/.git/** | **/* | +add | -delete | +update | -replace",
       "[D:\\A] [E:\\B] rules [!**/.git/**] [**/*] strategy [+add] [-delete] [+update] [-replace]\n", ""},
      {"template's active lines",
       "ignore_dir = !**/.*/**\n"
       "accept_file = **/*\n"
       "sync_strategy = +add | -delete | +update | +replace | #dry-run\n"
       "default = ignore_dir | accept_file | sync_strategy\n"
       "\n"
       "D:\\源目录 | E:\\宿目录\n",
       "[D:\\源目录] [E:\\宿目录] rules [!**/.*/**] [**/*] strategy [+add] [-delete] [+update] [+replace]\n", ""},
      {"macro of macros",
       "cover_all = !**/.git/** | !**/*.tmp | **/* | +add | -delete | +update | -replace\n"
       "sync_code = !**/.git/** | **/*.{rs,toml,lock} | +add | +delete | +update | -replace\n"
       "abc = cover_all | sync_code\n"
       "D:\\A | E:\\B | abc\n",
       "[D:\\A] [E:\\B] rules [!**/.git/**] [!**/*.tmp] [**/*] [**/*.{rs,toml,lock}]"
       " strategy [+add] [-delete] [+update] [-replace] [+delete]\n",
       ""},
      {"misspelt macro name", "D:\\A | E:\\B | syn_code", "[D:\\A] [E:\\B] rules [syn_code] strategy\n", ""},
  };
  for (const Case& c : cases) check(c);
}

// Lines end at LF only, and white space, including a CR, is trimmed from their ends and from each
// field. Empty fields and fields beginning with # are dropped before positions are counted, so "s
// | #t | u" has u as its target. A line left with fewer than two fields is reported and parsing
// goes on. An option goes to the strategy only if it is exactly a keyword; everything else becomes
// a filter rule.
TEST(JobGrammar, LinesAndFields) {
  const Case cases[] = {
      {"comments and blank lines", "# a | b\n   \n\t# x | y\n\u3000\n#\n", "", ""},
      {"empty text", "", "", ""},
      {"hash inside a field is text", "s#1 | t#2 | a#b", "[s#1] [t#2] rules [a#b] strategy\n", ""},
      {"CR LF line ends", "a | b | +add\r\nc | d\r\n", "[a] [b] rules strategy [+add]\n[c] [d] rules strategy\n", ""},
      {"lone CR stays in the line", "a\rb | c\rd | x\ry\n", "[a\rb] [c\rd] rules [x\ry] strategy\n", ""},
      {"lone CR ends no line", "a | b\rc | d\n", "[a] [b\rc] rules [d] strategy\n", ""},
      {"trailing CR trimmed", "a | b\r", "[a] [b] rules strategy\n", ""},
      {"CR CR LF", "a | b\r\r\nc | d", "[a] [b] rules strategy\n[c] [d] rules strategy\n", ""},
      {"Unicode white space trimmed", "\u3000a\u00A0|\tb\u2003| \u00A0x y\u3000\u0085\n",
       "[a] [b] rules [x y] strategy\n", ""},
      {"inner blanks stay", "s | t | **/a b.txt", "[s] [t] rules [**/a b.txt] strategy\n", ""},
      {"byte-order mark is text", "\uFEFF# a | b\n", "[\uFEFF# a] [b] rules strategy\n", ""},
      {"paths kept as written", "D:\\源目录\\ | E:/宿/./目录/ | x", "[D:\\源目录\\] [E:/宿/./目录/] rules [x] strategy\n", ""},
      {"first field begins with #", "| #x | s | t | +add", "[s] [t] rules strategy [+add]\n", ""},
      {"second field begins with #", "s | #t | u", "[s] [u] rules strategy\n", ""},
      {"empty pieces take no position", "s |  | \t | t | | +add", "[s] [t] rules strategy [+add]\n", ""},
      {"two fields, the second begins with #", "s | #t", "", "#  ignore invalid cfg line s | #t\n"},
      {"bare folder path", "  D:\\A  ", "", "#  ignore invalid cfg line D:\\A\n"},
      {"only bars", "| |", "", "#  ignore invalid cfg line | |\n"},
      {"bad lines reported in order, good ones kept", "x\na | b\ny | #z\n", "[a] [b] rules strategy\n",
       "#  ignore invalid cfg line x\n#  ignore invalid cfg line y | #z\n"},
      {"not strategy keywords", "s | t | +dry-run | -dry-run | +Add | + add | DRY-RUN | add | dry-run",
       "[s] [t] rules [+dry-run] [-dry-run] [+Add] [+ add] [DRY-RUN] [add] strategy [dry-run]\n", ""},
      {"every keyword", "s | t | +add | +delete | +update | +replace | -add | -delete | -update | -replace | dry-run",
       "[s] [t] rules strategy [+add] [+delete] [+update] [+replace] [-add] [-delete] [-update] [-replace] [dry-run]\n",
       ""},
      {"repeated options keep the first", "s | t | +add | -add | +add | **/* | **/*",
       "[s] [t] rules [**/*] strategy [+add] [-add]\n", ""},
      {"seen set is per job line", "s | t | +add\ns2 | t2 | +add",
       "[s] [t] rules strategy [+add]\n[s2] [t2] rules strategy [+add]\n", ""},
  };
  for (const Case& c : cases) check(c);
}

// The first = on a line splits name from definition, so " m =  a=b | c " defines m as "a=b | c".
// An option is looked up as a macro before it is tested as a keyword, which is why +add can be
// redefined. Names inside a definition are resolved when a job line uses them, so they may be
// defined later, but above that job line. Cycles end through the seen set: b gives y, then c gives
// z, then a gives x, and the b that a names is already seen.
TEST(JobGrammar, Macros) {
  const Case cases[] = {
      {"= in a glob makes a macro definition", "D:\\A | E:\\B | **/a=b\n", "", ""},
      {"the name is what precedes the first =", "**/a=b\ns | t | **/a", "[s] [t] rules [b] strategy\n", ""},
      {"name and definition trimmed, definition keeps later =", " m\u3000 =  a=b | c \ns | t | m",
       "[s] [t] rules [a=b] [c] strategy\n", ""},
      {"definition pieces trimmed, # pieces dropped", "m =  a \u3000| # b |  | #c | d\ns | t | m",
       "[s] [t] rules [a] [d] strategy\n", ""},
      {"empty definition", "e =\ns | t | e | +add", "[s] [t] rules strategy [+add]\n", ""},
      {"empty name stored silently", "= +add\ns | t", "[s] [t] rules strategy\n", ""},
      {"source and target are no macros", "s = x\nt = y\ns | t | +add", "[s] [t] rules strategy [+add]\n", ""},
      {"macro named like a keyword", "+add = -add | +update\ns | t | +add", "[s] [t] rules strategy [-add] [+update]\n",
       ""},
      {"macro named like a glob", "**/* = **/*.txt\ns | t | **/*", "[s] [t] rules [**/*.txt] strategy\n", ""},
      {"names are case-sensitive", "m = +add\ns | t | M", "[s] [t] rules [M] strategy\n", ""},
      {"macro defined below the line is not seen", "s | t | m\nm = +add\n", "[s] [t] rules [m] strategy\n", ""},
      {"definition may name a later macro", "a = b | **/x\nb = +add\ns | t | a",
       "[s] [t] rules [**/x] strategy [+add]\n", ""},
      {"redefinition between job lines", "m = +add\ns1 | t1 | m\nm = -add\ns2 | t2 | m\n",
       "[s1] [t1] rules strategy [+add]\n[s2] [t2] rules strategy [-add]\n", ""},
      {"repeat across macro and line", "m = **/* | +add\ns | t | **/* | m | +add", "[s] [t] rules [**/*] strategy [+add]\n",
       ""},
      {"macro names itself", "m = a | m | b\ns | t | m", "[s] [t] rules [a] [b] strategy\n", ""},
      {"two macros name each other", "m1 = a | m2\nm2 = b | m1\ns | t | m1 | m2", "[s] [t] rules [a] [b] strategy\n",
       ""},
      {"cycle through three", "a = x | b\nb = y | c\nc = z | a\ns | t | b", "[s] [t] rules [y] [z] [x] strategy\n", ""},
  };
  for (const Case& c : cases) check(c);
}

// The default macro applies only when no option is left once the # fields are dropped, so "#-add"
// does not keep it away, while a single written option replaces it entirely. The definition in
// force is the latest one above the job line.
TEST(JobGrammar, DefaultMacro) {
  const Case cases[] = {
      {"no options, no default", "s | t\ns | t | #+add", "[s] [t] rules strategy\n[s] [t] rules strategy\n", ""},
      {"only a definition above counts", "s1 | t1\ndefault = +add\ns2 | t2\n",
       "[s1] [t1] rules strategy\n[s2] [t2] rules strategy [+add]\n", ""},
      {"options that all begin with # count as none", "default = +add\ns | t | #-add | # x",
       "[s] [t] rules strategy [+add]\n", ""},
      {"written options replace default", "default = +add\ns | t | -add", "[s] [t] rules strategy [-add]\n", ""},
      {"default named like any macro", "default = +add\ns | t | **/* | default",
       "[s] [t] rules [**/*] strategy [+add]\n", ""},
      {"latest default above", "default = +add\ndefault = -add\ns | t", "[s] [t] rules strategy [-add]\n", ""},
      {"empty default", "default =\ns | t", "[s] [t] rules strategy\n", ""},
  };
  for (const Case& c : cases) check(c);
}

// Placeholders are replaced in the whole line before it is split, so they work in macro names (m%d
// becomes m29) and a bad one counts even inside a # field. Comment lines are passed over first, so
// "#%" is fine. A placeholder error quotes the trimmed line as written, but the report for an
// invalid line shows the replaced text: "D:\%Y" appears as D:\2026. A line with a bad placeholder
// yields neither a job nor a macro.
TEST(JobGrammar, TimePlaceholders) {
  const Case cases[] = {
      {"target snapshot folder", "s | E:\\B\\%Y-%m-%d\\%H_%M_%S | +add",
       "[s] [E:\\B\\2026-10-29\\18_36_23] rules strategy [+add]\n", ""},
      {"source and glob too", "D:\\%Y | t | **/%q/*", "[D:\\2026] [t] rules [**/4/*] strategy\n", ""},
      {"macro stores the digits", "snap = **/%Y%m%d/*\ns | t | snap", "[s] [t] rules [**/20261029/*] strategy\n", ""},
      {"placeholder in a macro name", "m%d = +add\ns | t | m29", "[s] [t] rules strategy [+add]\n", ""},
      {"trailing %H%", "s | E:\\B\\%H%", "",
       "Fail to parse job line \"s | E:\\B\\%H%\", end with %, only support %Y%m%d%H%M%S%q\n"},
      {"%%", "s | t%%x", "", "Fail to parse job line \"s | t%%x\", invalid %%, only support %Y%m%d%H%M%S%q\n"},
      {"%y", "s | t_%y", "", "Fail to parse job line \"s | t_%y\", invalid %y, only support %Y%m%d%H%M%S%q\n"},
      {"%D", "s | t_%D", "", "Fail to parse job line \"s | t_%D\", invalid %D, only support %Y%m%d%H%M%S%q\n"},
      {"% in a # field still counts", "s | t | #50%x", "",
       "Fail to parse job line \"s | t | #50%x\", invalid %x, only support %Y%m%d%H%M%S%q\n"},
      {"line as read, trimmed, before replacement", "  s | %Y | %中  ", "",
       "Fail to parse job line \"s | %Y | %中\", invalid %中, only support %Y%m%d%H%M%S%q\n"},
      {"a bad definition defines nothing", "m = +add | 5%x\ns | t | m", "[s] [t] rules [m] strategy\n",
       "Fail to parse job line \"m = +add | 5%x\", invalid %x, only support %Y%m%d%H%M%S%q\n"},
      {"parsing goes on after an error", "s | t%\na | b", "[a] [b] rules strategy\n",
       "Fail to parse job line \"s | t%\", end with %, only support %Y%m%d%H%M%S%q\n"},
      {"invalid line shows the replaced text", "D:\\%Y", "", "#  ignore invalid cfg line D:\\2026\n"},
      {"comment line with a lone %", "# 100% | x\n#%", "", ""},
  };
  for (const Case& c : cases) check(c);
}

// The text has a default, a macro, a blank line, a comment, two jobs and a bad line, so a CR left
// behind would show in a rule, a path or the report.
TEST(JobGrammar, LineEndsDoNotMatter) {
  const std::string lf =
      "default = **/* | +add\n"
      "m = !**/.git/** | -delete\n"
      "\n"
      "# comment\n"
      "D:\\A | E:\\B\\%Y | m\n"
      "C:\\x | C:\\y\n"
      "bad line\n";
  std::string crlf;
  // Both arms build a std::string, as the conditional needs one common type for the two-character
  // and the one-character piece.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  Parsed with_lf = parse(lf);
  Parsed with_crlf = parse(crlf);
  // The LF result is checked against fixed text first; otherwise two equally wrong results would
  // pass the comparison with CR LF below.
  EXPECT_EQ(with_lf.jobs,
            "[D:\\A] [E:\\B\\2026] rules [!**/.git/**] strategy [-delete]\n"
            "[C:\\x] [C:\\y] rules [**/*] strategy [+add]\n");
  EXPECT_EQ(with_lf.err, "#  ignore invalid cfg line bad line\n");
  EXPECT_EQ(with_crlf.jobs, with_lf.jobs);
  EXPECT_EQ(with_crlf.err, with_lf.err);
}

using testing::macro_chain;

// Ten macros in a row still reach +add, and from eleven on the last one is out of reach. The job
// line itself is kept, without that option, and the parser's reports stay empty, so only an
// observer hears of the drop.
TEST(JobGrammar, MacrosNestTenLevels) {
  struct Row { int length; const char* jobs; };
  const Row rows[] = {
      {1, "[s] [t] rules strategy [+add]\n"},
      {9, "[s] [t] rules strategy [+add]\n"},
      {10, "[s] [t] rules strategy [+add]\n"},
      {11, "[s] [t] rules strategy\n"},
      {12, "[s] [t] rules strategy\n"},
  };
  for (const Row& row : rows) {
    Parsed parsed = parse(macro_chain(row.length));
    EXPECT_EQ(parsed.jobs, row.jobs) << row.length << " macros";
    EXPECT_EQ(parsed.err, "") << row.length << " macros";
  }
}

TEST(JobGrammar, DeepChainStopsAtTheLimit) {
  // Far more levels than the default stack would hold (each level of
  // expansion takes over a hundred bytes) if the limit did not also bound
  // the recursion. Each level gives its own rule before naming the
  // next, so the rules show exactly which levels were expanded.
  constexpr int length = 100000;
  std::string text;
  // Line i reads "m0 = r0 | m1" for i = 0. The last line names a macro that is never defined,
  // which does not matter because expansion stops long before it.
  for (int i = 0; i < length; ++i)
    text += "m" + std::to_string(i) + " = r" + std::to_string(i) + " | m" + std::to_string(i + 1) + "\n";
  text += "s | t | m0\n";
  Parsed parsed = parse(text);
  // m0 is level one, so m9 is level ten and gives r9; the m10 it names would be level eleven and
  // is dropped.
  EXPECT_EQ(parsed.jobs, "[s] [t] rules [r0] [r1] [r2] [r3] [r4] [r5] [r6] [r7] [r8] [r9] strategy\n");
  EXPECT_EQ(parsed.err, "");
}

TEST(JobGrammar, DroppedDeepMacroStaysDroppedHigherUp) {
  // The too-deep macro is seen first at the limit and is then in the seen
  // set, so naming it again nearer the top gives nothing either.
  std::string text;
  // This gives m1 = m2 up to m10 = m11, so going in through m1 meets m11 at level eleven, while
  // m11 named on the job line is level one.
  for (int i = 1; i < 11; ++i) text += "m" + std::to_string(i) + " = m" + std::to_string(i + 1) + "\n";
  text += "m11 = +add\n";
  text += "s | t | m1 | m11\n";
  // With the order turned round, m11 is expanded at level one and gives +add before the chain from
  // m1 comes to it. The order of options therefore decides whether the option survives.
  text += "s | t | m11 | m1\n";
  Parsed parsed = parse(text);
  EXPECT_EQ(parsed.jobs, "[s] [t] rules strategy\n[s] [t] rules strategy [+add]\n");
}

// Three job lines each strain one thing: a default that names 100000 macros, a single field of
// 1048576 bytes, and 100000 options written on the line.
TEST(JobGrammar, LargeInputs) {
  // Many macros, a very long line and many options: the results must be
  // whole, however large the input.
  constexpr int count = 100000;
  std::string text;
  // The macros are named side by side, so each one sits just one level below default and the
  // nesting limit plays no part.
  std::string uses = "default = ";
  for (int i = 0; i < count; ++i) {
    text += "m" + std::to_string(i) + " = r" + std::to_string(i) + "\n";
    uses += (i ? " | m" : "m") + std::to_string(i);
  }
  text += uses + "\n";
  // Having no options, this line takes the default built above; the next two write their own and
  // leave it alone.
  text += "s | t\n";
  const std::string long_field(1 << 20, 'x');
  text += "s | t | " + long_field + " | +add\n";
  std::string many = "s | t";
  for (int i = 0; i < count; ++i) many += " | o" + std::to_string(i);
  text += many + "\n";

  ParsedJobs parsed = parse_jobs(text, october);
  const std::vector<Job>& jobs = parsed.jobs;
  // The counts are asserted before any element is read, since indexing a missing job, or calling
  // front or back on an empty rule list, would be undefined.
  ASSERT_EQ(jobs.size(), 3u);
  ASSERT_EQ(jobs[0].filter_rules.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(jobs[0].filter_rules.front(), "r0");
  EXPECT_EQ(jobs[0].filter_rules.back(), "r" + std::to_string(count - 1));
  ASSERT_EQ(jobs[1].filter_rules.size(), 1u);
  EXPECT_EQ(jobs[1].filter_rules[0], long_field);
  EXPECT_EQ(jobs[1].strategy_options, std::vector<std::string>{"+add"});
  ASSERT_EQ(jobs[2].filter_rules.size(), static_cast<std::size_t>(count));
  // An element from the middle shows a lost or reordered option that the count alone would not.
  EXPECT_EQ(jobs[2].filter_rules[12345], "o12345");
  EXPECT_EQ(report_lines(parsed.reports), "");
}

// No instant is passed, so parse_jobs has to read the clock itself.
TEST(JobGrammar, ReadsTheClockOnceWhenNotGivenAnInstant) {
  LocalDateTime before = local_now();
  std::vector<Job> jobs = parse_jobs("s | %Y-%m-%d\ns2 | %Y-%m-%d").jobs;
  LocalDateTime after = local_now();
  const auto day = [](const LocalDateTime& t) {
    // A date such as 2026-10-29 takes ten characters and the closing null, and snprintf never
    // writes past the size it is given.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
    return std::string(text);
  };
  ASSERT_EQ(jobs.size(), 2u);
  const std::string target = path_display(jobs[0].target);
  // The parser's reading falls between the two taken here, so if midnight passes during the call
  // the target still matches one of the two days.
  EXPECT_TRUE(target == day(before) || target == day(after)) << target;
  // Both job lines must show the same day, as they would not if each line read the clock and
  // midnight fell between them.
  EXPECT_EQ(path_display(jobs[1].target), target);
}

// The match is exact: case counts, no blanks are allowed, and dry-run takes no sign while the
// other four words need one. A caller has to trim first, since "+add " is refused.
TEST(JobGrammar, StrategyKeywords) {
  for (const char* keyword : {"+add", "+delete", "+update", "+replace", "-add", "-delete", "-update", "-replace", "dry-run"})
    EXPECT_TRUE(is_strategy_keyword(keyword)) << keyword;
  for (const char* text : {"add", "+dry-run", "-dry-run", "+Add", "+ add", "DRY-RUN", "+add ", "", "+", "dry_run"})
    EXPECT_FALSE(is_strategy_keyword(text)) << text;
}

}  // namespace
}  // namespace kelvane
