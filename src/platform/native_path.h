// File-system paths in the platform's own form: bytes on POSIX, UTF-16
// units on Windows. Messages show paths through path_display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelvane {

#ifdef _WIN32
using PathChar = wchar_t;
inline constexpr PathChar preferred_separator = L'\\';
inline constexpr bool has_drive_letters = true;  // "C:" starts a path
// Whether a folder takes names differing only in letter case for one name
// where nothing on the volume tells (the system's usual way).
inline constexpr bool names_fold_case_by_default = true;
#else
using PathChar = char;
inline constexpr PathChar preferred_separator = '/';
inline constexpr bool has_drive_letters = false;
inline constexpr bool names_fold_case_by_default = false;
#endif

using Path = std::basic_string<PathChar>;
using PathView = std::basic_string_view<PathChar>;

// True for the characters that separate path components: "/" everywhere,
// and the backslash too on Windows.
constexpr bool is_path_separator(PathChar c) {
#ifdef _WIN32
  return c == L'\\' || c == L'/';
#else
  return c == '/';
#endif
}

// The path for a UTF-8 text, such as a folder written in a configuration file.
Path path_from_utf8(std::string_view text);

// The path's characters as UTF-8 for a message; whatever is not valid
// Unicode, and every CR and LF, shows as U+FFFD. A name holding a line
// break would otherwise start a line of its own in the log, where it could
// pass for an error or a counter line. Only for showing: file operations and
// the selection rules use the path itself.
std::string path_display(PathView path);

// root and rel joined by one preferred separator, unless root is empty or
// already ends with a separator.
Path join_path(PathView root, PathView rel);

// True when the path names the same place whatever the current folder:
// it starts at the root ("/") on POSIX, with a drive and a separator
// ("C:\") or two separators (a share, "\\server\share") on Windows.
bool is_absolute_path(PathView path);

// The parent folder of a path (everything before its last separator, with
// the separators there removed); empty when the path has no separator.
PathView parent_path(PathView path);

// The components of a path below a folder: its pieces between separators,
// empty pieces and "." skipped. False for a ".." piece, which would leave
// the folder.
bool split_components(PathView relative, std::vector<PathView>& components);

// True when path lies in folder: folder's components begin path's (each
// compared as compare_paths does) and path has more of them. Every path
// but the empty one lies in the empty folder.
bool lies_in(PathView path, PathView folder);

// The components of path as split_components gives them (a ".." piece
// included).
std::vector<PathView> components_of(PathView path);

// The path made of the first count components, joined by the preferred
// separator.
Path joined_components(const std::vector<PathView>& components, std::size_t count);

// The folder part and the name of a path below a folder: "a/b/c" gives
// "a/b" and "c"; "c" gives "" and "c". Trailing separators are not part of
// the name.
void split_leaf(PathView relative, PathView& folder, PathView& name);

// A path unit's rank in the order of the name's UTF-8 bytes. Bytes rank as
// themselves, unsigned. UTF-16 units rank as their code points, except that
// the units from U+E000 up must come before the surrogates that encode the
// code points above U+FFFF.
inline unsigned path_unit_rank(PathChar c) {
  unsigned u = static_cast<std::make_unsigned_t<PathChar>>(c);
  if constexpr (sizeof(PathChar) == 2) {
    if (u >= 0xD800) u = u >= 0xE000 ? u - 0x800 : u + 0x2000;
  }
  return u;
}

// Component by component, each compared byte-wise; a path that is a prefix
// of the other (in components) is less. Empty components are ignored.
// Negative, zero or positive.
int compare_paths(PathView a, PathView b);

// A name as file systems that take letter case for nothing (FAT, exFAT,
// NTFS, Windows drives) compare it: every letter as name_upper files it
// (name_case.h), the same on every platform. Two names are one there when
// their folded forms are equal. None of these file systems folds Unicode
// forms, so neither does this; units that are not valid UTF-8 (UTF-16 on
// Windows) are kept as they are.
Path fold_name(PathView name);

// The code point at pos in a name (UTF-8 on POSIX, UTF-16 on Windows), pos
// moved past it; false, pos moved past one unit, where the units there
// encode none.
bool next_name_code_point(PathView name, std::size_t& pos, char32_t& c);
// Appends c to a name in the platform's encoding.
void append_name_code_point(Path& name, char32_t c);

// The path's components each folded, joined by the preferred separator.
Path fold_path(PathView relative);

// A hash of the path's folded components, continued from hash, so that a
// path can be hashed in pieces (a folder with its trailing separator, then
// a name): paths whose components fold alike hash alike. Needs no memory
// for names of ASCII letters.
std::uint64_t fold_hash(PathView path, std::uint64_t hash = 14695981039346656037ULL);

// True for a name that may be the generated 8.3 short name of an entry
// named otherwise ("LONG~NYX", "REPO~FFF.TXT"): a tilde in at most eight
// units, then at most a dot and three more. Only Windows reaches entries by
// such names; false elsewhere.
bool may_be_short_name(PathView name);

// Another spelling of name that a folder folding letter case takes for
// it: every other letter put in its other case (other_case), as in
// "ReAdMe", counted from the first or else from the second, so that it is
// unlikely to be another file's name; unlike name and unlike avoid. Only
// ASCII letters are changed where the name has any (every such file system
// folds them); otherwise letters of any script. Empty when the name has
// too few letters for one.
Path case_variant(PathView name, PathView avoid = PathView());

}  // namespace kelvane
