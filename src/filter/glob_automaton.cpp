/*
 * Compiles the token list of a parsed glob into a nondeterministic byte automaton and, where the
 * budgets allow, into a table-driven deterministic one. GlobNfa::build grows a graph in one loop
 * over the tokens, then packs its edge lists into offset arrays. Matching alternates step and
 * add_closure over sets of live nodes, and a Workspace carries the marks that keep a node from
 * being listed twice in a pass. GlobDfa::build drives the same start_set, step and accepting calls
 * with one byte per class, so both forms give the same answer.
 */
#include "filter/glob_automaton.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "platform/unicode.h"

namespace kelvane {

namespace {

ByteSet single(unsigned char byte) {
  ByteSet set;
  set.set(byte);
  return set;
}

ByteSet all_bytes() { return ByteSet().set(); }

ByteSet all_but_slash() { return ByteSet().set().reset('/'); }

std::string utf8_of(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

// A bracket works on single bytes: a non-ASCII member stands for each byte
// of its UTF-8 form, and a range joins the last byte of its start's form to
// the first byte of its end's form, the other bytes counting as members.
ByteSet bracket_set(const GlobToken& token) {
  ByteSet set;
  for (const GlobRange& range : token.ranges) {
    std::string first = utf8_of(range.first);
    if (range.first == range.last) {
      for (unsigned char byte : first) set.set(byte);
      continue;
    }
    std::string last = utf8_of(range.last);
    for (std::size_t i = 0; i + 1 < first.size(); ++i) set.set(static_cast<unsigned char>(first[i]));
    // For a range from é (C3 A9) to ü (C3 BC) this loop covers A9 to C3, while the loops around it
    // add C3 and BC. For a-c it is the plain run 61 to 63.
    for (unsigned b = static_cast<unsigned char>(first.back()); b <= static_cast<unsigned char>(last[0]); ++b)
      set.set(b);
    for (std::size_t i = 1; i < last.size(); ++i) set.set(static_cast<unsigned char>(last[i]));
  }
  // The flip covers all 256 bytes, so "[!a]" also takes "/", which "?" does not.
  if (token.negated) set.flip();
  return set;
}

// Keeps one edge list per node because edges are still added to older nodes after newer ones
// exist. node() extends both lists together, so one index serves in either.
class NfaBuilder {
 public:
  std::uint32_t node() {
    byte_edges.emplace_back();
    empty_edges.emplace_back();
    return static_cast<std::uint32_t>(byte_edges.size() - 1);
  }
  void edge(std::uint32_t from, const ByteSet& set, std::uint32_t to) { byte_edges[from].push_back({set_id(set), to}); }
  void empty(std::uint32_t from, std::uint32_t to) { empty_edges[from].push_back(to); }

  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> byte_edges;  // (set, target)
  std::vector<std::vector<std::uint32_t>> empty_edges;
  std::vector<ByteSet> sets;

 private:
  // Equal labels share one index, so GlobDfa::build refines its classes once per distinct set, not
  // once per edge.
  std::uint32_t set_id(const ByteSet& set) {
    auto [it, added] = ids_.try_emplace(set, static_cast<std::uint32_t>(sets.size()));
    if (added) sets.push_back(set);
    return it->second;
  }
  std::unordered_map<ByteSet, std::uint32_t> ids_;
};

}  // namespace

// cur is the node where everything read so far ends; each token hangs its nodes behind it and
// moves it on. Groups must be balanced, since the bar and close cases use frames.back() unchecked;
// parse_glob returns no other lists.
GlobNfa GlobNfa::build(const std::vector<GlobToken>& tokens) {
  NfaBuilder b;
  const ByteSet slash = single('/'), not_slash = all_but_slash(), any = all_bytes();

  // An open group: where it starts, where its alternatives meet, where the
  // current alternative starts, and whether anything has been contributed.
  struct Frame {
    std::uint32_t start, join, alternative;
    bool any_alternative;
    // The value of produced before the group opened. In "a{}" the group adds nothing, and this
    // keeps the "a" counted once the group closes.
    bool enclosing_produced;
  };
  std::vector<Frame> frames;
  bool produced = false;  // the current alternative contributes something
  // Reads produced and frame.alternative, so it has to run before either is reset for the next
  // alternative. In "{a,}" only the first alternative is linked, and the group still requires an
  // "a".
  const auto finish_alternative = [&](Frame& frame, std::uint32_t end) {
    // An alternative that contributes nothing is dropped, not made an empty match.
    if (!produced) return;
    b.empty(frame.start, frame.alternative);
    b.empty(end, frame.join);
    frame.any_alternative = true;
  };

  std::uint32_t start = b.node();
  std::uint32_t cur = start;
  const bool matches_everything = tokens.size() == 1 && tokens[0].kind == GlobTokenKind::recursive_prefix;
  if (matches_everything) {
    std::uint32_t n = b.node();
    b.empty(cur, n);
    b.edge(n, any, n);
    cur = n;
  }
  for (std::size_t i = 0; i < tokens.size() && !matches_everything; ++i) {
    const GlobToken& token = tokens[i];
    switch (token.kind) {
      case GlobTokenKind::literal:
        // A character outside ASCII becomes a chain with one node per byte: é adds two nodes, and
        // it takes two "?" to match it.
        for (unsigned char byte : utf8_of(token.character)) {
          std::uint32_t n = b.node();
          b.edge(cur, single(byte), n);
          cur = n;
        }
        produced = true;
        break;
      case GlobTokenKind::any_byte:
      case GlobTokenKind::bracket: {
        std::uint32_t n = b.node();
        b.edge(cur, token.kind == GlobTokenKind::bracket ? bracket_set(token) : not_slash, n);
        cur = n;
        produced = true;
        break;
      }
      case GlobTokenKind::star: {
        std::uint32_t n = b.node();
        // The empty edge lets the star match nothing: "a*b" takes "ab" and "axxb", but not "a/b".
        b.empty(cur, n);
        b.edge(n, not_slash, n);
        cur = n;
        produced = true;
        break;
      }
      case GlobTokenKind::recursive_prefix: {
        // "", "/", or any bytes ending in "/"; the lone "/" is among the last.
        std::uint32_t end = b.node(), loop = b.node();
        b.empty(cur, end);
        b.empty(cur, loop);
        b.edge(loop, any, loop);
        b.edge(loop, slash, end);
        cur = end;
        produced = true;
        break;
      }
      case GlobTokenKind::recursive_suffix: {
        std::uint32_t n = b.node();
        b.edge(cur, slash, n);
        b.edge(n, any, n);
        cur = n;
        produced = true;
        break;
      }
      case GlobTokenKind::recursive_middle: {
        // "/", or "/" then any bytes then "/"
        std::uint32_t end = b.node(), loop = b.node();
        b.edge(cur, slash, end);
        b.edge(cur, slash, loop);
        b.edge(loop, any, loop);
        b.edge(loop, slash, end);
        cur = end;
        produced = true;
        break;
      }
      case GlobTokenKind::group_open: {
        // No edge leaves the start node yet; finish_alternative adds it once the alternative has
        // proved to contribute.
        Frame frame{cur, b.node(), b.node(), false, produced};
        frames.push_back(frame);
        cur = frame.alternative;
        produced = false;
        break;
      }
      case GlobTokenKind::group_bar: {
        Frame& frame = frames.back();
        finish_alternative(frame, cur);
        frame.alternative = b.node();
        cur = frame.alternative;
        produced = false;
        break;
      }
      case GlobTokenKind::group_close: {
        // A copy, because pop_back destroys the stored frame while the lines below still use it.
        Frame frame = frames.back();
        frames.pop_back();
        finish_alternative(frame, cur);
        // A group without a contributing alternative adds nothing at all.
        cur = frame.any_alternative ? frame.join : frame.start;
        produced = frame.enclosing_produced || frame.any_alternative;
        break;
      }
    }
  }

  GlobNfa nfa;
  nfa.start_ = start;
  // The node the last token led to is the one match node. For an empty token list it is the start
  // node, so only the empty text matches.
  nfa.match_ = cur;
  nfa.sets_ = std::move(b.sets);
  const std::size_t n = b.byte_edges.size();
  nfa.byte_begin_.reserve(n + 1);
  nfa.empty_begin_.reserve(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    nfa.byte_begin_.push_back(static_cast<std::uint32_t>(nfa.byte_edges_.size()));
    for (auto [set, target] : b.byte_edges[i]) nfa.byte_edges_.push_back({set, target});
    nfa.empty_begin_.push_back(static_cast<std::uint32_t>(nfa.empty_edges_.size()));
    nfa.empty_edges_.insert(nfa.empty_edges_.end(), b.empty_edges[i].begin(), b.empty_edges[i].end());
  }
  // The extra entry closes the last node's range, so index n + 1 is valid for every node n.
  nfa.byte_begin_.push_back(static_cast<std::uint32_t>(nfa.byte_edges_.size()));
  nfa.empty_begin_.push_back(static_cast<std::uint32_t>(nfa.empty_edges_.size()));
  return nfa;
}

// Raising the generation unmarks all nodes at once without touching the array. It must run once
// before the add_closure calls that fill one set.
void GlobNfa::begin_pass(Workspace& work) const {
  if (work.mark.size() != node_count()) {
    work.mark.assign(node_count(), 0);
    work.generation = 0;
  }
  // After the counter wraps, old marks could equal new generations, so they are cleared and
  // counting resumes at 1, as 0 stands for never marked.
  if (++work.generation == 0) {
    std::fill(work.mark.begin(), work.mark.end(), 0);
    work.generation = 1;
  }
}

// Follows empty edges with an explicit stack and appends the nodes that have byte edges or are the
// match node. The rest can neither consume a byte nor accept. Nodes are marked when pushed, so
// cycles end and a node reached twice in a pass is listed once.
void GlobNfa::add_closure(std::uint32_t node, Workspace& work, std::vector<std::uint32_t>& out) const {
  if (work.mark[node] == work.generation) return;
  work.mark[node] = work.generation;
  work.stack.push_back(node);
  while (!work.stack.empty()) {
    std::uint32_t n = work.stack.back();
    work.stack.pop_back();
    if (byte_begin_[n] != byte_begin_[n + 1] || n == match_) out.push_back(n);
    for (std::uint32_t e = empty_begin_[n]; e < empty_begin_[n + 1]; ++e) {
      std::uint32_t t = empty_edges_[e];
      if (work.mark[t] == work.generation) continue;
      work.mark[t] = work.generation;
      work.stack.push_back(t);
    }
  }
}

void GlobNfa::start_set(Workspace& work, std::vector<std::uint32_t>& out) const {
  out.clear();
  begin_pass(work);
  add_closure(start_, work, out);
}

// out must be a different vector from from, since it is cleared before from is read. An empty from
// gives an empty out.
void GlobNfa::step(const std::vector<std::uint32_t>& from, unsigned char byte, Workspace& work,
                   std::vector<std::uint32_t>& out) const {
  out.clear();
  begin_pass(work);
  for (std::uint32_t n : from)
    for (std::uint32_t e = byte_begin_[n]; e < byte_begin_[n + 1]; ++e)
      if (sets_[byte_edges_[e].set].test(byte)) add_closure(byte_edges_[e].target, work, out);
}

bool GlobNfa::accepting(const std::vector<std::uint32_t>& set) const {
  return std::find(set.begin(), set.end(), match_) != set.end();
}

bool GlobNfa::matches(std::string_view text) const {
  Workspace work;
  std::vector<std::uint32_t> live, next;
  start_set(work, live);
  for (unsigned char byte : text) {
    // With no live node left, no later byte can revive one.
    if (live.empty()) return false;
    step(live, byte, work, next);
    live.swap(next);
  }
  return accepting(live);
}

// Works in stages: split the bytes into classes, discover the states, find the settled ones, then
// write the table under new state numbers.
std::optional<GlobDfa> GlobDfa::build(const GlobNfa& nfa) {
  // Bytes that no edge label tells apart share a class.
  std::uint16_t class_of[256] = {};
  std::size_t class_count = 1;
  for (const ByteSet& set : nfa.byte_sets()) {
    // Each label splits every class by membership, with new numbers given in byte order. For
    // labels {a} then {/}, "a" first becomes class 1; after the second round "/" is 1, "a" is 2
    // and all other bytes are 0.
    std::vector<int> renamed(class_count * 2, -1);
    std::size_t next_count = 0;
    for (unsigned b = 0; b < 256; ++b) {
      int& slot = renamed[class_of[b] * 2 + (set.test(b) ? 1 : 0)];
      if (slot < 0) slot = static_cast<int>(next_count++);
      class_of[b] = static_cast<std::uint16_t>(slot);
    }
    class_count = next_count;
  }
  std::vector<unsigned char> representative(class_count);
  // Counting down leaves the lowest byte of each class; another member would serve as well, since
  // no label separates them.
  for (unsigned b = 256; b-- > 0;) representative[class_of[b]] = static_cast<unsigned char>(b);
  std::uint32_t shift = 0;
  while ((std::size_t{1} << shift) < class_count) ++shift;
  // Rows are a power of two wide so that state and row offset convert by a shift: 3 classes give
  // shift 2 and rows of 4.
  const std::size_t stride = std::size_t{1} << shift;

  // Every state costs a step per class, each about as long as its node set;
  // past this much work the simulation serves instead.
  constexpr std::size_t work_budget = std::size_t{1} << 24;
  std::size_t work_done = 0;

  GlobNfa::Workspace work;
  std::map<std::vector<std::uint32_t>, std::uint32_t> ids;
  std::vector<std::vector<std::uint32_t>> sets;
  std::vector<std::uint32_t> moves;  // state * stride + class -> state
  // Sorting comes first because step yields nodes in no fixed order, and the same nodes must give
  // the same key. The set is copied, so the caller can reuse its vector.
  const auto intern = [&](std::vector<std::uint32_t>& set) {
    std::sort(set.begin(), set.end());
    auto [it, added] = ids.try_emplace(set, static_cast<std::uint32_t>(sets.size()));
    if (added) sets.push_back(set);
    return it->second;
  };

  std::vector<std::uint32_t> scratch;
  nfa.start_set(work, scratch);
  intern(scratch);
  // intern appends to sets while this loop runs, which makes it the queue of a breadth-first
  // search; it ends when no new set turns up. An index survives the reallocations.
  for (std::size_t s = 0; s < sets.size(); ++s) {
    if (sets.size() > max_states) return std::nullopt;
    // The + 1 also charges for the dead state, whose node set is empty.
    work_done += class_count * (sets[s].size() + 1);
    if (work_done > work_budget) return std::nullopt;
    moves.resize((s + 1) * stride);
    for (std::size_t c = 0; c < class_count; ++c) {
      nfa.step(sets[s], representative[c], work, scratch);
      moves[s * stride + c] = intern(scratch);
    }
  }
  if (sets.size() > max_states) return std::nullopt;

  const std::size_t count = sets.size();
  std::vector<std::uint8_t> accepting(count);
  for (std::size_t s = 0; s < count; ++s) accepting[s] = nfa.accepting(sets[s]) ? 1 : 0;

  // A state is settled when all states it can reach agree on acceptance.
  std::vector<std::vector<std::uint32_t>> sources(count);
  for (std::size_t s = 0; s < count; ++s)
    for (std::size_t c = 0; c < class_count; ++c) sources[moves[s * stride + c]].push_back(static_cast<std::uint32_t>(s));
  // Walks the moves backwards from the states whose acceptance is wanted, so it marks each state
  // from which some text, perhaps the empty one, leads to such a state.
  const auto reaches = [&](std::uint8_t wanted) {
    std::vector<std::uint8_t> seen(count);
    std::vector<std::uint32_t> queue;
    for (std::size_t s = 0; s < count; ++s)
      if (accepting[s] == wanted) {
        seen[s] = 1;
        queue.push_back(static_cast<std::uint32_t>(s));
      }
    while (!queue.empty()) {
      std::uint32_t t = queue.back();
      queue.pop_back();
      for (std::uint32_t s : sources[t])
        if (!seen[s]) {
          seen[s] = 1;
          queue.push_back(s);
        }
    }
    return seen;
  };
  std::vector<std::uint8_t> can_accept = reaches(1), can_reject = reaches(0);

  std::vector<std::uint32_t> renumbered(count);
  std::uint32_t next_id = 0;
  // Round 0 numbers the unsettled states, round 1 the settled ones. If states 0 and 2 of three are
  // unsettled, the new numbers are 0, 2, 1.
  for (int settled = 0; settled < 2; ++settled)
    for (std::size_t s = 0; s < count; ++s)
      if ((can_accept[s] && can_reject[s]) == (settled == 0)) renumbered[s] = next_id++;
  std::uint32_t unsettled = 0;
  for (std::size_t s = 0; s < count; ++s)
    if (can_accept[s] && can_reject[s]) ++unsettled;

  GlobDfa dfa;
  dfa.shift_ = shift;
  dfa.table_.assign(count * stride, 0);
  dfa.accepting_.assign(count, 0);
  for (std::size_t s = 0; s < count; ++s) {
    std::uint32_t row = renumbered[s];
    dfa.accepting_[row] = accepting[s];
    // Targets are stored as row offsets: with shift 2, state 3 is stored as 12, and the scan only
    // adds the class.
    for (std::size_t c = 0; c < class_count; ++c)
      dfa.table_[(std::size_t{row} << shift) + c] = renumbered[moves[s * stride + c]] << shift;
  }
  // There are at most 256 classes, one per byte value, so the highest number, 255, still fits.
  for (unsigned b = 0; b < 256; ++b) dfa.classes_[b] = static_cast<std::uint8_t>(class_of[b]);
  // The start set was interned first, so it was state 0 before the renumbering.
  dfa.start_ = renumbered[0] << shift;
  // Premultiplied like the states, so matches compares the two directly. It is 0 when all states
  // are settled.
  dfa.settled_from_ = unsettled << shift;
  return dfa;
}

}  // namespace kelvane
