/*
 * Matches glob tokens by carrying a set of text positions forward instead of building a regular
 * expression. The set starts as position 0 alone, step turns it into the ends reachable through
 * one more token, and the text matches if its full length is in the final set. Groups are handled
 * outside step with a stack, which restarts each alternative from the same set and unites the
 * results.
 */
#include "support/reference_glob.h"

#include <string>

#include "platform/unicode.h"

namespace kelvane::testing {

namespace {

using Ends = std::vector<bool>;  // Ends[k]: the tokens so far can end at position k

// The bytes one bracket member or range stands for.
std::vector<bool> bracket_bytes(const GlobToken& token) {
  // One entry per byte value, since brackets match single bytes and not characters.
  std::vector<bool> in(256, false);
  for (const GlobRange& range : token.ranges) {
    std::string first, last;
    append_utf8(first, range.first);
    append_utf8(last, range.last);
    if (range.first == range.last) {
      for (unsigned char b : first) in[b] = true;
    } else {
      // Every byte of the start but its last, the span from the start's last
      // byte to the end's first, every byte of the end but its first.
      for (std::size_t i = 0; i + 1 < first.size(); ++i) in[static_cast<unsigned char>(first[i])] = true;
      // For é to ü (C3 A9 to C3 BC) this span is A9 to C3, while the loops around it add C3 and
      // BC.
      for (int b = static_cast<unsigned char>(first.back()); b <= static_cast<unsigned char>(last.front()); ++b)
        in[b] = true;
      for (std::size_t i = 1; i < last.size(); ++i) in[static_cast<unsigned char>(last[i])] = true;
    }
  }
  // Negation comes after all ranges are united, so a byte listed in any of them is excluded.
  if (token.negated)
    for (int b = 0; b < 256; ++b) in[b] = !in[b];
  return in;
}

Ends step(const GlobToken& token, const Ends& from, std::string_view text) {
  const std::size_t n = text.size();
  Ends to(n + 1, false);
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  for (std::size_t s = 0; s <= n; ++s) {
    if (!from[s]) continue;
    switch (token.kind) {
      case GlobTokenKind::literal: {
        std::string bytes;
        append_utf8(bytes, token.character);
        if (text.substr(s).starts_with(bytes)) to[s + bytes.size()] = true;
        break;
      }
      case GlobTokenKind::any_byte:  // [^/]
        if (s < n && text[s] != '/') to[s + 1] = true;
        break;
      case GlobTokenKind::star:  // [^/]*
        // The end is recorded before the stop test, so an empty match counts and a slash is
        // reached but not crossed. In "ab/c" from 0 the ends are 0, 1 and 2.
        for (std::size_t e = s;; ++e) {
          to[e] = true;
          if (e == n || text[e] == '/') break;
        }
        break;
      case GlobTokenKind::recursive_prefix:  // (?:/?|.*/)
        // The prefix may match nothing, or run through any later slash: in "a/b/c" from 0 the ends
        // are 0, 2 and 4.
        to[s] = true;
        for (std::size_t e = s; e < n; ++e)
          if (text[e] == '/') to[e + 1] = true;
        break;
      case GlobTokenKind::recursive_suffix:  // /.*
        if (s < n && text[s] == '/')
          for (std::size_t e = s + 1; e <= n; ++e) to[e] = true;
        break;
      case GlobTokenKind::recursive_middle:  // (?:/|/.*/)
        // Starting e at s covers the single slash too: in "a/b/c" from 1 the ends are 2 and 4.
        if (s < n && text[s] == '/')
          for (std::size_t e = s; e < n; ++e)
            if (text[e] == '/') to[e + 1] = true;
        break;
      case GlobTokenKind::bracket:
        if (s < n && bracket_bytes(token)[byte(s)]) to[s + 1] = true;
        break;
      // The caller handles group tokens itself; passed here they would leave no ends at all.
      case GlobTokenKind::group_open:
      case GlobTokenKind::group_bar:
      case GlobTokenKind::group_close: break;
    }
  }
  return to;
}

}  // namespace

bool reference_glob_matches(const std::vector<GlobToken>& tokens, std::string_view text) {
  // A lone recursive prefix matches every text. Through step it would take only an empty text or
  // one ending in a slash.
  if (tokens.size() == 1 && tokens[0].kind == GlobTokenKind::recursive_prefix) return true;

  // An open group: the ends it started from, the union over its alternatives
  // that contribute something, and whether the enclosing alternative did.
  struct Group {
    Ends start, alternatives;
    bool any;
    bool enclosing_produced;
  };
  std::vector<Group> groups;
  Ends ends(text.size() + 1, false);
  ends[0] = true;
  bool produced = false;
  const auto end_alternative = [&](Group& group) {
    if (!produced) return;  // an alternative contributing nothing is dropped
    for (std::size_t k = 0; k < ends.size(); ++k)
      if (ends[k]) group.alternatives[k] = true;
    group.any = true;
  };
  for (const GlobToken& token : tokens) {
    switch (token.kind) {
      case GlobTokenKind::group_open:
        // The current ends are saved because every alternative begins from them, and produced
        // starts afresh for the first one.
        groups.push_back(Group{ends, Ends(ends.size(), false), false, produced});
        produced = false;
        break;
      case GlobTokenKind::group_bar:
        end_alternative(groups.back());
        ends = groups.back().start;
        produced = false;
        break;
      case GlobTokenKind::group_close: {
        end_alternative(groups.back());
        Group group = std::move(groups.back());
        groups.pop_back();
        // If no alternative held a token, the group changes nothing. With one alternative "a" and
        // one empty, only "a" counts, so the group cannot be skipped.
        ends = group.any ? group.alternatives : group.start;
        // A group that contributed something makes the alternative around it count as contributing
        // too.
        produced = group.enclosing_produced || group.any;
        break;
      }
      default:
        ends = step(token, ends, text);
        produced = true;
        break;
    }
  }
  return ends[text.size()];
}

}  // namespace kelvane::testing
