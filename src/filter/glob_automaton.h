// The byte automata a parsed pattern is compiled into: a nondeterministic one
// whose size is linear in the pattern, and, when it stays small, the
// equivalent deterministic one that answers with one table step per byte.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "filter/glob_syntax.h"

namespace kelvane {

using ByteSet = std::bitset<256>;

// Nodes joined by byte edges (labelled with a set of bytes) and empty edges.
// A text matches when some path from the start node spells it and ends on
// the match node. Simulation keeps the set of live nodes, so a match costs
// at most (text length + 1) * (nodes + edges) steps, never more.
class GlobNfa {
 public:
  static GlobNfa build(const std::vector<GlobToken>& tokens);

  // Allocates its working sets on every call: this serves only patterns
  // whose deterministic form would be too large.
  bool matches(std::string_view text) const;

  // The pieces the deterministic form is built from. A state set holds, in
  // no particular order, the live nodes that matter: those with byte edges,
  // and the match node.
  struct Workspace {
    std::vector<std::uint32_t> mark;
    std::uint32_t generation = 0;
    std::vector<std::uint32_t> stack;
  };
  void start_set(Workspace& work, std::vector<std::uint32_t>& out) const;
  void step(const std::vector<std::uint32_t>& from, unsigned char byte, Workspace& work,
            std::vector<std::uint32_t>& out) const;
  bool accepting(const std::vector<std::uint32_t>& set) const;

  std::size_t node_count() const { return byte_begin_.size() - 1; }
  // The distinct byte sets that label edges.
  const std::vector<ByteSet>& byte_sets() const { return sets_; }

 private:
  struct ByteEdge {
    std::uint32_t set;
    std::uint32_t target;
  };
  void add_closure(std::uint32_t node, Workspace& work, std::vector<std::uint32_t>& out) const;
  void begin_pass(Workspace& work) const;

  // Edges of node n: byte_edges_[byte_begin_[n] .. byte_begin_[n + 1]), and
  // likewise for empty edges.
  std::vector<std::uint32_t> byte_begin_;
  std::vector<ByteEdge> byte_edges_;
  std::vector<std::uint32_t> empty_begin_;
  std::vector<std::uint32_t> empty_edges_;
  std::vector<ByteSet> sets_;
  std::uint32_t start_ = 0;
  std::uint32_t match_ = 0;
};

// The subset construction of a GlobNfa over the byte classes its edge labels
// tell apart. States from which every continuation is accepted, or none is,
// are numbered last, so a scan stops as soon as it reaches one.
class GlobDfa {
 public:
  // Empty when the construction would pass the state or memory budget; the
  // caller then keeps simulating the GlobNfa.
  static std::optional<GlobDfa> build(const GlobNfa& nfa);

  bool matches(std::string_view text) const {
    std::uint32_t state = start_;
    for (unsigned char byte : text) {
      if (state >= settled_from_) break;
      state = table_[state + classes_[byte]];
    }
    return accepting_[state >> shift_] != 0;
  }

  // True when the answer is the same for every text; then it is constant_answer().
  bool constant() const { return start_ >= settled_from_; }
  bool constant_answer() const { return accepting_[start_ >> shift_] != 0; }
  std::size_t state_count() const { return accepting_.size(); }

  static constexpr std::size_t max_states = 2048;

 private:
  // States are stored premultiplied by the row width 1 << shift_.
  std::vector<std::uint32_t> table_;
  std::vector<std::uint8_t> accepting_;
  std::uint8_t classes_[256] = {};
  std::uint32_t shift_ = 0;
  std::uint32_t start_ = 0;
  std::uint32_t settled_from_ = 0;
};

}  // namespace kelvane
