#include "explain/rule_checks.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "jobs/strategy.h"
#include "platform/unicode.h"

namespace kelvane {

namespace {

constexpr std::string_view glob_characters = "*?[]{}";

// A backslash is a separator like "/" everywhere but inside "[...]"; the
// callers only look at text outside brackets, or at patterns without any.
std::string with_slashes(std::string_view pattern) {
  std::string out(pattern);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool is_plain(std::string_view text) { return !text.empty() && !has_glob_character(text); }

bool is_plain_name(std::string_view text) { return is_plain(text) && text.find('/') == std::string_view::npos; }

// What every match of a pattern is known to end with: tail, the literal text
// after the last glob character. When the pattern is "**/" and then plain
// text, that text is the tail and a match is it alone or ends with "/" and it
// (the leading "**/" also matches nothing).
struct Tail {
  std::string text;
  bool after_any_folders = false;
};

Tail tail_of(const std::string& pattern) {
  if (pattern.size() > 3 && pattern.compare(0, 3, "**/") == 0 && is_plain(std::string_view(pattern).substr(3)))
    return {pattern.substr(3), true};
  std::size_t last = pattern.find_last_of(glob_characters);
  if (last == std::string::npos) return {pattern, false};
  return {pattern.substr(last + 1), false};
}

// The literal text every match starts with, and whether the pattern began
// with "**/" (then a match is that text alone or has it after a "/").
struct Head {
  std::string text;
  bool after_any_folders = false;
};

Head head_of(const std::string& pattern) {
  Head head;
  std::string_view rest = pattern;
  if (rest.size() >= 3 && rest.substr(0, 3) == "**/") {
    head.after_any_folders = true;
    rest.remove_prefix(3);
  }
  head.text = std::string(rest.substr(0, rest.find_first_of(glob_characters)));
  return head;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

std::string code_point_name(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

std::string blank_name(char32_t c) {
  if (c == U' ') return "a blank";
  if (c == U'\t') return "a tab";
  if (c == U'\u3000') return "an ideographic space (U+3000)";
  return "a blank (" + code_point_name(c) + ")";
}

}  // namespace

bool has_glob_character(std::string_view text) { return text.find_first_of(glob_characters) != std::string_view::npos; }

bool matches_every_path(std::string_view pattern) {
  // "**" at the start takes a following separator with it, and each later
  // "/**" folds into it, so all these are one "any folders" token, alone or
  // followed by one "*" for the last name.
  std::string text = with_slashes(pattern);
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  for (;;) {
    std::size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.front() != "**") return false;
  for (std::size_t i = 1; i + 1 < parts.size(); ++i)
    if (parts[i] != "**") return false;
  if (parts.size() == 1) return true;
  std::string_view last = parts.back();
  return last == "**" || last == "*" || last.empty();
}

std::optional<std::string> never_matches(std::string_view pattern) {
  if (pattern.empty()) return "is empty, and an empty pattern matches no file";
  std::string text = with_slashes(pattern);
  if (text[0] == '/')
    return "starts with \"" + std::string(1, pattern[0]) +
           "\", but rules see paths relative to the job's folders (docs/a.txt), so it matches no file";
  if (starts_with(text, "./") || starts_with(text, "../"))
    return "starts with \"" + std::string(pattern.substr(0, text[1] == '/' ? 2 : 3)) +
           "\", but rules see paths without it (docs/a.txt), so it matches no file";
  if (text.size() >= 3 && text[1] == ':' && text[2] == '/' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
    return "starts with a drive, but rules see paths relative to the job's folders (docs/a.txt), so it matches no "
           "file";
  if (text.back() == '/' && !matches_every_path(pattern)) {
    std::string why = "ends with \"" + std::string(1, pattern.back()) +
                      "\", but rules judge files, never folders, so it matches no file (to take a folder's files, end "
                      "it with \"/**\"";
    // One name alone: "!.git/" meant the folder wherever it lies, which
    // ".git/**" would take at the top only.
    const std::string_view name = std::string_view(text).substr(0, text.size() - 1);
    if (!name.empty() && name.find('/') == std::string_view::npos && name.substr(0, 2) != "**")
      why += "; for every folder of that name, also begin it with \"**/\": \"**/" + std::string(name) + "/**\"";
    return why + ")";
  }
  return std::nullopt;
}

bool covers(std::string_view earlier_pattern, std::string_view later_pattern) {
  if (matches_every_path(earlier_pattern)) return true;
  bool brackets = earlier_pattern.find('[') != std::string_view::npos ||
                  later_pattern.find('[') != std::string_view::npos;
  // Inside brackets a backslash is a character of its own, so the texts are
  // compared as written when either has brackets.
  if (brackets ? earlier_pattern == later_pattern : with_slashes(earlier_pattern) == with_slashes(later_pattern))
    return true;
  if (earlier_pattern.find('[') != std::string_view::npos) return false;

  const std::string earlier = with_slashes(earlier_pattern);
  const std::string later = with_slashes(later_pattern);
  std::string_view e = earlier;

  // "**/*S": every path whose last name ends with S.
  if (starts_with(e, "**/*") && is_plain_name(e.substr(4))) {
    return ends_with(tail_of(later).text, e.substr(4));
  }
  // "**/D/**": every path with a folder (or folders) D in it, at any depth.
  if (starts_with(e, "**/") && ends_with(e, "/**") && e.size() > 6) {
    std::string_view folder = e.substr(3, e.size() - 6);
    if (!is_plain(folder) || folder.front() == '/' || folder.back() == '/') return false;
    const std::string inside = std::string(folder) + "/";
    Head head = head_of(later);
    return starts_with(head.text, inside) || head.text.find(std::string(1, '/').append(inside)) != std::string::npos;
  }
  // "**/N": every path whose last name is N.
  if (starts_with(e, "**/") && is_plain_name(e.substr(3))) {
    std::string_view name = e.substr(3);
    Tail tail = tail_of(later);
    std::string slash_name(1, '/');
    slash_name.append(name);
    if (ends_with(tail.text, slash_name)) return true;
    if (tail.after_any_folders) return tail.text == name;
    return is_plain(later) && later == name;
  }
  // "D/**": every path below the folder D at the top.
  if (ends_with(e, "/**") && e.size() > 3) {
    std::string_view folder = e.substr(0, e.size() - 3);
    if (!is_plain(folder) || folder.front() == '/' || folder.back() == '/') return false;
    Head head = head_of(later);
    return !head.after_any_folders && starts_with(head.text, std::string(folder) + "/");
  }
  return false;
}

std::optional<std::string> stray_blank(std::string_view pattern) {
  // The pattern is valid UTF-8 (the configuration file is checked whole).
  std::vector<char32_t> chars;
  for (std::size_t pos = 0; pos < pattern.size();) chars.push_back(next_code_point(pattern, pos));

  // Brackets: marks which characters lie inside "[...]", where a blank is a
  // member the user wrote on purpose. A "]" right after "[" or "[!" is a member.
  std::vector<bool> in_brackets(chars.size(), false);
  std::vector<int> brace_depth(chars.size(), 0);
  int depth = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] == U'[') {
      std::size_t j = i + 1;
      if (j < chars.size() && (chars[j] == U'!' || chars[j] == U'^')) ++j;
      if (j < chars.size() && chars[j] == U']') ++j;
      while (j < chars.size() && chars[j] != U']') ++j;
      for (std::size_t k = i; k <= j && k < chars.size(); ++k) in_brackets[k] = true;
      i = j;
      continue;
    }
    if (chars[i] == U'{') ++depth;
    brace_depth[i] = depth;
    if (chars[i] == U'}' && depth > 0) --depth;
  }

  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (in_brackets[i] || !is_white_space(chars[i])) continue;
    const std::string blank = blank_name(chars[i]);
    if (i == 0) return blank + " at the start of the pattern";
    if (i + 1 == chars.size()) return blank + " at the end of the pattern";
    const char32_t before = chars[i - 1];
    const char32_t after = chars[i + 1];
    if (before == U'/' || before == U'\\') return blank + " after \"" + std::string(1, static_cast<char>(before)) + "\"";
    if (after == U'/' || after == U'\\') return blank + " before \"" + std::string(1, static_cast<char>(after)) + "\"";
    if (brace_depth[i] > 0) {
      if (before == U'{' || before == U',')
        return blank + " after \"" + std::string(1, static_cast<char>(before)) + "\" inside braces";
      if (after == U'}' || after == U',')
        return blank + " before \"" + std::string(1, static_cast<char>(after)) + "\" inside braces";
    }
  }
  return std::nullopt;
}

std::optional<std::string> missing_bar(std::string_view option_text) {
  std::vector<char32_t> chars;
  for (std::size_t pos = 0; pos < option_text.size();) chars.push_back(next_code_point(option_text, pos));
  bool in_brackets = false;
  for (std::size_t i = 0; i + 2 < chars.size(); ++i) {
    if (chars[i] == U'[') in_brackets = true;
    if (chars[i] == U']') in_brackets = false;
    if (in_brackets || i == 0 || !is_white_space(chars[i])) continue;
    const char32_t mark = chars[i + 1];
    if ((mark == U'+' || mark == U'-' || mark == U'!') && !is_white_space(chars[i + 2]))
      return std::string(1, static_cast<char>(mark));
  }
  return std::nullopt;
}

bool top_level_only(std::string_view pattern) {
  return pattern.find('*') != std::string_view::npos && pattern.find_first_of("/\\") == std::string_view::npos &&
         !matches_every_path(pattern);
}

std::optional<std::string> full_width_mark(std::string_view text) {
  struct Mark {
    char32_t wide;
    const char* wide_text;
    const char* meant;
  };
  static constexpr std::array<Mark, 9> marks = {{
      {U'\uFF01', "！", "!"},
      {U'\uFF5B', "｛", "{"},
      {U'\uFF5D', "｝", "}"},
      {U'\uFF0C', "，", ","},
      {U'\uFF5C', "｜", "|"},
      {U'\uFF0A', "＊", "*"},
      {U'\uFF1F', "？", "?"},
      {U'\uFF3B', "［", "["},
      {U'\uFF3D', "］", "]"},
  }};
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = next_code_point(text, pos);
    for (const Mark& mark : marks)
      if (c == mark.wide)
        return std::string("the full-width \"") + mark.wide_text + "\" (" + code_point_name(c) +
               "), which is an ordinary character here, not \"" + mark.meant + "\"";
  }
  return std::nullopt;
}

std::optional<std::string> resembles_switch(std::string_view text) {
  std::string squeezed;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = next_code_point(text, pos);
    if (!is_white_space(c)) append_utf8(squeezed, c);
  }
  squeezed = ascii_lower(squeezed);
  std::replace(squeezed.begin(), squeezed.end(), '_', '-');
  char sign = 0;
  std::string_view word = squeezed;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    sign = word.front();
    word.remove_prefix(1);
  }
  // "+versions:N" with other letters or a wrong number of days.
  if (const std::size_t colon = word.find(':'); colon != std::string_view::npos) {
    const std::string_view name = word.substr(0, colon);
    if (name != "versions" && (name.size() < 5 || edit_distance(name, "versions") > 2)) return std::nullopt;
    if (sign == '-') return "-versions";
    const std::string meant = "+versions" + std::string(word.substr(colon));
    return version_days(meant) != 0 ? meant : "+versions:N";
  }
  // The dry-run keyword carries no sign; the others are named with theirs.
  for (Switch which : all_switches) {
    const std::string name(switch_name(which));
    if (which == Switch::dry_run) {
      if (word == name || word == "dryrun") return name;
    } else if (word == name) {
      return std::string(1, sign == '-' ? '-' : '+') + name;
    }
  }
  // A slip of a letter or two in a signed word ("+updte", "-delet").
  if (sign != 0 && word.size() >= 3) {
    for (Switch which : all_switches) {
      const std::string name(switch_name(which));
      if (which != Switch::dry_run && edit_distance(word, name) <= (name.size() > 4 ? 2u : 1u))
        return std::string(1, sign) + name;
    }
  }
  return std::nullopt;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace kelvane
