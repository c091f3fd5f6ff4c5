/*
 * Checks the functions that examine the text of a rule or option and say what is likely wrong with
 * it. Most tests run a table of inputs with exact expected results, followed by near misses that
 * must yield nothing. The cover table serves three tests: one compares covers with the table, and
 * two compile the patterns with GlobPattern and try them on the paths from sample_paths. Those two
 * guard against a wrong claim that one rule hides another, which the table alone could repeat.
 */
#include "explain/rule_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/glob.h"

namespace kelvane {
namespace {

TEST(RuleChecks, PatternsThatMatchEveryPath) {
  struct Case { const char* pattern; bool every; };
  const Case cases[] = {
      {"**", true},        {"**/", true},       {"**/**", true},     {"**/*", true},
      {"**/**/*", true},   {"**/**/**", true},  {"**/**/", true},    {"**\\*", true},
      {"**\\**", true},    {"*", false},        {"**/*.txt", false}, {"**//**", false},
      {"*/**", false},     {"**/*/**", false},  {"***", false},      {"**/a", false},
      {"", false},         {"/**", false},      {"**/**/*/", false}, {"{**}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matches_every_path(c.pattern), c.every) << c.pattern;
}

// The whole message is compared, so a change of wording in never_matches has to be made here too.
TEST(RuleChecks, PatternsThatMatchNothing) {
  struct Case { const char* pattern; const char* why; };
  const Case cases[] = {
      {"", "is empty, and an empty pattern matches no file"},
      {"/**/b", "starts with \"/\", but rules see paths relative to the job's folders (docs/a.txt), so it matches no file"},
      {"\\docs\\*", "starts with \"\\\", but rules see paths relative to the job's folders (docs/a.txt), so it matches no file"},
      {"./src/**", "starts with \"./\", but rules see paths without it (docs/a.txt), so it matches no file"},
      {".\\src", "starts with \".\\\", but rules see paths without it (docs/a.txt), so it matches no file"},
      {"../x", "starts with \"../\", but rules see paths without it (docs/a.txt), so it matches no file"},
      {"D:\\A\\**", "starts with a drive, but rules see paths relative to the job's folders (docs/a.txt), so it "
                    "matches no file"},
      // One name: the folder wherever it lies was meant.
      {"build/", "ends with \"/\", but rules judge files, never folders, so it matches no file (to take a folder's "
                 "files, end it with \"/**\"; for every folder of that name, also begin it with \"**/\": "
                 "\"**/build/**\")"},
      {".git/", "ends with \"/\", but rules judge files, never folders, so it matches no file (to take a folder's "
                "files, end it with \"/**\"; for every folder of that name, also begin it with \"**/\": "
                "\"**/.git/**\")"},
      {"{a,b}/", "ends with \"/\", but rules judge files, never folders, so it matches no file (to take a folder's "
                 "files, end it with \"/**\"; for every folder of that name, also begin it with \"**/\": "
                 "\"**/{a,b}/**\")"},
      {"src/build/", "ends with \"/\", but rules judge files, never folders, so it matches no file (to take a "
                     "folder's files, end it with \"/**\")"},
      {"a/**/", "ends with \"/\", but rules judge files, never folders, so it matches no file (to take a folder's "
                "files, end it with \"/**\")"},
  };
  for (const Case& c : cases) {
    auto why = never_matches(c.pattern);
    // ASSERT rather than EXPECT, because the next line reads the optional and must not run when it
    // is empty.
    ASSERT_TRUE(why.has_value()) << c.pattern;
    EXPECT_EQ(*why, c.why) << c.pattern;
  }
  for (const char* pattern : {"**/", "**/**/", "a", ".gitignore", "..x", ".*", "**/.git/**", "a/b", "D:x", "ab:/y"})
    EXPECT_FALSE(never_matches(pattern).has_value()) << pattern;
}

// A pair of rule patterns in the order they are written. If the earlier one matches every path the
// later one matches, the later rule never gets to decide anything.
struct CoverCase {
  const char* earlier;
  const char* later;
  bool covers;
};

// Rows the real dialect decides; the last column is what must hold for
// every path.
const CoverCase cover_cases[] = {
    // Everything.
    {"**/*", "**/.git/**", true},
    {"**/*", "**/*.txt", true},
    {"**", "x[a-c]y", true},
    {"**/**", "a/b", true},
    // The same pattern.
    {"a/b", "a/b", true},
    {"a\\b", "a/b", true},
    {"[\\]", "[/]", false},
    // Names ending alike at any depth.
    {"**/*.txt", "docs/*.txt", true},
    {"**/*.txt", "**/notes.txt", true},
    {"**/*.txt", "a.txt", true},
    {"**/*.txt", "**/[ab].txt", true},
    {"**/*.txt", "**/*.old.txt", true},
    {"**/*.txt", "**/*.{txt,md}", false},
    {"**/*.txt", "**/*.txt/x", false},
    {"**/*.txt", "*.tx", false},
    {"**/*.txt", "**/*.TXT", false},
    // A name at any depth.
    {"**/.DS_Store", "photos/.DS_Store", true},
    {"**/.DS_Store", "*/.DS_Store", true},
    {"**/.DS_Store", "**/x/.DS_Store", true},
    {"**/.DS_Store", ".DS_Store", true},
    {"**/.DS_Store", "a.DS_Store", false},
    {"**/.DS_Store", "*.DS_Store", false},
    {"**/src", "**/src/x", false},
    // A folder at any depth.
    {"**/target/**", "**/target/release/*.exe", true},
    {"**/target/**", "target/x", true},
    {"**/target/**", "a/target/*.o", true},
    {"**/target/**", "**/a/target/*.o", true},
    {"**/target/**", "**/mytarget/x", false},
    {"**/target/**", "**/target", false},
    {"**/target/**", "*/target/x", false},
    {"**/a/b/**", "a/b/c", true},
    {"**/b/**", "a/b/c", true},
    // A folder at the top.
    {"src/**", "src/main.rs", true},
    {"src/**", "src/*/x", true},
    {"src/**", "src", false},
    {"src/**", "**/src/x", false},
    {"src/**", "srcx/a", false},
    // Shapes that are not known.
    {"*.txt", "a.txt", false},
    {"**/*.{txt,md}", "a.txt", false},
    {"docs/*", "docs/a", false},
};

TEST(RuleChecks, EarlierRulesThatHideLaterOnes) {
  for (const CoverCase& c : cover_cases) EXPECT_EQ(covers(c.earlier, c.later), c.covers) << c.earlier << " / " << c.later;
}

// Paths of many shapes, to hold the check against the real matcher.
std::vector<std::string> sample_paths() {
  std::vector<std::string> paths;
  const std::vector<std::string> names = {"a",        "a.txt",   "notes.txt", "x.old.txt", ".DS_Store", "a.DS_Store",
                                          "src",      "main.rs", "target",    "mytarget",  "release",   "app.exe",
                                          "x",        "y",       "c",         "b",         "x.o",       "a.TXT",
                                          "docs",     "photos",  ".git",      "xby"};
  for (const std::string& a : names) {
    paths.push_back(a);
    for (const std::string& b : names) {
      paths.push_back(a + "/" + b);
      // The third level uses a short list to keep the number of paths down: 22 names give 22 + 22
      // * 22 + 22 * 22 * 6 = 3410 paths.
      for (const char* c : {"x", "c", "a.txt", ".DS_Store", "app.exe", "x.o"}) paths.push_back(a + "/" + b + "/" + c);
    }
  }
  return paths;
}

TEST(RuleChecks, HiddenRulesMatchNothingTheEarlierOneMisses) {
  // Wherever covers says yes, the real matcher must agree on every sample
  // path. A "no" may be too careful (as for "*/target/x"); a "yes" is never
  // allowed to be wrong.
  const std::vector<std::string> paths = sample_paths();
  for (const CoverCase& c : cover_cases) {
    // Rows that expect false promise nothing about the paths, so there is nothing to hold against
    // the matcher.
    if (!c.covers) continue;
    auto earlier = GlobPattern::compile(c.earlier);
    auto later = GlobPattern::compile(c.later);
    ASSERT_TRUE(earlier && later) << c.earlier << " / " << c.later;
    std::size_t matched = 0;
    for (const std::string& path : paths) {
      // Only paths the later pattern takes matter. The earlier one may match many more without
      // harm.
      if (!later.value().matches(path)) continue;
      ++matched;
      EXPECT_TRUE(earlier.value().matches(path)) << c.earlier << " / " << c.later << " on " << path;
    }
    // Each row's later pattern matches some sample path, so the row is tested.
    EXPECT_GT(matched, 0u) << c.earlier << " / " << c.later;
  }
}

// The 40 rows give 80 patterns and so 6400 ordered pairs, including each pattern with itself.
// Patterns that occur in several rows are tried again, which costs only time.
TEST(RuleChecks, NoPairOfPatternsIsHiddenWrongly) {
  // Every pattern of the table against every other, beyond the pairs the
  // table names: a "yes" must hold on every sample path.
  std::vector<std::string> patterns;
  for (const CoverCase& c : cover_cases) {
    patterns.push_back(c.earlier);
    patterns.push_back(c.later);
  }
  const std::vector<std::string> paths = sample_paths();
  for (const std::string& e : patterns) {
    for (const std::string& l : patterns) {
      // Asked before compiling, so the costly walk over the sample paths is made only for pairs
      // that covers claims.
      if (!covers(e, l)) continue;
      auto earlier = GlobPattern::compile(e);
      auto later = GlobPattern::compile(l);
      ASSERT_TRUE(earlier && later) << e << " / " << l;
      for (const std::string& path : paths) {
        if (!later.value().matches(path)) continue;
        EXPECT_TRUE(earlier.value().matches(path)) << e << " / " << l << " on " << path;
      }
    }
  }
}

TEST(RuleChecks, StrayBlanks) {
  struct Case { const char* pattern; const char* blank; };
  // The text names the kind of blank, the side it is on and the mark beside it. Both slashes count
  // as separators, and blanks beyond the plain space and tab are given with their code point,
  // since they look alike on screen.
  const Case cases[] = {
      {"**/*.{pptx, xlsx}", "a blank after \",\" inside braces"},
      {"**/*.{pptx ,xlsx}", "a blank before \",\" inside braces"},
      {"**/*.{ pptx}", "a blank after \"{\" inside braces"},
      {"**/*.{pptx }", "a blank before \"}\" inside braces"},
      {" **/x", "a blank at the start of the pattern"},
      {"**/x ", "a blank at the end of the pattern"},
      {"docs /x", "a blank before \"/\""},
      {"docs\\ x", "a blank after \"\\\""},
      {"**/*.{pptx,\u3000xlsx}", "an ideographic space (U+3000) after \",\" inside braces"},
      {"a/\tb", "a tab after \"/\""},
      {"a/\u00A0b", "a blank (U+00A0) after \"/\""},
  };
  for (const Case& c : cases) {
    auto blank = stray_blank(c.pattern);
    ASSERT_TRUE(blank.has_value()) << c.pattern;
    EXPECT_EQ(*blank, c.blank) << c.pattern;
  }
  // A blank between letters belongs to the name, even inside braces. Within brackets it is a
  // member of the set, so the "/" after it in "x[ /]y" is no separator, and after a comma it
  // counts only inside braces.
  for (const char* pattern : {"**/My Documents/**", "{My Documents,x}/*", "[ ]x", "x[ /]y", "a, b", "**/*.txt"})
    EXPECT_FALSE(stray_blank(pattern).has_value()) << pattern;
}

TEST(RuleChecks, MissingBars) {
  struct Case { const char* option; const char* mark; };
  const Case found[] = {
      {"**/* +add", "+"},
      {"**/*.txt -delete", "-"},
      {"**/* !**/.git/**", "!"},
      {"!**/.git/** **/* +update", "+"},
      {"**/*\t+add", "+"},
      {"**/*\u3000+add", "+"},  // the ideographic space of a Chinese input method
  };
  for (const Case& c : found) {
    auto mark = missing_bar(c.option);
    ASSERT_TRUE(mark.has_value()) << c.option;
    EXPECT_EQ(*mark, c.mark) << c.option;
  }
  // Blanks that are part of a name, a blank at the start, and marks inside
  // brackets or with a blank after them.
  for (const char* option : {"**/Report - Final.docx", "**/a + b.txt", "! **/.git/**", " +add", "**/[ +]x", "**/* +",
                             "+add", "**/a-b", "**/x !"})
    EXPECT_FALSE(missing_bar(option).has_value()) << option;
}

TEST(RuleChecks, RulesForTheTopLevelOnly) {
  struct Case { const char* pattern; bool top_only; };
  // True needs a "*" and no separator of either kind. "a.jpg" and "[ab]" have no "*", and "**"
  // alone reaches every depth, but in "**.txt" the stars are not a whole path part, so it stays at
  // the top.
  const Case cases[] = {
      {"*.jpg", true},    {"*", true},         {"a*", true},          {"**.txt", true},      {"{*.jpg,*.png}", true},
      {"**/*.jpg", false}, {"docs/*.md", false}, {"**\\*.rs", false}, {"**", false},       {"a.jpg", false},
      {"docs\\*", false}, {"[ab]", false},     {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(top_level_only(c.pattern), c.top_only) << c.pattern;
}

TEST(RuleChecks, FullWidthMarks) {
  struct Case { const char* text; const char* mark; };
  // Not only patterns are examined: the bar in "a ｜ b" stands between fields. The message gives
  // the code point because the two forms are easily confused by eye.
  const Case cases[] = {
      {"！**/.git/**", "the full-width \"！\" (U+FF01), which is an ordinary character here, not \"!\""},
      {"**/*.{pptx，xlsx}", "the full-width \"，\" (U+FF0C), which is an ordinary character here, not \",\""},
      {"**/*.｛a,b｝", "the full-width \"｛\" (U+FF5B), which is an ordinary character here, not \"{\""},
      {"a ｜ b", "the full-width \"｜\" (U+FF5C), which is an ordinary character here, not \"|\""},
      {"**/＊.txt", "the full-width \"＊\" (U+FF0A), which is an ordinary character here, not \"*\""},
  };
  for (const Case& c : cases) {
    auto mark = full_width_mark(c.text);
    ASSERT_TRUE(mark.has_value()) << c.text;
    EXPECT_EQ(*mark, c.mark) << c.text;
  }
  // Other text outside ASCII is fine. Even the full stop "。" passes, as it does not stand in for a
  // mark of the rule syntax.
  for (const char* text : {"**/*.txt", "**/说明.txt", "D:\\源目录", "。"})
    EXPECT_FALSE(full_width_mark(text).has_value()) << text;
}

TEST(RuleChecks, TextsThatLookLikeSwitches) {
  struct Case { const char* text; const char* keyword; };
  // The result is the spelling to suggest. A usable count is kept, so "+Versions:30" gives
  // "+versions:30", while 0, "30d" or an empty count gives the general form with N. "-versions"
  // takes no count and drops it.
  const Case cases[] = {
      {"+Add", "+add"},         {"+ add", "+add"},         {"add", "+add"},       {"-DELETE", "-delete"},
      {"+dry-run", "dry-run"},  {"-dry-run", "dry-run"},   {"dry_run", "dry-run"}, {"dryrun", "dry-run"},
      {"dry run", "dry-run"},   {"+updte", "+update"},     {"-delet", "-delete"}, {"+replce", "+replace"},
      {"+adds", "+add"},        {"\u3000+add", "+add"},
      {"+version", "+versions"}, {"versions", "+versions"}, {"-Versions", "-versions"}, {"+versoins", "+versions"},
      {"+Versions:30", "+versions:30"}, {"+versions:0", "+versions:N"}, {"+versions:30d", "+versions:N"},
      {"+version:7", "+versions:7"}, {"-versions:7", "-versions"}, {"+versions:", "+versions:N"},
  };
  for (const Case& c : cases) {
    auto keyword = resembles_switch(c.text);
    ASSERT_TRUE(keyword.has_value()) << c.text;
    EXPECT_EQ(*keyword, c.keyword) << c.text;
  }
  // Short or unsigned texts are treated with care: "+ad" is one letter from "+add" and "updates"
  // one from "update", yet neither is taken for a switch. Texts that look like patterns or paths
  // are left alone too.
  for (const char* text : {"**/*", "address", "+x", "+ad", "updates", "**/add", "-", "", "+**/*.txt", "a:b", "+c:/x"})
    EXPECT_FALSE(resembles_switch(text).has_value()) << text;
}

TEST(RuleChecks, EditDistance) {
  struct Case { const char* a; const char* b; std::size_t distance; };
  // Inserting, deleting and replacing a character each cost one. "kitten" becomes "sitting" by k
  // to s, e to i and an added g, which makes 3. A swap is no single step, so "ab" to "ba" costs 2.
  const Case cases[] = {
      {"", "", 0},       {"abc", "abc", 0},     {"", "abc", 3},           {"abc", "", 3},
      {"syn_code", "sync_code", 1}, {"kitten", "sitting", 3}, {"ab", "ba", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
}

TEST(RuleChecks, GlobCharacters) {
  // One such character is enough, even a closing bracket or brace without its opening one.
  for (const char* text : {"*", "a?", "[a]", "{a}", "a]", "}"}) EXPECT_TRUE(has_glob_character(text)) << text;
  // Commas, "!" and both slashes mean something only within a larger pattern, so alone they do not
  // make a text a glob.
  for (const char* text : {"", "syn_code", "a/b", "a,b", "!x", "a\\b"}) EXPECT_FALSE(has_glob_character(text)) << text;
}

}  // namespace
}  // namespace kelvane
