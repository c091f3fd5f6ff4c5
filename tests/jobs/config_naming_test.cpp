/*
 * Checks how names lead to files: which arguments count as configuration files, which
 * configuration path is derived from argument zero, and which log path belongs to a configuration
 * path. Each test walks its own table and prints the input of a failing row.
 */
#include "jobs/config_naming.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

// No dot is needed before txt, so "mytxt" counts, but a blank after the ending makes the match
// fail.
TEST(CommandLine, ConfigArgumentEndsWithTxtInAnyCase) {
  struct Case { const char* argument; bool is_config; };
  constexpr Case cases[] = {
      {"B.txt", true},   {"X.TXT", true},    {"mytxt", true},   {"runtxt", true},
      {"a.TxT", true},   {"txt", true},      {"notes", false},  {"a.txt ", false},
      {" a.txt", true},  {"a.tx", false},    {"", false},       {"配置.TXT", true},
      {"a.txt.bak", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_config_argument(c.argument), c.is_config) << c.argument;
}

TEST(CommandLine, DefaultConfigPathFromArgumentZero) {
  struct Case { const char* argument0; const char* path; };
  constexpr Case cases[] = {
      {"kelvane", "kelvane.txt"},
      {"/usr/local/bin/kelvane", "kelvane.txt"},
      {"./kelvane", "kelvane.txt"},
      {"my.tool.exe", "my.tool.txt"},
      {"A.exe", "A.txt"},
      {".hidden", ".hidden.txt"},
      {"", "Kelvane.txt"},
      {"/", "Kelvane.txt"},
      {"..", "Kelvane.txt"},
      {"bin/..", "Kelvane.txt"},
      {"bin/prog/", "prog.txt"},
      {"bin/prog/.", "prog.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(default_config_path(c.argument0), c.path) << c.argument0;
}

// The ending is replaced only when a stem and a dot come before it; "mytxt" and ".txt" keep their
// whole name and get .log added.
TEST(LogPath, ExtensionReplacedByLog) {
  struct Case { const char* config; const char* log; };
  constexpr Case cases[] = {
      {"jobs.txt", "jobs.log"},
      {"a.b.txt", "a.b.log"},
      {"JOBS.TXT", "JOBS.log"},
      {"mytxt", "mytxt.log"},
      {"notxt", "notxt.log"},
      {".txt", ".txt.log"},
      {"dir/sub.d/x.txt", "dir/sub.d/x.log"},
      {"dir.d/mytxt", "dir.d/mytxt.log"},
      {"dir/.txt", "dir/.txt.log"},
      {"配置.TXT", "配置.log"},
      {"a..txt", "a..log"},
  };
  for (const Case& c : cases) EXPECT_EQ(log_path_for(path_from_utf8(c.config)), path_from_utf8(c.log)) << c.config;
}

}  // namespace
}  // namespace kelvane
