// UTF-8 and UTF-16 helpers shared by the configuration reader, the command
// line and the display of paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane {

inline constexpr char32_t replacement_character = U'\uFFFD';

// True when the bytes are well-formed UTF-8 (no overlong forms, no encoded
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, every maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text with every CR and LF replaced by U+FFFD, so that it stays within
// one line of a message. Other characters, TAB included, are kept.
std::string without_line_breaks(std::string text);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);
// UTF-8 (assumed valid; ill-formed bytes become U+FFFD) to UTF-16.
std::u16string utf8_to_utf16(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

// Decodes one code point of valid UTF-8 starting at pos and advances pos.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// The text with White_Space characters removed at both ends.
std::string_view trim_white_space(std::string_view text);

// ASCII letters lowered, everything else unchanged. The program only ever
// compares lowered text with ASCII words ("txt", "-pause"), and no character
// outside ASCII lowers to an ASCII letter of those words, so this gives the
// same answers as the full Unicode mapping there.
std::string ascii_lower(std::string_view text);

}  // namespace kelvane
