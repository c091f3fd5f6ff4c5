#include "filter/glob.h"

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
  if (!parsed) return Expected<GlobPattern, GlobError>::failure(parsed.take_error());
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
      compiled.slash_name_ = "/" + name + "/";
      return compiled;
    }
    bool starred = is(tokens, i, GlobTokenKind::star);
    while (is(tokens, i, GlobTokenKind::star)) ++i;
    if (!name.empty() && name.find('/') == std::string::npos && starred &&
        is(tokens, i, GlobTokenKind::recursive_suffix) && i + 1 == tokens.size()) {
      compiled.shape_ = GlobShape::folder_prefixed;
      compiled.name_ = name;
      compiled.slash_name_ = "/" + name;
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
      for (const std::string& ending : endings_) {
        if (!text.ends_with(ending)) continue;
        // Without "**/" the star may not cross into a folder.
        if (at_any_depth_ || text.substr(0, text.size() - ending.size()).find('/') == std::string_view::npos)
          return true;
      }
      return false;
    case GlobShape::folder: return text.starts_with(name_) || text.find(slash_name_) != std::string_view::npos;
    case GlobShape::folder_prefixed: {
      // The name has no "/", so a "/" after where it starts ends that name.
      std::size_t last_slash = text.rfind('/');
      if (last_slash == std::string_view::npos) return false;
      if (text.starts_with(name_)) return true;
      std::size_t found = text.find(slash_name_);
      return found != std::string_view::npos && found < last_slash;
    }
    case GlobShape::general: return matches_general(text);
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
