/*
 * Reads a glob into a flat token list and prints such a list on one line. The Parser first decodes
 * the pattern into code points, so its positions count characters, not bytes. parse then consumes
 * them once, and the star and bracket readers share its position and append to the same list. The
 * stack of alternative starts grows at "{" and shrinks at "}", which makes it both the balance
 * check and the way to tell whether a "**" opens its alternative.
 */
#include "filter/glob_syntax.h"

#include "platform/unicode.h"

namespace kelvane {

namespace {

constexpr bool is_separator(char32_t c) { return c == U'/' || c == U'\\'; }

std::string utf8_of(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

GlobToken simple(GlobTokenKind kind) {
  GlobToken token;
  token.kind = kind;
  return token;
}

GlobToken literal(char32_t c) {
  GlobToken token = simple(GlobTokenKind::literal);
  token.character = c;
  return token;
}

class Parser {
 public:
  // pattern_ is only a view, so the caller's text has to outlive the Parser.
  explicit Parser(std::string_view pattern) : pattern_(pattern) {
    std::size_t pos = 0;
    while (pos < pattern.size()) chars_.push_back(next_code_point(pattern, pos));
  }

  // Good for one call per Parser: it uses up pos_ and moves tokens_ out.
  Expected<std::vector<GlobToken>, GlobError> parse() {
    while (pos_ < chars_.size()) {
      char32_t c = chars_[pos_++];
      switch (c) {
        case U'?': tokens_.push_back(simple(GlobTokenKind::any_byte)); break;
        case U'*': read_star(); break;
        case U'[':
          if (!read_bracket()) return failure();
          break;
        case U'{':
          tokens_.push_back(simple(GlobTokenKind::group_open));
          // Taken after the push, so it is the index the alternative's first token will get.
          alternative_begins_.push_back(tokens_.size());
          break;
        case U'}':
          if (alternative_begins_.empty())
            return failure("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
          tokens_.push_back(simple(GlobTokenKind::group_close));
          alternative_begins_.pop_back();
          break;
        case U',':
          if (alternative_begins_.empty()) {
            tokens_.push_back(literal(c));
          } else {
            tokens_.push_back(simple(GlobTokenKind::group_bar));
            alternative_begins_.back() = tokens_.size();
          }
          break;
        // Only the token is normalised; chars_ keeps the backslash, which is why read_star looks
        // back with is_separator.
        default: tokens_.push_back(literal(is_separator(c) ? U'/' : c)); break;
      }
    }
    if (!alternative_begins_.empty())
      return failure("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
    return std::move(tokens_);
  }

 private:
  bool in_group() const { return !alternative_begins_.empty(); }
  // In "a{" the group_open has index 1 and the alternative begins at 2, so it is empty while the
  // list holds two tokens.
  bool alternative_empty() const {
    return tokens_.size() == (in_group() ? alternative_begins_.back() : 0);
  }
  bool at_end() const { return pos_ >= chars_.size(); }
  char32_t peek() const { return chars_[pos_]; }

  void two_stars() {
    tokens_.push_back(simple(GlobTokenKind::star));
    tokens_.push_back(simple(GlobTokenKind::star));
  }

  // Called after the first "*" has been consumed.
  void read_star() {
    if (at_end() || peek() != U'*') {
      tokens_.push_back(simple(GlobTokenKind::star));
      return;
    }
    std::size_t first_star = pos_ - 1;
    ++pos_;
    if (alternative_empty()) {
      if (at_end() || is_separator(peek())) {
        // The separator is swallowed because the prefix token includes it; left in place, it would
        // demand a second "/".
        if (!at_end()) ++pos_;
        tokens_.push_back(simple(GlobTokenKind::recursive_prefix));
      } else {
        two_stars();
      }
      return;
    }
    if (first_star == 0 || !is_separator(chars_[first_star - 1])) {
      two_stars();
      return;
    }
    bool suffix;
    // The "," or "}" is only peeked at, so parse still meets it and ends the alternative. A
    // separator, by contrast, is consumed as part of the middle form.
    if (at_end() || (in_group() && (peek() == U',' || peek() == U'}'))) {
      suffix = true;
    } else if (is_separator(peek())) {
      ++pos_;
      suffix = false;
    } else {
      two_stars();
      return;
    }
    // A separator precedes the stars, so the alternative ends in the literal
    // "/" written there or in the recursive token of an earlier "**" that
    // consumed it; the new form takes that separator's place.
    GlobTokenKind removed = tokens_.back().kind;
    tokens_.pop_back();
    if (removed == GlobTokenKind::recursive_prefix || removed == GlobTokenKind::recursive_suffix)
      tokens_.push_back(simple(removed));
    else
      tokens_.push_back(simple(suffix ? GlobTokenKind::recursive_suffix : GlobTokenKind::recursive_middle));
  }

  // Called after "[" has been consumed. False when an error was recorded.
  bool read_bracket() {
    GlobToken token = simple(GlobTokenKind::bracket);
    if (!at_end() && (peek() == U'!' || peek() == U'^')) {
      token.negated = true;
      ++pos_;
    }
    bool first = true;
    bool in_range = false;  // a "-" after a member or range waits for its end
    for (;;) {
      if (at_end()) {
        reason_ = "unclosed character class; missing ']'";
        return false;
      }
      char32_t c = chars_[pos_++];
      // Directly after "[" or "[!" a "]" is a member, so "[]a]" holds "]" and "a".
      if (c == U']' && !first) break;
      if (c == U'-' && first) {
        token.ranges.push_back({c, c});
      } else if (c == U'-' && !in_range) {
        in_range = true;
      } else if (in_range) {
        // The end of a range; after a finished range it moves that range's end.
        GlobRange& range = token.ranges.back();
        // "[a-c-e]" first gives a-c, then moves the end to e, leaving one range a-e. The end may
        // itself be a "-", as in "[+--]".
        range.last = c;
        if (range.last < range.first) {
          reason_ = "invalid range; '" + utf8_of(range.first) + "' > '" + utf8_of(range.last) + "'";
          return false;
        }
        in_range = false;
      } else {
        token.ranges.push_back({c, c});
      }
      first = false;
    }
    // The bracket closed while a "-" still waited for its end, as in "[a-]", so that "-" is a
    // member.
    if (in_range) token.ranges.push_back({U'-', U'-'});
    tokens_.push_back(std::move(token));
    return true;
  }

  // Copies the pattern into the error, which then does not depend on the caller's text. The inner
  // call is qualified because this member hides the namespace function.
  Expected<std::vector<GlobToken>, GlobError> failure(std::string reason) {
    return kelvane::failure(GlobError{std::string(pattern_), std::move(reason)});
  }
  // Hands on the reason that read_bracket stored before it returned false.
  Expected<std::vector<GlobToken>, GlobError> failure() { return failure(std::move(reason_)); }

  std::string_view pattern_;
  std::vector<char32_t> chars_;
  std::size_t pos_ = 0;
  std::vector<GlobToken> tokens_;
  // Where the current alternative of each open group starts in tokens_.
  std::vector<std::size_t> alternative_begins_;
  std::string reason_;
};

}  // namespace

std::string GlobError::text() const { return "error parsing glob '" + pattern + "': " + reason; }

Expected<std::vector<GlobToken>, GlobError> parse_glob(std::string_view pattern) { return Parser(pattern).parse(); }

std::string dump_glob_tokens(const std::vector<GlobToken>& tokens) {
  std::string out;
  bool in_literal = false;
  // Ends an open literal run before the space, so the tokens a, / and ? print as "a/" in quotes,
  // then a bare ?.
  const auto separate = [&] {
    if (in_literal) out += '"';
    in_literal = false;
    if (!out.empty()) out += ' ';
  };
  for (const GlobToken& token : tokens) {
    if (token.kind == GlobTokenKind::literal) {
      if (!in_literal) {
        separate();
        out += '"';
        in_literal = true;
      }
      if (token.character == U'"') out += '\\';
      append_utf8(out, token.character);
      continue;
    }
    separate();
    switch (token.kind) {
      case GlobTokenKind::any_byte: out += '?'; break;
      case GlobTokenKind::star: out += '*'; break;
      case GlobTokenKind::recursive_prefix: out += "**/"; break;
      case GlobTokenKind::recursive_suffix: out += "/**"; break;
      case GlobTokenKind::recursive_middle: out += "/**/"; break;
      case GlobTokenKind::bracket:
        out += token.negated ? "[!" : "[";
        for (const GlobRange& range : token.ranges) {
          append_utf8(out, range.first);
          if (range.last != range.first) {
            out += '-';
            append_utf8(out, range.last);
          }
        }
        out += ']';
        break;
      case GlobTokenKind::group_open: out += '{'; break;
      case GlobTokenKind::group_bar: out += '|'; break;
      case GlobTokenKind::group_close: out += '}'; break;
      case GlobTokenKind::literal: break;
    }
  }
  // A run that reaches the end of the list has no later token to close its quote.
  if (in_literal) out += '"';
  return out;
}

}  // namespace kelvane
