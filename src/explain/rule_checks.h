// Checks on the text of selection rules that need no file: patterns that can
// match nothing, rules an earlier rule hides, blanks and full-width marks
// that were surely not meant, option texts that look like a strategy switch.
// They read the pattern's text only, so each answers "certainly" or "don't
// know", never a guess.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

// The characters that make a text a glob rather than a plain name.
bool has_glob_character(std::string_view text);

// True for the patterns that match every path: "**", "**/", "**/**",
// "**/*" and longer chains of "**" such as "**/**/*" (backslash or "/").
bool matches_every_path(std::string_view pattern);

// Why the pattern can match no path text (paths are relative, "/" between
// names, never a leading "/" or "./", never a trailing "/"), as the end of a
// sentence: "starts with \"/\": ..."; nothing when it may match.
std::optional<std::string> never_matches(std::string_view pattern);

// True when every path that later matches is matched by earlier, so a rule
// with pattern later placed after a rule with pattern earlier never decides.
// Both are valid patterns. Knows these shapes of earlier: every path (see
// matches_every_path), the same pattern, "**/*S" and "**/N" (S and N plain
// text without "/"), "**/D/**" and "D/**" (D plain text), and later's fixed
// text at its start or end; anything else answers false.
bool covers(std::string_view earlier, std::string_view later);

// A blank (any Unicode white space) at the start or end of the pattern, next
// to "/", or next to "{", "," or "}" inside braces, where it is surely a
// typing slip that the pattern still matches literally. Describes the first
// one ("a blank after \",\" inside braces"); blanks inside "[...]" count
// as meant.
std::optional<std::string> stray_blank(std::string_view pattern);

// A blank (any Unicode white space) outside "[...]" followed by "+", "-"
// or "!" and then a character that is no blank, as in "**/* +add" or
// "**/* !**/.git/**": two options with the "|" between them left out.
// The mark that follows the blank.
std::optional<std::string> missing_bar(std::string_view option_text);

// True for a valid pattern with "*" but no separator ("/" or a backslash) that
// does not match every path: it matches names at the top of the folders
// only, as "*.jpg" does, where "**/*.jpg" was likely meant.
bool top_level_only(std::string_view pattern);

// The first full-width form of a character the configuration language uses
// ("！", "｛", "，", "｜", ...), as typed by a Chinese input method, which the
// language takes literally. Describes it, with the character meant.
std::optional<std::string> full_width_mark(std::string_view text);

// When the text looks like a strategy switch but is none ("+Add", "+ add",
// "add", "+dry-run"), the switch it resembles; the text is then a filter
// rule for a file of that name.
std::optional<std::string> resembles_switch(std::string_view text);

// The number of single-character insertions, deletions and substitutions
// that turn a into b (byte-wise).
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace kelvane
