#include "filter/filter.h"

#include "platform/unicode.h"

namespace kelvane {

namespace {

// The text the rules see for a path. Byte paths that are valid UTF-8 without
// a backslash are that text already; anything else is converted into scratch,
// whose storage is reused from call to call.
template <typename C>
std::string_view match_text(std::basic_string_view<C> path, std::string& scratch) {
  if constexpr (sizeof(C) == 1) {
    std::string_view bytes(path.data(), path.size());
    bool ascii = true;
    for (unsigned char c : bytes) {
      if (c == '\\') {
        ascii = false;
        break;
      }
      if (c >= 0x80) ascii = false;
    }
    if (ascii || (bytes.find('\\') == std::string_view::npos && is_valid_utf8(bytes))) return bytes;
    path_match_text(path, scratch);
    return scratch;
  } else {
    // UTF-16 units, decoded here rather than through a fresh string per file.
    scratch.clear();
    for (std::size_t i = 0; i < path.size(); ++i) {
      char32_t unit = static_cast<char32_t>(path[i]);
      if (unit < 0x80) {
        scratch += unit == U'\\' ? '/' : static_cast<char>(unit);
      } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < path.size() &&
                 static_cast<char32_t>(path[i + 1]) >= 0xDC00 && static_cast<char32_t>(path[i + 1]) <= 0xDFFF) {
        append_utf8(scratch, 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(path[i + 1]) - 0xDC00));
        ++i;
      } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        append_utf8(scratch, replacement_character);  // a lone surrogate
      } else {
        append_utf8(scratch, unit);
      }
    }
    return scratch;
  }
}

}  // namespace

bool Filter::accepts(PathView relative_path) const { return accepts_text(match_text(relative_path, scratch_)); }

bool Filter::accepts_text(std::string_view text) const {
  for (const FilterRule& rule : rules_)
    if (rule.pattern.matches(text)) return rule.accept;
  return false;
}

Expected<Filter, std::string> build_filter(std::vector<std::string> rule_texts, RunLog* log) {
  std::vector<FilterRule> rules;
  rules.reserve(rule_texts.size());
  for (const std::string& text : rule_texts) {
    bool accept = text.empty() || text[0] != '!';
    std::string_view pattern = accept ? std::string_view(text) : std::string_view(text).substr(1);
    auto compiled = GlobPattern::compile(pattern);
    if (!compiled) {
      std::string message = "Invalid glob pattern: " + text + ", " + compiled.error().text() + ", exit";
      if (log) log->write_error(message);
      return Expected<Filter, std::string>::failure(std::move(message));
    }
    rules.push_back(FilterRule{std::move(compiled).value(), accept});
  }
  return Filter(std::move(rules));
}

}  // namespace kelvane
