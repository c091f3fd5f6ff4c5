#include "filter/glob.h"

#include <bit>
#include <cstring>

#include "platform/unicode.h"

namespace kelvane {

namespace {

using Tokens = std::vector<GlobToken>;

bool is(const Tokens& tokens, std::size_t i, GlobTokenKind kind) {
  return i < tokens.size() && tokens[i].kind == kind;
}

// The UTF-8 text of the literal tokens from i on; i ends on the first other token.
std::string literal_run(const Tokens& tokens, std::size_t& i) {
  std::string text;
  while (is(tokens, i, GlobTokenKind::literal)) append_utf8(text, tokens[i++].character);
  return text;
}

// Texts up to this long are searched through byte masks.
constexpr std::size_t mask_bits = 64;

// Bit k of mask_a (mask_b) tells whether byte k of the text is a (b). The
// text holds at most mask_bits bytes. Eight bytes are compared at a time in
// a register, without a branch that depends on what they hold: path texts
// are short, and unpredictable branches cost more than the comparisons.
void byte_masks(std::string_view text, unsigned char a, unsigned char b, std::uint64_t& mask_a, std::uint64_t& mask_b) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, lows = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t pattern_a = ones * a, pattern_b = ones * b;
  // One bit per byte: 0x80 in each byte that is zero, then gathered so that
  // byte k gives bit k.
  const auto bits = [&](std::uint64_t x) {
    std::uint64_t zero = ~(((x & lows) + lows) | x | lows);
    return ((zero >> 7) * 0x0102040810204080ULL) >> 56;
  };
  mask_a = mask_b = 0;
  const std::size_t n = text.size();
  if (std::endian::native == std::endian::little && n >= 8) {
    std::uint64_t word;
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&word, text.data() + i, 8);
      mask_a |= bits(word ^ pattern_a) << i;
      mask_b |= bits(word ^ pattern_b) << i;
    }
    // The last eight bytes, overlapping bytes already seen, which agree.
    std::memcpy(&word, text.data() + n - 8, 8);
    mask_a |= bits(word ^ pattern_a) << (n - 8);
    mask_b |= bits(word ^ pattern_b) << (n - 8);
    return;
  }
  for (std::size_t k = 0; k < n; ++k) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    mask_a |= std::uint64_t{c == a} << k;
    mask_b |= std::uint64_t{c == b} << k;
  }
}

// The offsets in text that start a name (the first byte and every byte after
// a "/") and hold the byte first, as a mask; for texts of up to mask_bits bytes.
std::uint64_t name_starts(std::string_view text, char first) {
  std::uint64_t slashes, firsts;
  byte_masks(text, '/', static_cast<unsigned char>(first), slashes, firsts);
  return firsts & ((slashes << 1) | 1);
}

constexpr std::size_t max_endings = 16;
constexpr int max_ending_depth = 8;

// Expands a sequence made only of literals and groups, from i up to the end
// of the tokens or of the enclosing alternative, into every text it matches.
// produced tells whether the sequence contributes anything (see the dropping
// of empty alternatives). False when the sequence holds anything else, or
// would give too many texts.
bool expand_literals(const Tokens& tokens, std::size_t& i, int depth, std::vector<std::string>& out, bool& produced) {
  out.assign(1, std::string());
  produced = false;
  while (i < tokens.size()) {
    const GlobToken& token = tokens[i];
    if (token.kind == GlobTokenKind::group_bar || token.kind == GlobTokenKind::group_close) return true;
    if (token.kind == GlobTokenKind::literal) {
      for (std::string& text : out) append_utf8(text, token.character);
      produced = true;
      ++i;
      continue;
    }
    if (token.kind != GlobTokenKind::group_open || depth >= max_ending_depth) return false;
    ++i;
    std::vector<std::string> choices, alternative;
    bool any = false;
    for (;;) {
      bool alternative_produced;
      if (!expand_literals(tokens, i, depth + 1, alternative, alternative_produced)) return false;
      if (alternative_produced) {
        choices.insert(choices.end(), alternative.begin(), alternative.end());
        any = true;
      }
      if (choices.size() > max_endings) return false;
      bool close = is(tokens, i, GlobTokenKind::group_close);
      ++i;
      if (close) break;
    }
    if (!any) continue;
    if (out.size() * choices.size() > max_endings) return false;
    std::vector<std::string> joined;
    for (const std::string& head : out)
      for (const std::string& tail : choices) joined.push_back(head + tail);
    out = std::move(joined);
    produced = true;
  }
  return true;
}

}  // namespace

Expected<GlobPattern, GlobError> GlobPattern::compile(std::string_view pattern) {
  auto parsed = parse_glob(pattern);
  if (!parsed) return failure(parsed.take_error());
  const Tokens& tokens = parsed.value();

  GlobPattern compiled;
  compiled.nfa_ = GlobNfa::build(tokens);
  compiled.dfa_ = GlobDfa::build(compiled.nfa_);
  if (compiled.dfa_ && compiled.dfa_->constant()) {
    compiled.shape_ = GlobShape::constant;
    compiled.constant_answer_ = compiled.dfa_->constant_answer();
    return compiled;
  }

  // "**/*.rs", "*.{c,h}": stars, then only literals and groups of literals.
  std::size_t i = 0;
  bool any_depth = is(tokens, i, GlobTokenKind::recursive_prefix);
  if (any_depth) ++i;
  if (is(tokens, i, GlobTokenKind::star)) {
    while (is(tokens, i, GlobTokenKind::star)) ++i;
    std::vector<std::string> endings;
    bool produced;
    if (expand_literals(tokens, i, 0, endings, produced) && i == tokens.size()) {
      compiled.shape_ = GlobShape::ending;
      compiled.at_any_depth_ = any_depth;
      for (const std::string& ending : endings) {
        if (ending.empty())
          compiled.last_bytes_.set();
        else
          compiled.last_bytes_.set(static_cast<unsigned char>(ending.back()));
      }
      compiled.endings_ = std::move(endings);
      return compiled;
    }
  }

  // "**/name/**" and "**/pre*/**".
  i = 0;
  if (is(tokens, i, GlobTokenKind::recursive_prefix)) {
    ++i;
    std::string name = literal_run(tokens, i);
    if (!name.empty() && is(tokens, i, GlobTokenKind::recursive_suffix) && i + 1 == tokens.size()) {
      compiled.shape_ = GlobShape::folder;
      compiled.name_ = name + "/";
      return compiled;
    }
    bool starred = is(tokens, i, GlobTokenKind::star);
    while (is(tokens, i, GlobTokenKind::star)) ++i;
    if (!name.empty() && name.find('/') == std::string::npos && starred &&
        is(tokens, i, GlobTokenKind::recursive_suffix) && i + 1 == tokens.size()) {
      compiled.shape_ = GlobShape::folder_prefixed;
      compiled.name_ = name;
      return compiled;
    }
  }

  i = 0;
  compiled.fixed_prefix_ = literal_run(tokens, i);
  std::size_t tail = tokens.size();
  while (tail > i && tokens[tail - 1].kind == GlobTokenKind::literal) --tail;
  compiled.fixed_suffix_ = literal_run(tokens, tail);
  return compiled;
}

bool GlobPattern::matches(std::string_view text) const {
  switch (shape_) {
    case GlobShape::constant: return constant_answer_;
    case GlobShape::ending:
      if (!text.empty() && !last_bytes_.test(static_cast<unsigned char>(text.back()))) return false;
      for (const std::string& ending : endings_) {
        if (!text.ends_with(ending)) continue;
        // Without "**/" the star may not cross into a folder.
        if (at_any_depth_ || text.substr(0, text.size() - ending.size()).find('/') == std::string_view::npos)
          return true;
      }
      return false;
    case GlobShape::folder: return holds_folder(text);
    case GlobShape::folder_prefixed: return holds_folder_prefixed(text);
    case GlobShape::general: return matches_general(text);
  }
  return false;
}

// name_ is "name/", which has to start the text or follow a "/".
bool GlobPattern::holds_folder(std::string_view text) const {
  if (text.size() > mask_bits) {
    for (std::size_t start = 0;;) {
      if (text.substr(start).starts_with(name_)) return true;
      std::size_t slash = text.find('/', start);
      if (slash == std::string_view::npos) return false;
      start = slash + 1;
    }
  }
  for (std::uint64_t starts = name_starts(text, name_[0]); starts != 0; starts &= starts - 1)
    if (text.substr(static_cast<std::size_t>(std::countr_zero(starts))).starts_with(name_)) return true;
  return false;
}

// A name other than the last that begins with name_, which holds no "/":
// some start of a name followed, anywhere later, by a "/". Searched with
// memchr for name_'s first byte, which is rare in most paths (such as ".").
bool GlobPattern::holds_folder_prefixed(std::string_view text) const {
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (const char* at = begin; at < end; ++at) {
    at = static_cast<const char*>(std::memchr(at, name_[0], static_cast<std::size_t>(end - at)));
    if (at == nullptr) return false;
    if ((at == begin || at[-1] == '/') && text.substr(static_cast<std::size_t>(at - begin)).starts_with(name_))
      return std::memchr(at, '/', static_cast<std::size_t>(end - at)) != nullptr;
  }
  return false;
}

bool GlobPattern::matches_general(std::string_view text) const {
  if (!text.starts_with(fixed_prefix_) || !text.ends_with(fixed_suffix_)) return false;
  return dfa_ ? dfa_->matches(text) : nfa_.matches(text);
}

bool GlobPattern::matches(std::string_view text, GlobRoute route) const {
  switch (route) {
    case GlobRoute::fastest: return matches(text);
    case GlobRoute::automaton: return dfa_ ? dfa_->matches(text) : nfa_.matches(text);
    case GlobRoute::simulation: return nfa_.matches(text);
  }
  return false;
}

}  // namespace kelvane
