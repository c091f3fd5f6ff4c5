// Configuration files at the edges: encodings that are not quite UTF-8, NUL
// bytes, old line ends and sizes far beyond what anyone writes by hand. Each
// must give the reader's messages and never crash or hang.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jobs/config_file.h"
#include "jobs/job_dump.h"
#include "jobs/job_grammar.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::dump;
using testing::RecordingConsole;
using testing::report_lines;
using testing::TempDir;

constexpr LocalDateTime october{2026, 10, 29, 18, 36, 23};
const std::string not_utf8 = ", failed: stream did not contain valid UTF-8\n";

struct Loaded {
  std::vector<Job> jobs;
  std::string outcome;  // what follows "# Reading jobs from {path}" on standard output
  std::string err;
};

// Writes bytes as a configuration file and reads it the way a run does.
Loaded load_bytes(const TempDir& dir, std::string_view bytes) {
  const fs::path config = dir / "jobs.txt";
  testing::write_file(config, bytes);
  RecordingConsole console;
  RunLog log(console);
  Loaded loaded;
  loaded.jobs = load_jobs(config.string(), log);
  const std::string reading = "# Reading jobs from " + config.string();
  loaded.outcome = console.out().compare(0, reading.size(), reading) == 0 ? console.out().substr(reading.size())
                                                                           : "[no reading line] " + console.out();
  loaded.err = console.err();
  return loaded;
}

TEST(ConfigEdge, Utf8IsCheckedByteForByte) {
  // Each sequence stands inside the target field: "s | t{bytes}u | +add".
  struct Row { const char* name; std::string bytes; bool valid; };
  const Row rows[] = {
      {"highest one-byte form", "\x7F", true},
      {"lowest two-byte form", "\xC2\x80", true},
      {"highest two-byte form", "\xDF\xBF", true},
      {"lowest three-byte form", "\xE0\xA0\x80", true},
      {"last code point before the surrogates", "\xED\x9F\xBF", true},
      {"first code point after the surrogates", "\xEE\x80\x80", true},
      {"byte-order mark inside a line", "\xEF\xBB\xBF", true},
      {"U+FFFF", "\xEF\xBF\xBF", true},
      {"lowest four-byte form", "\xF0\x90\x80\x80", true},
      {"emoji", "\xF0\x9F\x98\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"overlong NUL in two bytes", "\xC0\x80", false},
      {"overlong slash in two bytes", "\xC0\xAF", false},
      {"overlong U+007F in two bytes", "\xC1\xBF", false},
      {"overlong slash in three bytes", "\xE0\x80\xAF", false},
      {"overlong U+07FF in three bytes", "\xE0\x9F\xBF", false},
      {"overlong slash in four bytes", "\xF0\x80\x80\xAF", false},
      {"overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", false},
      {"first high surrogate", "\xED\xA0\x80", false},
      {"last high surrogate", "\xED\xAF\xBF", false},
      {"first low surrogate", "\xED\xB0\x80", false},
      {"last low surrogate", "\xED\xBF\xBF", false},
      {"surrogate pair in CESU-8", "\xED\xA0\xBD\xED\xB8\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
      {"lead byte F5", "\xF5\x80\x80\x80", false},
      {"byte FE", "\xFE", false},
      {"byte FF", "\xFF", false},
      {"lone continuation byte", "\x80", false},
      {"two-byte form cut short", "\xC3", false},
      {"three-byte form cut short", "\xE4\xB8", false},
      {"four-byte form cut short", "\xF0\x9F\x98", false},
      {"GBK text", "\xC4\xE3\xBA\xC3", false},
      {"Latin-1 text", "caf\xE9", false},
  };
  for (const Row& row : rows) {
    TempDir dir;
    Loaded loaded = load_bytes(dir, "s | t" + row.bytes + "u | +add\n");
    EXPECT_EQ(loaded.outcome, row.valid ? "\n" : not_utf8) << row.name;
    EXPECT_EQ(dump(loaded.jobs), row.valid ? "[s] [t" + row.bytes + "u] rules strategy [+add]\n" : "") << row.name;
    EXPECT_EQ(loaded.err, "") << row.name;
  }
}

TEST(ConfigEdge, OneBadByteAnywhereRejectsTheWholeFile) {
  const std::string good = "a | b | +add\nc | d\n";
  struct Row { const char* name; std::string text; };
  const Row rows[] = {
      {"first byte", "\xFF" + good},
      {"inside a comment", "# caf\xE9\n" + good},
      {"last byte", good + "\x80"},
      {"cut short at the end", good + "\xE4\xB8"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    Loaded loaded = load_bytes(dir, row.text);
    EXPECT_EQ(loaded.outcome, not_utf8) << row.name;
    EXPECT_TRUE(loaded.jobs.empty()) << row.name;
    EXPECT_EQ(loaded.err, "") << row.name;
  }
}

TEST(ConfigEdge, NulBytesAreText) {
  using namespace std::string_literals;
  // NUL is valid UTF-8 and no white space: it neither ends the text, nor a
  // line, nor is it trimmed.
  const std::string text =
      "\0\n"s
      "\0# not a comment | x\n"s
      "a\0b | c\0 | x\0y | +add\n"s
      "m\0 = r\0\n"s
      "s | t | m\0\n"s;
  TempDir dir;
  Loaded loaded = load_bytes(dir, text);
  EXPECT_EQ(loaded.outcome, "\n");
  EXPECT_EQ(dump(loaded.jobs),
            "[\0# not a comment] [x] rules strategy\n"
            "[a\0b] [c\0] rules [x\0y] strategy [+add]\n"
            "[s] [t] rules [r\0] strategy\n"s);
  EXPECT_EQ(loaded.err, "#  ignore invalid cfg line \0\n"s);
}

TEST(ConfigEdge, LineEndsOtherThanLf) {
  struct Row { const char* name; const char* text; const char* jobs; const char* errors; };
  const Row rows[] = {
      // Old Mac files end lines with a lone CR: the whole file is one line.
      {"CR only, no definition", "a | b | +add\rc | d\r", "[a] [b] rules [+add\rc] [d] strategy\n", ""},
      {"CR only, one line with \"=\" defines a macro", "x = y\ra | b | +add\r", "", ""},
      {"LF CR", "a | b\n\rc | d\n\r", "[a] [b] rules strategy\n[c] [d] rules strategy\n", ""},
      {"form feed and vertical tab are white space", "\fa | b\v\n", "[a] [b] rules strategy\n", ""},
      {"U+2028 ends no line", "a | b\u2028c | d\n", "[a] [b\u2028c] rules [d] strategy\n", ""},
  };
  for (const Row& row : rows) {
    TempDir dir;
    Loaded loaded = load_bytes(dir, row.text);
    EXPECT_EQ(loaded.outcome, "\n") << row.name;
    EXPECT_EQ(dump(loaded.jobs), row.jobs) << row.name;
    EXPECT_EQ(loaded.err, row.errors) << row.name;
  }
}

// The expected dump of job i of the big file below.
std::string big_job(int i) {
  return "[D:\\source\\" + std::to_string(i) + "] [E:\\target\\2026-10-29\\" + std::to_string(i) +
         "] rules [!**/.git/**] [**/*.{rs,toml}] [r" + std::to_string(i) + "] strategy [+add] [-delete]";
}

TEST(ConfigEdge, FiftyMegabytes) {
  // Blocks of a comment, a definition, a job line that uses it and the
  // shared macro, and now and then a bad line, until the file holds 50 MB.
  constexpr std::size_t size = 50u << 20;
  const std::string comment = "# " + std::string(100, '-') + " 注释 " + std::string(100, '-') + "\n";
  std::string text = "shared = !**/.git/** | **/*.{rs,toml} | +add | -delete\n";
  int blocks = 0, bad_lines = 0;
  while (text.size() < size) {
    const std::string n = std::to_string(blocks);
    text += comment;
    text += "m" + n + " = r" + n + " | shared\r\n";
    text += "D:\\source\\" + n + " | E:\\target\\%Y-%m-%d\\" + n + " | shared | m" + n + "\n";
    if (blocks % 1000 == 999) {
      text += "bad line " + n + "\n";
      ++bad_lines;
    }
    ++blocks;
  }
  ASSERT_GT(blocks, 100000);

  TempDir dir;
  testing::write_file(dir / "jobs.txt", text);
  RecordingConsole console;
  RunLog log(console);
  // parse_jobs with a fixed instant, so the targets are known; the text is
  // the file read back, checked like any configuration.
  const std::string config = (dir / "jobs.txt").string();
  std::vector<Job> read_jobs = load_jobs(config, log);
  EXPECT_EQ(console.out(), "# Reading jobs from " + config + "\n");
  EXPECT_EQ(read_jobs.size(), static_cast<std::size_t>(blocks));
  ParsedJobs parsed = parse_jobs(testing::read_file(dir / "jobs.txt"), october);
  const std::vector<Job>& jobs = parsed.jobs;
  ASSERT_EQ(jobs.size(), static_cast<std::size_t>(blocks));
  for (int i : {0, 1, 999, 1000, blocks / 2, blocks - 1})
    EXPECT_EQ(dump(jobs[static_cast<std::size_t>(i)]), big_job(i)) << "job " << i;
  std::string errors;
  for (int i = 999; i < blocks; i += 1000) errors += "#  ignore invalid cfg line bad line " + std::to_string(i) + "\n";
  // Both passes report every bad line, in order.
  EXPECT_EQ(console.err() + report_lines(parsed.reports), errors + errors);
  EXPECT_EQ(bad_lines, blocks / 1000);

  // The same file with one bad byte at its very end is refused whole.
  text += "\xC0\xAF";
  testing::write_file(dir / "jobs.txt", text);
  RecordingConsole refused_console;
  RunLog refused_log(refused_console);
  EXPECT_TRUE(load_jobs(config, refused_log).empty());
  EXPECT_EQ(refused_console.out(), "# Reading jobs from " + config + not_utf8);
  EXPECT_EQ(refused_console.err(), "");
}

TEST(ConfigEdge, MegabyteLinesOfEveryKind) {
  constexpr std::size_t megabyte = 1u << 20;
  const std::string plain(megabyte, 'x');
  std::string placeholders;
  while (placeholders.size() < megabyte) placeholders += "%Y%q";
  std::string expanded;
  while (expanded.size() < 5 * megabyte / 4) expanded += "20264";
  struct Row { const char* name; std::string text; std::string jobs; std::string errors; };
  const Row rows[] = {
      {"a line without fields is reported whole", plain, "", "#  ignore invalid cfg line " + plain + "\n"},
      {"placeholders all over the target", "s | " + placeholders, "[s] [" + expanded + "] rules strategy\n", ""},
      {"a bad placeholder at the end of a long line", "s | " + plain + "%x", "",
       "Fail to parse job line \"s | " + plain + "%x\", invalid %x, only support %Y%m%d%H%M%S%q\n"},
      {"bars only", "s | t " + std::string(megabyte, '|'), "[s] [t] rules strategy\n", ""},
      {"a megabyte of \"=\" defines a macro", std::string(megabyte, '='), "", ""},
      {"a name of a megabyte", plain + " = +add\ns | t | " + plain, "[s] [t] rules strategy [+add]\n", ""},
  };
  for (const Row& row : rows) {
    ParsedJobs parsed = parse_jobs(row.text, october);
    EXPECT_TRUE(dump(parsed.jobs) == row.jobs) << row.name;
    EXPECT_TRUE(report_lines(parsed.reports) == row.errors) << row.name;
  }
}

TEST(ConfigEdge, MacrosThatFanOutAreExpandedOnce) {
  // Nine levels of a hundred macros, each naming every macro of the next
  // level: the option texts already met are dropped, so the job line costs
  // about one visit per macro name instead of a hundred to the ninth power.
  constexpr int width = 100, levels = 9;
  std::string text;
  for (int level = 0; level < levels; ++level) {
    for (int i = 0; i < width; ++i) {
      text += "L" + std::to_string(level) + "_" + std::to_string(i) + " =";
      for (int j = 0; j < width; ++j)
        text += (j ? " | " : " ") + (level + 1 < levels ? "L" + std::to_string(level + 1) + "_" : std::string("r")) +
                std::to_string(j);
      text += "\n";
    }
  }
  text += "top =";
  for (int i = 0; i < width; ++i) text += (i ? " | L0_" : " L0_") + std::to_string(i);
  text += "\ns | t | top\n";
  ParsedJobs parsed = parse_jobs(text, october);
  std::string rules;
  for (int j = 0; j < width; ++j) rules += " [r" + std::to_string(j) + "]";
  EXPECT_EQ(dump(parsed.jobs), "[s] [t] rules" + rules + " strategy\n");
  EXPECT_EQ(report_lines(parsed.reports), "");
}

}  // namespace
}  // namespace kelvane
