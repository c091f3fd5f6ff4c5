// The parser's observer: what it hears of each line, and that watching
// changes nothing the parser does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/job_dump.h"
#include "jobs/job_grammar.h"
#include "support/macro_chain.h"

namespace kelvane {
namespace {

using testing::dump;
using testing::report_lines;

// Every parse here gets this instant, so %Y gives 2026 and %q gives 4 on whatever day the tests
// run.
constexpr LocalDateTime october{2026, 10, 29, 18, 36, 23};

// Macros are listed from the one written on the line inwards: "+add" with default and
// sync_strategy becomes "[+add] via default>sync_strategy". With no macros only the bracketed text
// is left.
std::string with_chain(std::string_view text, const std::vector<std::string_view>& macros) {
  std::string out = "[" + std::string(text) + "]";
  for (std::size_t i = 0; i < macros.size(); ++i) out += (i ? ">" : " via ") + std::string(macros[i]);
  return out;
}

// Every event as one line:
//   "3 macro [m] = [a | b]"
//   "5 job [s] [t] rules [a] strategy | [a] via m | default"
//   "5 drop repeated [+add]"
//   "7 report [#  ignore invalid cfg line x]"
class EventLog final : public ParseObserver {
 public:
  void macro_defined(std::size_t line, std::string_view name, std::string_view definition) override {
    events += std::to_string(line) + " macro [" + std::string(name) + "] = [" + std::string(definition) + "]\n";
  }
  // The job's own fields come first, then the option list with the macro chain of each option,
  // which the job itself does not carry. The "| default" mark means the line had no options and
  // the default macro was taken; naming default on the line does not set it.
  void job_made(std::size_t line, const Job& job, const std::vector<Option>& options, bool took_default) override {
    events += std::to_string(line) + " job " + dump(job) + " |";
    for (const Option& option : options) events += " " + with_chain(option.text, option.macros);
    if (took_default) events += " | default";
    events += "\n";
    // This stores a copy, so the later comparison with the returned jobs does not depend on the
    // reference outliving the call.
    made.push_back(job);
  }
  void option_dropped(std::size_t line, const Option& option, Drop why) override {
    // Any reason other than repeated is printed as too deep, so a new Drop value would need its
    // own text here.
    events += std::to_string(line) + " drop " + (why == Drop::repeated ? "repeated " : "too deep ") +
              with_chain(option.text, option.macros) + "\n";
  }
  void line_reported(std::size_t line, std::string_view message) override {
    events += std::to_string(line) + " report [" + std::string(message) + "]\n";
  }

  // All four hooks append to this one string, so a comparison checks the order of the calls as
  // well as their contents. A dropped option, for example, shows before the job of its line.
  std::string events;
  std::vector<Job> made;
};

using testing::macro_chain;

// The text is a std::string so that a row can hold text built at run time, as the macro_chain rows
// do; the expected events are plain literals.
struct Case {
  const char* name;
  std::string text;
  const char* events;
};

// The table is built on the first call and then shared by the tests that loop over it. In the
// eleven-level row, m1 stands on the job line as level one and m10 is still expanded as level ten;
// the m11 it names would be level eleven, so it is dropped with a chain of ten names and the job
// is made without options.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"template's active lines",
       "ignore_dir = !**/.*/**\n"
       "accept_file = **/*\n"
       "sync_strategy = +add | -delete | +update | +replace | #dry-run\n"
       "default = ignore_dir | accept_file | sync_strategy\n"
       "\n"
       "D:\\源目录 | E:\\宿目录\n",
       "1 macro [ignore_dir] = [!**/.*/**]\n"
       "2 macro [accept_file] = [**/*]\n"
       "3 macro [sync_strategy] = [+add | -delete | +update | +replace | #dry-run]\n"
       "4 macro [default] = [ignore_dir | accept_file | sync_strategy]\n"
       "6 job [D:\\源目录] [E:\\宿目录] rules [!**/.*/**] [**/*] strategy [+add] [-delete] [+update] [+replace] |"
       " [!**/.*/**] via default>ignore_dir [**/*] via default>accept_file [+add] via default>sync_strategy"
       " [-delete] via default>sync_strategy [+update] via default>sync_strategy [+replace] via default>sync_strategy"
       " | default\n"},
      {"options written on the line have no macros",
       "s | t | **/* | +add", "1 job [s] [t] rules [**/*] strategy [+add] | [**/*] [+add]\n"},
      {"default named on the line is no taken default",
       "default = +add\ns | t | default", "1 macro [default] = [+add]\n2 job [s] [t] rules strategy [+add] | [+add] via default\n"},
      {"misspelt macro", "sync_code = **/*.rs\ns | t | syn_code",
       "1 macro [sync_code] = [**/*.rs]\n2 job [s] [t] rules [syn_code] strategy | [syn_code]\n"},
      {"repeated option", "s | t | +add | -add | +add",
       "1 drop repeated [+add]\n1 job [s] [t] rules strategy [+add] [-add] | [+add] [-add]\n"},
      {"repeat through a macro", "m = **/* | +add\ns | t | **/* | m",
       "1 macro [m] = [**/* | +add]\n2 drop repeated [**/*] via m\n2 job [s] [t] rules [**/*] strategy [+add] | [**/*] [+add] via m\n"},
      {"macro naming itself", "m = a | m | b\ns | t | m",
       "1 macro [m] = [a | m | b]\n2 drop repeated [m] via m\n2 job [s] [t] rules [a] [b] strategy | [a] via m [b] via m\n"},
      {"eleven levels", macro_chain(11),
       "1 macro [m1] = [m2]\n2 macro [m2] = [m3]\n3 macro [m3] = [m4]\n4 macro [m4] = [m5]\n5 macro [m5] = [m6]\n"
       "6 macro [m6] = [m7]\n7 macro [m7] = [m8]\n8 macro [m8] = [m9]\n9 macro [m9] = [m10]\n10 macro [m10] = [m11]\n"
       "11 macro [m11] = [+add]\n"
       "12 drop too deep [m11] via m1>m2>m3>m4>m5>m6>m7>m8>m9>m10\n"
       "12 job [s] [t] rules strategy |\n"},
      {"ten levels", macro_chain(10),
       "1 macro [m1] = [m2]\n2 macro [m2] = [m3]\n3 macro [m3] = [m4]\n4 macro [m4] = [m5]\n5 macro [m5] = [m6]\n"
       "6 macro [m6] = [m7]\n7 macro [m7] = [m8]\n8 macro [m8] = [m9]\n9 macro [m9] = [m10]\n10 macro [m10] = [+add]\n"
       "11 job [s] [t] rules strategy [+add] | [+add] via m1>m2>m3>m4>m5>m6>m7>m8>m9>m10\n"},
      {"reports with their line numbers, comments and blanks counted",
       "# comment\n\nonly one\n   \ns | t%\ns | t | x%q\n",
       "3 report [#  ignore invalid cfg line only one]\n"
       "5 report [Fail to parse job line \"s | t%\", end with %, only support %Y%m%d%H%M%S%q]\n"
       "6 job [s] [t] rules [x4] strategy | [x4]\n"},
      {"CR LF lines count like LF lines", "a = +add\r\n\r\nbad\r\ns | t | a\r\n",
       "1 macro [a] = [+add]\n3 report [#  ignore invalid cfg line bad]\n4 job [s] [t] rules strategy [+add] | [+add] via a\n"},
      {"a lone CR ends no line", "bad\rx\ns | t", "1 report [#  ignore invalid cfg line bad\rx]\n2 job [s] [t] rules strategy |\n"},
      {"placeholders replaced in definitions", "snap = **/%Y/*\ns | t | snap",
       "1 macro [snap] = [**/2026/*]\n2 job [s] [t] rules [**/2026/*] strategy | [**/2026/*] via snap\n"},
      {"a job line with = defines a macro", "D:\\A | E:\\B | **/a=b", "1 macro [D:\\A | E:\\B | **/a] = [b]\n"},
  };
  return all;
}

TEST(ParseObserver, HearsEveryLineWithItsNumber) {
  for (const Case& c : cases()) {
    EventLog events;
    std::vector<Job> jobs = parse_jobs(c.text, october, &events).jobs;
    EXPECT_EQ(events.events, c.events) << c.name;
    // The job it is shown is the job the parser returns.
    EXPECT_EQ(dump(events.made), dump(jobs)) << c.name;
  }
}

// The same text is parsed once without an observer and once with one, and both the jobs and the
// reports have to agree, over all the rows of the table.
TEST(ParseObserver, WatchingChangesNothing) {
  for (const Case& c : cases()) {
    ParsedJobs plain = parse_jobs(c.text, october);

    EventLog events;
    ParsedJobs watched = parse_jobs(c.text, october, &events);

    EXPECT_EQ(dump(watched.jobs), dump(plain.jobs)) << c.name;
    EXPECT_EQ(report_lines(watched.reports), report_lines(plain.reports)) << c.name;
  }
}

TEST(ParseObserver, ReportsCarryExactlyWhatTheLogGot) {
  const std::string text = "x\ns | %y\n\ny\n";
  struct Messages final : ParseObserver {
    // The text named here is the member declared below, not the input string of the test, which a
    // local class could not use. The added line end matches what report_lines puts after each
    // message.
    void line_reported(std::size_t, std::string_view message) override { text += std::string(message) + "\n"; }
    std::string text;
  } messages;
  // The observer fills its string during this call, so the comparisons have to come after it.
  const std::string reported = report_lines(parse_jobs(text, october, &messages).reports);
  EXPECT_EQ(messages.text, reported);
  EXPECT_EQ(reported,
            "#  ignore invalid cfg line x\n"
            "Fail to parse job line \"s | %y\", invalid %y, only support %Y%m%d%H%M%S%q\n"
            "#  ignore invalid cfg line y\n");
}

}  // namespace
}  // namespace kelvane
