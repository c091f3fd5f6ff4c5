// Fuzz target: a glob pattern and a path text, written as the pattern, a
// line end and the path (a pattern never holds a line end, since it comes
// from one configuration line; the path may hold anything). Checks that
// parsing and matching never crash, that a pattern error carries one of the
// dialect's four reasons, that every way of matching gives the same answer,
// also the plain reference matcher's, and that the all-matching patterns
// match every text.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filter/glob.h"
#include "support/reference_glob.h"

namespace {

using namespace kelvane;

void require(bool holds, const char* what, std::string_view pattern, std::string_view text) {
  if (holds) return;
  std::fprintf(stderr, "glob_fuzz: %s\n  pattern: %.*s\n  text: %.*s\n", what, static_cast<int>(pattern.size()),
               pattern.data(), static_cast<int>(text.size()), text.data());
  std::abort();
}

bool known_reason(std::string_view reason) {
  if (reason == "unclosed character class; missing ']'" ||
      reason == "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)" ||
      reason == "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)")
    return true;
  // "invalid range; '{start}' > '{end}'", each a single character.
  constexpr std::string_view head = "invalid range; '";
  if (reason.substr(0, head.size()) != head || reason.size() < head.size() + 7 || reason.back() != '\'') return false;
  std::string_view middle = reason.substr(head.size(), reason.size() - head.size() - 1);
  std::size_t gt = middle.find("' > '");
  return gt != std::string_view::npos && gt > 0 && gt + 5 < middle.size();
}

// The reference is quadratic in the text; longer texts are left to the
// routes of the real matcher, which must agree among themselves.
constexpr std::size_t reference_limit = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view text = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  static const std::vector<std::pair<std::string_view, GlobPattern>> everything = [] {
    std::vector<std::pair<std::string_view, GlobPattern>> out;
    for (std::string_view pattern : {"**/*", "**", "**/", "**/**", "**\\*"})
      out.emplace_back(pattern, GlobPattern::compile(pattern).value());
    return out;
  }();
  for (const auto& [written, glob] : everything)
    require(glob.matches(text), "an all-matching pattern missed a text", written, text);

  auto tokens = parse_glob(pattern);
  auto glob = GlobPattern::compile(pattern);
  require(tokens.ok() == glob.ok(), "the parser and the compiler disagree about validity", pattern, text);
  if (!glob.ok()) {
    const GlobError& error = glob.error();
    require(error.pattern == pattern, "the error does not name the pattern", pattern, text);
    require(known_reason(error.reason), "an error reason that is none of the four", pattern, text);
    require(error.text() == "error parsing glob '" + std::string(pattern) + "': " + error.reason,
            "the error text is not in its form", pattern, text);
    require(tokens.error().reason == error.reason, "the parser and the compiler give other reasons", pattern, text);
    return 0;
  }

  const GlobPattern& compiled = glob.value();
  const bool fastest = compiled.matches(text, GlobRoute::fastest);
  require(compiled.matches(text) == fastest, "the default route is not the fastest one", pattern, text);
  require(compiled.matches(text, GlobRoute::automaton) == fastest, "the shortcut and the automaton disagree", pattern,
          text);
  require(compiled.matches(text, GlobRoute::simulation) == fastest, "the shortcut and the simulation disagree",
          pattern, text);
  if (text.size() <= reference_limit)
    require(testing::reference_glob_matches(tokens.value(), text) == fastest, "the matcher and the reference disagree",
            pattern, text);

  // Any number of leading folders may come before what a pattern matches
  // once "**/" stands in front of it.
  if (fastest) {
    auto anywhere = GlobPattern::compile("**/" + std::string(pattern));
    require(anywhere.ok(), "a valid pattern became invalid behind **/", pattern, text);
    require(anywhere.value().matches("x/" + std::string(text)), "**/ in front lost a match below a folder", pattern,
            text);
  }
  return 0;
}
