/*
 * Converts text between UTF-8, UTF-16 and single code points, and answers small questions about
 * characters. Everything that reads UTF-8 rests on sequence_length, which either measures a
 * well-formed sequence or tells how many bytes to skip; the decoder, the validity check and the
 * lossy copy all step by its answer. Everything that writes UTF-8 code point by code point goes
 * through append_utf8. Ill-formed input is not an error for the converters: it becomes the
 * replacement character and reading goes on behind it. The functions keep no state between calls.
 */
#include "platform/unicode.h"

#include <algorithm>

#include "platform/unicode_case_table.h"

namespace kelvane {

namespace {

// Length of the well-formed sequence starting at pos, or 0 when the bytes
// there start an ill-formed one; in that case *bad is the length of its
// maximal subpart (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t pos, std::size_t* bad) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  *bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // These bounds apply to the second byte alone; later bytes may be anything from 0x80 to 0xBF.
  // After 0xE0 the second byte starts at 0xA0, because E0 9F BF would be an overlong U+07FF; after
  // 0xF4 it ends at 0x8F, because F4 8F BF BF is U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A continuation byte, 0xC0, 0xC1 or anything above 0xF4 cannot start a sequence, so *bad
    // stays 1.
    return 0;
  }
  // On failure k counts the bytes that fitted so far, without the offending one: E2 82 41 gives
  // *bad = 2, and 41 is then read afresh as "A".
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= s.size()) { *bad = k; return 0; }
    unsigned char b = byte(pos + k);
    unsigned char low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) { *bad = k; return 0; }
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0, bad;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) { ++pos; continue; }
    std::size_t n = sequence_length(bytes, pos, &bad);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0, bad;
  while (pos < bytes.size()) {
    std::size_t n = sequence_length(bytes, pos, &bad);
    if (n == 0) {
      append_utf8(out, replacement_character);
      pos += bad;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

// Looking at single bytes is enough in UTF-8, since no byte of a multi-byte sequence is below
// 0x80.
std::string without_line_breaks(std::string text) {
  std::size_t at = text.find_first_of("\r\n");
  if (at == std::string::npos) return text;
  std::string out(text, 0, at);
  for (; at < text.size(); ++at) {
    if (text[at] == '\r' || text[at] == '\n')
      append_utf8(out, replacement_character);
    else
      out += text[at];
  }
  return out;
}

// The value is not checked: a surrogate or a number above U+10FFFF would be encoded as it stands,
// so callers must pass real code points.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// pos must be below the text's size, as the first byte is read unchecked. It moves on by at least
// one even over ill-formed bytes, so loops over a text end.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  std::size_t bad;
  std::size_t n = sequence_length(s, pos, &bad);
  if (n == 0) {
    pos += bad;
    return replacement_character;
  }
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i])); };
  char32_t c;
  switch (n) {
    case 1: c = byte(0); break;
    case 2: c = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F); break;
    case 3: c = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F); break;
    default:
      c = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
  pos += n;
  return c;
}

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      char32_t c = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      append_utf8(out, c);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, replacement_character);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: no sequence yields more units than it has bytes.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = next_code_point(text, pos);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    // The bytes E3 80 80 at the end lead back to E3 and decode to U+3000, which is trimmed. If
    // decoding does not stop exactly at end, the tail is ill-formed and is kept.
    std::size_t probe = start;
    char32_t c = next_code_point(text, probe);
    if (probe != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {

// The binary search needs the table sorted by ascending from; a character without an entry maps to
// itself.
char32_t mapped(const CaseMapping* table, std::size_t size, char32_t c) {
  const CaseMapping* end = table + size;
  const CaseMapping* found =
      std::lower_bound(table, end, c, [](const CaseMapping& entry, char32_t wanted) { return entry.from < wanted; });
  return found != end && found->from == c ? found->to : c;
}

}  // namespace

char32_t simple_upper(char32_t c) {
  if (c < 0x80) return c >= U'a' && c <= U'z' ? c - 0x20 : c;
  return mapped(simple_upper_table, simple_upper_table_size, c);
}

char32_t simple_lower(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z' ? c + 0x20 : c;
  return mapped(simple_lower_table, simple_lower_table_size, c);
}

}  // namespace kelvane
