// The syntax of selection-rule patterns: the tokens a pattern is read into,
// the parser that reads it, and the error a malformed pattern gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kelvane {

struct GlobError {
  std::string pattern;  // the pattern as compiled (without a rule's "!")
  std::string reason;   // what is wrong, such as "unclosed character class; missing ']'"
  // "error parsing glob '{pattern}': {reason}"
  std::string text() const;
};

enum class GlobTokenKind : std::uint8_t {
  literal,           // one character, matched as its UTF-8 bytes
  any_byte,          // "?": one byte other than "/"
  star,              // "*": any run of bytes other than "/"
  recursive_prefix,  // "**/" opening an alternative: "", "/", or any text ending in "/"
  recursive_suffix,  // "/**" closing one: "/" and anything after it
  recursive_middle,  // "/**/": "/", or "/" then any text then "/"
  bracket,           // "[...]": one byte in the members, or not in them when negated
  group_open,        // "{"
  group_bar,         // "," between two alternatives of a group
  group_close,       // "}"
};

// An inclusive range of characters in a bracket expression; a single member
// is the range from the character to itself.
struct GlobRange {
  char32_t first;
  char32_t last;
  friend bool operator==(const GlobRange&, const GlobRange&) = default;
};

// A pattern is a flat sequence of tokens. A group is written as group_open,
// its alternatives (token sequences, possibly empty, possibly holding further
// groups) separated by group_bar, and group_close; this keeps every walk over
// the tokens a loop, however deep the groups nest.
struct GlobToken {
  GlobTokenKind kind = GlobTokenKind::literal;
  char32_t character = 0;         // literal
  bool negated = false;           // bracket
  std::vector<GlobRange> ranges;  // bracket, in the order written
};

// Reads the pattern once, left to right. Backslash and "/" are both the
// separator (a literal "/" token); nothing is an escape. The first error met
// is the one returned.
Expected<std::vector<GlobToken>, GlobError> parse_glob(std::string_view pattern);

// The tokens on one line, separated by spaces: runs of literals in double
// quotes ("src/a"), ? and * as written, the recursive forms as **/, /** and
// /**/, brackets as [a-k] or [!a] with their members, groups as { "a" | "b" }.
std::string dump_glob_tokens(const std::vector<GlobToken>& tokens);

}  // namespace kelvane
