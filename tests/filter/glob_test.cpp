/*
 * Tests the glob code in three layers: how a pattern splits into tokens or fails with a message,
 * what hand-written rows match, and how generated patterns and texts compare with a reference
 * matcher. Each text is put to all three routes of GlobPattern, because they must give the same
 * answer. The reference works on the tokens of parse_glob, so the token table has to hold before
 * the later comparisons mean much. Generator makes patterns and texts from fixed seeds, and the
 * tests count matches and shapes so that a run that exercises too little fails.
 */
#include "filter/glob.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "platform/unicode.h"
#include "support/expect_ok.h"
#include "support/reference_glob.h"

namespace kelvane {
namespace {

using testing::reference_glob_matches;

// Bytes outside printable ASCII as \xNN, so a failing row shows what it held.
std::string shown(std::string_view text) {
  std::string out;
  // Read as unsigned: where char is signed, a byte such as E4 would be negative and print as
  // FFFFFFE4.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    }
  }
  return "'" + out + "'";
}

// The loops over routes read this list, so a new route is tested only once it is added here. It
// needs a name in route_name too.
constexpr GlobRoute all_routes[] = {GlobRoute::fastest, GlobRoute::automaton, GlobRoute::simulation};

const char* route_name(GlobRoute route) {
  switch (route) {
    case GlobRoute::fastest: return "fastest";
    case GlobRoute::automaton: return "automaton";
    case GlobRoute::simulation: return "simulation";
  }
  // Reached just for a value outside the cases. Having no default lets compilers warn when a route
  // is missing from the switch.
  return "?";
}

// A pattern that does not compile is recorded as a failure and replaced by the empty pattern, so
// the caller goes on with a usable object and the rows after it are still tested.
GlobPattern compiled(std::string_view pattern) {
  auto result = GlobPattern::compile(pattern);
  EXPECT_OK(result) << pattern;
  return result.ok() ? std::move(result).value() : GlobPattern::compile("").value();
}

// One row: every route of the real matcher and the reference must agree with it.
void expect_match(std::string_view pattern, std::string_view text, bool expected) {
  GlobPattern glob = compiled(pattern);
  for (GlobRoute route : all_routes)
    EXPECT_EQ(glob.matches(text, route), expected) << pattern << " / " << shown(text) << " by " << route_name(route);
  // The reference gets tokens, not the pattern, so this line checks the matching and not the
  // parsing.
  EXPECT_EQ(reference_glob_matches(parse_glob(pattern).value(), text), expected)
      << pattern << " / " << shown(text) << " by the reference";
}

struct MatchCase {
  const char* pattern;
  const char* text;
  bool matches;
};

void check_rows(const MatchCase* begin, const MatchCase* end) {
  for (const MatchCase* c = begin; c != end; ++c) expect_match(c->pattern, c->text, c->matches);
}

TEST(Glob, ParsesIntoTokens) {
  struct Case {
    const char* pattern;
    const char* dump;
  };
  constexpr Case cases[] = {
      {"", ""},
      {"src/a.txt", R"("src/a.txt")"},
      {"a b!^-],", R"("a b!^-],")"},
      {"a\\b\\", R"("a/b/")"},
      {R"(a"b)", R"("a\"b")"},
      {"?*", "? *"},
      // "**" opening an alternative, before a separator or the end
      {"**", "**/"},
      {"**/", "**/"},
      {"**\\a", R"(**/ "a")"},
      {"**/**", "**/"},
      {"**/**/b", R"(**/ "b")"},
      {"**/*", "**/ *"},
      // anywhere else without separators around it, "**" is two stars
      {"**.txt", R"(* * ".txt")"},
      {"a**b", R"("a" * * "b")"},
      {"a/**b", R"("a/" * * "b")"},
      {"***", "* * *"},
      {"****", "* * * *"},
      {"{**}", "{ * * }"},
      {"a/{**,b}", R"("a/" { * * | "b" })"},
      {"{a}**", R"({ "a" } * *)"},
      // after a separator: the suffix and middle forms
      {"src/**", R"("src" /**)"},
      {"/**", "/**"},
      {"a\\**", R"("a" /**)"},
      {"a/**/b", R"("a" /**/ "b")"},
      {"/**/b", R"(/**/ "b")"},
      {"a/**\\**\\b", R"("a" /**/ "b")"},
      {"a/**/**", R"("a" /**)"},
      {"a/**/", R"("a" /**/)"},
      {"{a/**,b/**}", R"({ "a" /** | "b" /** })"},
      {"x{/**}", R"("x" { /** })"},
      {"a/**,b", R"("a/" * * ",b")"},
      {"{**/a,**/}", R"({ **/ "a" | **/ })"},
      {"x/{**/a}", R"("x/" { **/ "a" })"},
      // groups
      {"x{,s}", R"("x" { | "s" })"},
      {"a{}b", R"("a" { } "b")"},
      {"{,}", "{ | }"},
      {"{x,{y,z}}w", R"({ "x" | { "y" | "z" } } "w")"},
      {"a,b", R"("a,b")"},
      {"{a,b},c", R"({ "a" | "b" } ",c")"},
      // brackets
      {"[ab]", "[ab]"},
      {"[!a]", "[!a]"},
      {"[^a]", "[!a]"},
      {"[]]", "[]]"},
      {"[!]a]", "[!]a]"},
      {"[-a]", "[-a]"},
      {"[a-]", "[a-]"},
      {"[--a]", "[--a]"},
      {"[]-a]", "[]-a]"},
      {"[a-f-k]", "[a-k]"},
      {"[a-f-c]", "[a-c]"},
      {"[a-f-]", "[a-f-]"},
      {"[a!^]", "[a!^]"},
      {"[[{},*?\\/]", "[[{},*?\\/]"},
      {"[中é-ü]", "[中é-ü]"},
      {"[a-a]", "[a]"},
  };
  for (const Case& c : cases) {
    auto tokens = parse_glob(c.pattern);
    ASSERT_OK(tokens) << c.pattern;
    EXPECT_EQ(dump_glob_tokens(tokens.value()), c.dump) << c.pattern;
  }
}

// Faults are found from left to right: "[z-a" reports the reversed range and not the missing "]",
// since the range comes first. An unclosed group shows only at the end of the pattern, so "{[z-a]"
// reports the range as well. A "]" right after "[" is a member, which leaves "[]" unclosed.
TEST(Glob, ErrorsNameThePatternAndTheFirstFault) {
  struct Case {
    const char* pattern;
    const char* text;
  };
  constexpr Case cases[] = {
      {"[", "error parsing glob '[': unclosed character class; missing ']'"},
      {"[]", "error parsing glob '[]': unclosed character class; missing ']'"},
      {"[!]", "error parsing glob '[!]': unclosed character class; missing ']'"},
      {"a[bc", "error parsing glob 'a[bc': unclosed character class; missing ']'"},
      {"[a-", "error parsing glob '[a-': unclosed character class; missing ']'"},
      {"{[}", "error parsing glob '{[}': unclosed character class; missing ']'"},
      {"[z-a]", "error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
      {"[a--]", "error parsing glob '[a--]': invalid range; 'a' > '-'"},
      {"[c-f-a]", "error parsing glob '[c-f-a]': invalid range; 'c' > 'a'"},
      {"[中-a]", "error parsing glob '[中-a]': invalid range; '中' > 'a'"},
      {"[z-a", "error parsing glob '[z-a': invalid range; 'z' > 'a'"},
      {"{[z-a]", "error parsing glob '{[z-a]': invalid range; 'z' > 'a'"},
      {"a}", "error parsing glob 'a}': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      {"{a}}", "error parsing glob '{a}}': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      {"}{", "error parsing glob '}{': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      {"[a]}[", "error parsing glob '[a]}[': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      {"{a,b", "error parsing glob '{a,b': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"**/{a,b", "error parsing glob '**/{a,b': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"{{a}", "error parsing glob '{{a}': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
  };
  for (const Case& c : cases) {
    auto tokens = parse_glob(c.pattern);
    // The streamed text is evaluated only when the assertion fails, and in that case the tokens
    // exist, so value() has something to return.
    ASSERT_FALSE(tokens.ok()) << c.pattern << " parsed as " << dump_glob_tokens(tokens.value());
    EXPECT_EQ(tokens.error().text(), c.text) << c.pattern;
    auto pattern = GlobPattern::compile(c.pattern);
    ASSERT_FALSE(pattern.ok()) << c.pattern;
    EXPECT_EQ(pattern.error().text(), c.text) << c.pattern;
  }
}

TEST(Glob, RecursiveFormsMatchAnyNumberOfFolders) {
  constexpr MatchCase rows[] = {
      {"**/*", "a", true},      {"**/*", "a/b/c", true},     {"**/*", ".gitignore", true},
      {"**/*", "a/.b/", true},  {"**/*", "", true},          {"**", "a/b", true},
      {"**", "", true},         {"**/", ".x/y", true},       {"**/**", "a/b/c", true},
      {"**/src", "src", true},  {"**/src", "a/b/src", true}, {"**/src", "src/main.rs", false},
      {"**/src", "a/xsrc", false},
      {"**/a", "/a", true},  // the prefix may be a lone "/"
      {"**.txt", "a.txt", true},       {"**.txt", "docs/a.txt", false}, {"a**b", "axyb", true},
      {"a**b", "a/b", false},          {"src/**", "src/a", true},       {"src/**", "src/x/y", true},
      {"src/**", "src", false},        {"src/**", "src/", true},        {"src/**", "srcx/a", false},
      {"a/**/b", "a/b", true},         {"a/**/b", "a/x/b", true},       {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a//b", true},        {"a/**/b", "ab", false},         {"a/**/b", "a/xb", false},
      {"/**/b", "b", false},           {"/**/b", "a/b", false},         {"/**", "a", false},
      {"**\\*.rs", "a/b.rs", true},    {"**\\*.rs", "b.rs", true},      {"a\\**", "a/x", true},
      {"a\\**", "a", false},           {"**/**/b", "b", true},          {"**/**/b", "x/y/b", true},
      {"a/**/**", "a/x/y", true},      {"a/**/**", "a", false},         {"a/**b", "a/xb", true},
      {"a/**b", "a/x/b", false},       {"{a/**,b}", "a/x", true},       {"{a/**,b}", "b", true},
      {"{a/**,b}", "a", false},        {"x/{**/a}", "x/a", true},       {"x/{**/a}", "x/y/z/a", true},
      {"a/{**,b}", "a/xy", true},      {"a/{**,b}", "a/x/y", false},    {"{**/a,c}", "q/a", true},
      {"**/.*/**", ".git/config", true},     {"**/.*/**", "a/.svn/entries", true},
      {"**/.*/**", ".gitignore", false},     {"**/.*/**", "a/.b", false},
      {"**/target/**", "target/x", true},    {"**/target/**", "a/target/b/c", true},
      {"**/target/**", "target", false},     {"**/target/**", "xtarget/a", false},
  };
  check_rows(std::begin(rows), std::end(rows));
}

// A star takes zero or more bytes but no "/", and "?" takes exactly one that is not "/". 中 has
// three bytes, so "中?" needs a fourth and fails on 中 alone.
TEST(Glob, StarsQuestionMarksAndLiterals) {
  constexpr MatchCase rows[] = {
      {"", "", true},         {"", "a", false},          {"*", "", true},         {"*", "a.b", true},
      {"*", "a/b", false},    {"?", "a", true},          {"?", "", false},        {"?", "/", false},
      {"a?c", "a/c", false},  {"*.txt", "a.txt", true},  {"*.txt", "docs/a.txt", false},
      {"**/*.txt", "docs/a.txt", true},
      {"a,b", "a,b", true},   {"a,b", "a", false},       {"a b", "a b", true},    {"a b", "ab", false},
      {"!a", "!a", true},     {"/", "/", true},
      {"**/*.TXT", "a.txt", false},                      {"**/*.TXT", "A.TXT", true},
      // "?" is one byte, not one character
      {"?.txt", "中.txt", false},                         {"???.txt", "中.txt", true},
      {"中?", "中a", true},    {"中?", "中", false},         {"中*.txt", "中文.txt", true},
      {"*文*", "中文.txt", true},
  };
  check_rows(std::begin(rows), std::end(rows));
}

// An empty alternative drops out beside a filled one, so "x{,s}" matches xs and not x. A group
// with nothing but empty alternatives matches the empty text: "a{}b" matches ab. The rule reaches
// into nesting, as the inner group of "x{{},s}" is empty and drops out too. A blank after a comma
// is part of its alternative.
TEST(Glob, GroupsDropEmptyAlternatives) {
  constexpr MatchCase rows[] = {
      {"x{,s}", "xs", true},         {"x{,s}", "x", false},        {"a{}b", "ab", true},
      {"x{{},s}", "x", false},       {"x{{,},s}", "xs", true},     {"{,}", "", true},
      {"{x,{y,z}}w", "xw", true},    {"{x,{y,z}}w", "yw", true},   {"{x,{y,z}}w", "zw", true},
      {"{x,{y,z}}w", "w", false},    {"{x,{y,z}}w", "xyw", false},
      {"**/*.{pptx,xlsx,docx,txt}", "x.txt", true},
      {"**/*.{pptx,xlsx,docx,txt}", "d/e/x.docx", true},
      {"**/*.{pptx,xlsx,docx,txt}", "x. txt", false},
      {"**/*.{pptx, txt}", "x. txt", true},
      {"**/*.{pptx, txt}", "x.txt", false},
      {"{a,b}/**", "b/c", true},     {"{a,b}/**", "c/c", false},
  };
  check_rows(std::begin(rows), std::end(rows));
}

// A bracket takes exactly one byte, and a negated one may take "/". For "[é-ü]" the ends are C3 A9
// and C3 BC, so the range runs from A9 to C3: B0 is in, A8 and C4 are out, and é, being two bytes,
// needs two brackets.
TEST(Glob, BracketsTakeOneByte) {
  constexpr MatchCase rows[] = {
      {"[]]", "]", true},          {"[]]", "a", false},        {"x[!a]y", "x/y", true},
      {"x[!a]y", "xay", false},    {"x[!a]y", "xby", true},    {"[^a]", "b", true},
      {"[a-f-k]x", "hx", true},    {"[a-f-k]x", "lx", false},  {"[a-f-c]", "d", false},
      {"[a-]", "-", true},         {"[a-]", "a", true},        {"[a-]", "b", false},
      {"[-a]", "-", true},         {"[--a]", "0", true},       {"[]-a]", "^", true},
      {"[!]a]", "]", false},       {"[!]a]", "b", true},       {"[!!]", "!", false},
      {"[!!]", "x", true},         {"[a!]", "!", true},        {"[{},*?]", "*", true},
      {"[{},*?]", "a", false},     {"a[/]b", "a/b", true},
      // a backslash inside brackets is a member, never "/"
      {"a[\\]b", "a/b", false},    {"a[\\]b", "a\\b", true},
      // non-ASCII members stand for each of their bytes
      {"[中]", "\xE4", true},      {"[中]", "\xB8", true},     {"[中]", "\xAD", true},
      {"[中]", "中", false},        {"[中][中][中]", "中", true},  {"[中]", "a", false},
      {"[é]", "\xC3", true},       {"[é]", "\xA9", true},      {"[é]", "é", false},
      {"[!中]", "a", true},         {"[!中]", "/", true},        {"[!中]", "\xE4", false},
      {"[!中]", "\xAD", false},
      // a range with a non-ASCII end runs from the start's last byte to the end's first byte
      {"[a-中]", "b", true},        {"[a-中]", "\xE4", true},    {"[a-中]", "\xE5", false},
      {"[a-中]", "\xB8", true},     {"[a-中]", "`", false},      {"[a-中]", "\xC0", true},
      {"[é-ü]", "\xC3", true},      {"[é-ü]", "\xB0", true},     {"[é-ü]", "\xA8", false},
      {"[é-ü]", "\xBC", true},      {"[é-ü]", "\xC4", false},    {"[é-ü][é-ü]", "é", true},
      {"[é-ü]", "é", false},
  };
  check_rows(std::begin(rows), std::end(rows));
}

// No clock is read: a matcher that tries out combinations would show by hardly finishing. Eight
// groups of "{a,a}" can be read in 256 ways from the same start, and the long texts have 100000
// letters or half as many.
TEST(Glob, PathologicalPatternsStayLinear) {
  const std::string as(100000, 'a');
  struct Case {
    std::string pattern;
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {"{a,a}{a,a}{a,a}{a,a}{a,a}{a,a}{a,a}{a,a}b", as, false},
      {"{a,a}{a,a}{a,a}{a,a}{a,a}{a,a}{a,a}{a,a}b", "aaaaaaaab", true},
      {"*a*a*a*a*a*a*a*a*b", as, false},
      {"*a*a*a*a*a*a*a*a*b", as + "b", true},
      {"*a*a*a*a*a*a*a*a*b", as + "/b", false},
      {"**/*a*a*a*a*a*a*a*a*b", as + "/" + as + "b", true},
      {"**/a/**/a/**/a/**/b", std::string(50000, 'x') + "/a/a/a/b", true},
      {"{*,a}{*,a}{*,a}{*,a}{*,a}{*,a}c", as, false},
      {"**/*a??????????????????????", as, true},
      {"**/*a??????????????????????", as + "/" + std::string(30, 'b'), false},
      {"**/*a??????????????????????", as + "/bbbbba" + std::string(22, 'b'), true},
  };
  for (const Case& c : cases) {
    GlobPattern glob = compiled(c.pattern);
    for (GlobRoute route : all_routes)
      EXPECT_EQ(glob.matches(c.text, route), c.matches) << c.pattern << " by " << route_name(route);
  }
  // Each "?" after the "*a" doubles the states a deterministic scan would need.
  EXPECT_FALSE(compiled("**/*a??????????????????????").has_automaton());
  // A row of stars is no such case, since the scan has to remember just how many of the letters it
  // has met so far.
  EXPECT_TRUE(compiled("*a*a*a*a*a*a*a*a*b").has_automaton());
}

TEST(Glob, CommonShapesTakeTheirShortcut) {
  struct Case {
    const char* pattern;
    GlobShape shape;
  };
  constexpr Case cases[] = {
      {"**/*", GlobShape::constant},
      {"**", GlobShape::constant},
      {"**/**", GlobShape::constant},
      {"**/*.rs", GlobShape::ending},
      {"*.txt", GlobShape::ending},
      {"**/*.{pptx,xlsx,docx,txt}", GlobShape::ending},
      {"**/target/**", GlobShape::folder},
      {"**/.git/**", GlobShape::folder},
      {"**/.*/**", GlobShape::folder_prefixed},
      {"**/target/release/*.exe", GlobShape::general},
      {"src/**", GlobShape::general},
      {"**/*.[ch]", GlobShape::general},
  };
  for (const Case& c : cases) EXPECT_EQ(compiled(c.pattern).shape(), c.shape) << c.pattern;
}

// ---- Randomized comparison with the reference matcher ----

class Generator {
 public:
  // Patterns and texts draw on one engine, so a draw added or removed shifts what is generated
  // after it for the same seed.
  explicit Generator(std::uint32_t seed) : engine_(seed) {}

  // Raw engine output, so the sequence is the same on every standard library.
  std::size_t below(std::size_t n) { return engine_() % n; }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  // The array length is deduced, also from a braced list at the call, so the bound cannot drift
  // from the contents.
  template <std::size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[below(N)];
  }

  // Joins 1 to 7 pieces. Lone "{" and "}" are among them, so a pattern may not parse, and the
  // callers skip those.
  std::string random_pattern() {
    static constexpr const char* pieces[] = {
        "a",    "b",     ".",     "/",    "\\",  "*",     "**",    "?",     "[ab]",  "[!a]", "[a-c]",
        "[]a]", "[-a]",  "[a-]",  "[中]", "[a-中]", "[!/]", "[/]",   "{",     "}",     ",",    "中",
        "x",    "**/",   "/**",   "/**/", "{a,b}", "{,a}",  "{}",    "{a,{b,}}", " ",  "!",    "{**/a,b/**}",
    };
    std::string pattern;
    for (std::size_t n = 1 + below(7); n > 0; --n) pattern += pick(pieces);
    return pattern;
  }

  // Patterns built to land on the shortcuts, and near misses of them.
  std::string shaped_pattern() {
    static constexpr const char* tails[] = {"a", ".", "b", "/", "{a,b}", "{,a}", "{}", "{.x,{y,}}", "中", "{a/,b}", "x"};
    static constexpr const char* names[] = {"a", "b", ".", "a/b", "中", ".git", "a.b"};
    static constexpr const char* plain_names[] = {"a", "b", ".", "中", ".g", "a.b"};
    static constexpr const char* spoilers[] = {"?", "[ab]", "*", "/", "**", "{a,*}"};
    std::string pattern;
    switch (below(3)) {
      case 0:
        pattern = pick({"", "**/", "**\\"});
        pattern += pick({"*", "**"});
        for (std::size_t n = below(4); n > 0; --n) pattern += pick(tails);
        break;
      case 1: pattern = std::string("**/") + pick(names) + "/**"; break;
      default: pattern = std::string("**/") + pick(plain_names) + pick({"*", "**"}) + "/**"; break;
    }
    // In about 15 of 100 cases one more piece goes in at a random byte position, the end included,
    // to push the pattern off its shortcut.
    if (chance(15)) pattern.insert(below(pattern.size() + 1), pick(spoilers));
    return pattern;
  }

  std::string random_text() {
    // The lone byte E4 makes some texts invalid UTF-8, which the routes must judge byte by byte as
    // the reference does.
    static constexpr const char* pieces[] = {"a", "b", ".", "/", "中", "x", "ab", "\xE4", "-", "]", "!", ",", " ", ".git", "\\"};
    std::string text;
    for (std::size_t n = below(9); n > 0; --n) text += pick(pieces);
    return text;
  }

  // A text built to match the tokens most of the time, then sometimes spoilt.
  std::string sampled_text(const std::vector<GlobToken>& tokens) {
    std::string text;
    std::size_t i = 0;
    sample(tokens, i, text);
    // About a quarter of the texts get one byte removed, added or replaced, which gives texts that
    // may fail by little. below divides by its argument, so an empty text has to be left out.
    if (chance(25) && !text.empty()) {
      std::size_t at = below(text.size());
      switch (below(3)) {
        case 0: text.erase(at, 1); break;
        case 1: text.insert(at, pick({"a", "/", "."})); break;
        default: text[at] = *pick({"a", "/", "."}); break;
      }
    }
    return text;
  }

 private:
  // Samples tokens from i to the end of the current alternative.
  void sample(const std::vector<GlobToken>& tokens, std::size_t& i, std::string& out) {
    // A bar or a closing brace seen here ends the alternative being read, because a nested group
    // is stepped over as a whole further down. At the top level the loop runs to the last token.
    while (i < tokens.size()) {
      const GlobToken& token = tokens[i];
      switch (token.kind) {
        case GlobTokenKind::group_bar:
        case GlobTokenKind::group_close: return;
        case GlobTokenKind::literal: append_utf8(out, token.character); break;
        case GlobTokenKind::any_byte: out += pick({"a", "b", ".", "\xE4"}); break;
        case GlobTokenKind::star:
          for (std::size_t n = below(3); n > 0; --n) out += pick({"a", "b", "."});
          break;
        case GlobTokenKind::recursive_prefix: out += pick({"", "", "/", "a/", "a/b/"}); break;
        case GlobTokenKind::recursive_suffix: out += pick({"/", "/a", "/a/b"}); break;
        case GlobTokenKind::recursive_middle: out += pick({"/", "/a/", "/a/b/"}); break;
        case GlobTokenKind::bracket: {
          // Seven times in ten this takes one byte of a range's end, as a bracket matches single
          // bytes. Negation is not looked at, so "[!a]" is offered the a it refuses; the other
          // draws bring different bytes. ranges has an entry to pick, since a bracket without
          // members does not parse.
          const GlobRange& range = token.ranges[below(token.ranges.size())];
          std::string bytes;
          append_utf8(bytes, chance(50) ? range.first : range.last);
          out += chance(70) ? bytes.substr(below(bytes.size()), 1) : std::string(pick({"a", "/", "-"}));
          break;
        }
        case GlobTokenKind::group_open: {
          // Find where each alternative starts, take one, and go on after the group.
          std::vector<std::size_t> starts{i + 1};
          std::size_t j = i + 1;
          for (int depth = 0;; ++j) {
            GlobTokenKind kind = tokens[j].kind;
            if (kind == GlobTokenKind::group_open) ++depth;
            // At depth 0 the closing brace is the group's own; otherwise it closes a nested group
            // and lowers depth again. The scan needs no bound because a parsed pattern closes each
            // group.
            if (kind == GlobTokenKind::group_close && depth-- == 0) break;
            if (kind == GlobTokenKind::group_bar && depth == 0) starts.push_back(j + 1);
          }
          // An empty alternative can be drawn too and adds nothing, though the matcher drops it,
          // so the text for "x{,s}" can come out as x and not match.
          std::size_t k = starts[below(starts.size())];
          sample(tokens, k, out);
          i = j;
          break;
        }
      }
      ++i;
    }
  }

  std::mt19937 engine_;
};

// Compares every route with the reference on each text; returns the matches seen.
int compare_with_reference(const std::string& pattern, const GlobPattern& glob, const std::vector<GlobToken>& tokens,
                           const std::vector<std::string>& texts) {
  // A text counts once, however many routes look at it, so callers can set the result against the
  // number of texts.
  int matched = 0;
  for (const std::string& text : texts) {
    bool expected = reference_glob_matches(tokens, text);
    matched += expected ? 1 : 0;
    for (GlobRoute route : all_routes)
      EXPECT_EQ(glob.matches(text, route), expected)
          << pattern << " [" << dump_glob_tokens(tokens) << "] / " << shown(text) << " by " << route_name(route);
  }
  return matched;
}

std::vector<std::string> texts_for(Generator& generator, const std::vector<GlobToken>& tokens) {
  std::vector<std::string> texts;
  // Even k gives a sampled text and odd k a random one, 15 of each: the first kind is there to
  // bring matches, the second to bring texts that owe nothing to the pattern.
  for (int k = 0; k < 30; ++k) texts.push_back(k % 2 ? generator.random_text() : generator.sampled_text(tokens));
  return texts;
}

TEST(Glob, AgreesWithTheReferenceOnGeneratedPatterns) {
  Generator generator(20240611);
  int valid = 0, matched = 0, compared = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string pattern = generator.random_pattern();
    auto tokens = parse_glob(pattern);
    if (!tokens) continue;
    ++valid;
    GlobPattern glob = compiled(pattern);
    std::vector<std::string> texts = texts_for(generator, tokens.value());
    matched += compare_with_reference(pattern, glob, tokens.value(), texts);
    compared += static_cast<int>(texts.size());
  }
  // The generator must give enough valid patterns and enough matches to mean something.
  EXPECT_GT(valid, 1500);
  // Each valid pattern adds 30 texts, so 1500 patterns make 45000, of which more than 9000 must
  // match. Agreement on failures alone would prove little.
  EXPECT_GT(matched, compared / 5);
}

TEST(Glob, ShortcutsAgreeWithTheReference) {
  Generator generator(7);
  // One slot per GlobShape value, indexed by the value itself, so a new shape needs a larger array
  // and a place in the loop at the end.
  int per_shape[5] = {};
  for (int round = 0; round < 3000; ++round) {
    std::string pattern = generator.shaped_pattern();
    auto tokens = parse_glob(pattern);
    if (!tokens) continue;
    GlobPattern glob = compiled(pattern);
    ++per_shape[static_cast<int>(glob.shape())];
    std::vector<std::string> texts = texts_for(generator, tokens.value());
    // Paths of several names, some of them longer than the shortcuts' word-wise searches take at once.
    static constexpr const char* names[] = {"a", "b", ".git", ".", "a.b", "中", "x.a", "", "target", "node_modules.x"};
    for (int k = 0; k < 20; ++k) {
      std::string path = generator.pick(names);
      // The first ten paths have 1 to 4 names, the others 1 to 12. The empty name yields doubled,
      // leading or trailing slashes.
      for (std::size_t depth = generator.below(k < 10 ? 4 : 12); depth > 0; --depth) path = path + "/" + generator.pick(names);
      texts.push_back(path);
    }
    compare_with_reference(pattern, glob, tokens.value(), texts);
  }
  // Without a floor for each shape, a change to shaped_pattern or to the choice of shapes could
  // leave a shortcut untried while the test still passes.
  for (GlobShape shape : {GlobShape::general, GlobShape::constant, GlobShape::ending, GlobShape::folder,
                          GlobShape::folder_prefixed})
    EXPECT_GT(per_shape[static_cast<int>(shape)], 50) << "shape " << static_cast<int>(shape);
}

TEST(Glob, SimulationAgreesWhereTheAutomatonIsTooLarge) {
  Generator generator(99);
  // The long runs of "?" make the automaton too large to keep, so has_automaton must be false, and
  // the three routes still have to agree with the reference.
  const std::string patterns[] = {
      "**/*a??????????????????????",
      "*[ab]?????????????????????b",
      "{**/a,b/**}*a????????????????????????",
  };
  for (const std::string& pattern : patterns) {
    GlobPattern glob = compiled(pattern);
    EXPECT_FALSE(glob.has_automaton()) << pattern;
    auto tokens = parse_glob(pattern).value();
    std::vector<std::string> texts;
    // A match needs some twenty bytes or more, so the odd rounds join two random texts. The
    // sampled ones follow the pattern and get their length from it.
    for (int k = 0; k < 300; ++k) texts.push_back(k % 2 ? generator.random_text() + generator.random_text() : generator.sampled_text(tokens));
    EXPECT_GT(compare_with_reference(pattern, glob, tokens, texts), 30) << pattern;
  }
}

}  // namespace
}  // namespace kelvane
