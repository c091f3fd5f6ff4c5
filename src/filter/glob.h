// The glob dialect of selection rules, compiled once and matched byte-wise
// against UTF-8 path texts ("docs/a.txt").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filter/glob_automaton.h"
#include "filter/glob_syntax.h"
#include "platform/result.h"

namespace kelvane {

// The shapes users write most, answered without the automaton.
enum class GlobShape : std::uint8_t {
  general,          // the automaton, after a check of the fixed leading and trailing bytes
  constant,         // the same answer for every text, such as "**/*"
  ending,           // "**/*" then literals and groups of literals: the text ends in one of
                    // a few fixed texts; without the "**/", no "/" comes before that
  folder,           // "**/name/**": the text starts with "name/" or holds "/name/"
  folder_prefixed,  // "**/pre*/**": a name other than the last begins with "pre"
};

// Which way to answer; every way gives the same answer, so tests can hold
// each against the others.
enum class GlobRoute : std::uint8_t {
  fastest,     // the shape's own test, or the automaton
  automaton,   // the deterministic automaton where it was built, else the simulation
  simulation,  // the nondeterministic automaton, step by step
};

class GlobPattern {
 public:
  static Expected<GlobPattern, GlobError> compile(std::string_view pattern);

  // True when the pattern matches the whole text, compared byte by byte.
  bool matches(std::string_view text) const;
  bool matches(std::string_view text, GlobRoute route) const;

  GlobShape shape() const { return shape_; }
  // False when the deterministic automaton would have been too large; then
  // the simulation answers, still in time linear in the text.
  bool has_automaton() const { return dfa_.has_value(); }

 private:
  bool matches_general(std::string_view text) const;
  bool holds_folder(std::string_view text) const;
  bool holds_folder_prefixed(std::string_view text) const;

  GlobShape shape_ = GlobShape::general;
  bool constant_answer_ = false;
  bool at_any_depth_ = false;          // ending: the pattern starts with "**/"
  std::vector<std::string> endings_;   // ending
  ByteSet last_bytes_;                 // ending: the last bytes of the endings
  std::string name_;                   // folder: "name/"; folder_prefixed: "pre"
  std::string fixed_prefix_;           // general: bytes every match starts with
  std::string fixed_suffix_;           // general: bytes every match ends with
  GlobNfa nfa_;
  std::optional<GlobDfa> dfa_;
};

}  // namespace kelvane
