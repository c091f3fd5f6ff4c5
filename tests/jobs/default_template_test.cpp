/*
 * Pins the default template by its exact bytes, by the text of chosen lines and by the job the
 * parser makes of it. A change to the template must be carried into the size, the line count, the
 * fingerprint and any row it touches. The parser runs with a fixed instant, so the clock has no
 * part in the result.
 */
#include "jobs/default_template.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "jobs/job_dump.h"
#include "jobs/job_grammar.h"
#include "platform/unicode.h"

namespace kelvane {
namespace {

using testing::dump;
using testing::report_lines;

// The loop stops once nothing is left, so a final '\n' adds no extra entry: the closing "\n\n" of
// the template gives one empty last line, number 67.
std::vector<std::string> template_lines() {
  std::vector<std::string> lines;
  std::string_view rest = default_template;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;  // a last line without its end still counts
    rest.remove_prefix(end + 1);
  }
  return lines;
}

// Bytes are read as unsigned char, since a signed one would sign-extend the UTF-8 bytes of the
// Chinese text and change the high bits of the hash. The product wraps modulo 2^64.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3u;
  }
  return hash;
}

constexpr const char* sample_job = "[D:\\源目录] [E:\\宿目录] rules [!**/.*/**] [**/*] strategy [+add] [-delete] [+update] [+replace]\n";

TEST(DefaultTemplate, ExactBytes) {
  EXPECT_EQ(default_template.size(), 4395u);
  EXPECT_EQ(std::count(default_template.begin(), default_template.end(), '\n'), 67);
  EXPECT_EQ(default_template.find('\r'), std::string_view::npos);
  EXPECT_EQ(default_template.substr(default_template.size() - 2), "\n\n");
  // The grammar takes a byte-order mark as text, so one here would keep the first line from being
  // read as a comment.
  EXPECT_NE(default_template.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_TRUE(is_valid_utf8(default_template));
  // Fingerprint of the exact 4395 bytes: any change to any line shows here.
  EXPECT_EQ(fnv1a(default_template), 0xc230231452a07fe4u);
}

TEST(DefaultTemplate, Lines) {
  std::vector<std::string> lines = template_lines();
  ASSERT_EQ(lines.size(), 67u);
  struct Row { int number; const char* text; };
  const Row rows[] = {
      {1, "#开头的行是注释，不执行"},
      {7, ""},
      {11, "# D:\\A | E:\\B | !**/.git/** | **/* | +add | -delete | +update | -replace"},
      {34, "# 语法：宏名称=选项列表  选项列表中还能使用其它的宏，最多支持嵌套10级"},
      {54, "# 举例：/a/b/c/%Y-%m-%d/%H_%M_%S 会被替换为 /a/b/c/2026-10-29/18_36_23"},
      {59, "# D:\\源目录 | E\\宿目录\\%Y-%m-%d\\%H | !**/{target,classes}/** | **/*.{java,rs,h,cpp,c,xml} | +add | "
           "-delete | +update | +replace | dry-run"},
      {60, ""},
      {61, "ignore_dir = !**/.*/**"},
      {62, "accept_file = **/*"},
      {63, "sync_strategy = +add | -delete | +update | +replace | #dry-run"},
      {64, "default = ignore_dir | accept_file | sync_strategy"},
      {65, ""},
      {66, "D:\\源目录 | E:\\宿目录"},
      {67, ""},
  };
  for (const Row& row : rows) EXPECT_EQ(lines[row.number - 1], row.text) << "line " << row.number;
}

// The template's job line has no options of its own, so they come from its default macro; the
// #dry-run piece is dropped, which leaves four strategy options.
TEST(DefaultTemplate, ParsesToTheSampleJob) {
  ParsedJobs parsed = parse_jobs(default_template, LocalDateTime{2026, 10, 29, 18, 36, 23});
  EXPECT_EQ(dump(parsed.jobs), sample_job);
  EXPECT_EQ(report_lines(parsed.reports), "");
}

}  // namespace
}  // namespace kelvane
