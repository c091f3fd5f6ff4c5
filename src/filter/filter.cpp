#include "filter/filter.h"

#include <cstdint>
#include <cstring>

#include "platform/unicode.h"

namespace kelvane {

namespace {

// Checks eight bytes at a time whether any byte is at or above 0x80 and
// whether any is a backslash; a short tail is read as an overlapping word.
void scan_bytes(std::string_view bytes, bool& ascii, bool& backslash) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  constexpr std::uint64_t backslashes = ones * static_cast<unsigned char>('\\');
  std::uint64_t high = 0, zero = 0;
  const auto take = [&](std::uint64_t word) {
    high |= word;
    std::uint64_t x = word ^ backslashes;
    zero |= (x - ones) & ~x;  // the high bit set somewhere when some byte of x is zero
  };
  const char* data = bytes.data();
  const std::size_t n = bytes.size();
  if (n >= 8) {
    std::uint64_t word;
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&word, data + i, 8);
      take(word);
    }
    std::memcpy(&word, data + n - 8, 8);
    take(word);
  } else {
    // Bytes not read stay as a harmless 0x01: neither high nor a backslash.
    std::uint64_t word = ones;
    for (std::size_t i = 0; i < n; ++i)
      word = (word & ~(std::uint64_t{0xFF} << (8 * i))) |
             (std::uint64_t{static_cast<unsigned char>(data[i])} << (8 * i));
    take(word);
  }
  ascii = (high & highs) == 0;
  backslash = (zero & highs) != 0;
}

// Copies bytes to out with every backslash turned into "/", eight bytes at a
// time and without a branch per backslash, which a byte loop mispredicts.
void copy_with_slashes(std::string_view bytes, char* out) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, lows = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t backslashes = ones * static_cast<unsigned char>('\\');
  constexpr std::uint64_t flip = static_cast<unsigned char>('\\') ^ static_cast<unsigned char>('/');
  const std::size_t n = bytes.size();
  const auto convert = [&](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    std::uint64_t x = word ^ backslashes;
    std::uint64_t zero = ~(((x & lows) + lows) | x | lows);  // 0x80 in each backslash byte
    word ^= (zero >> 7) * flip;
    std::memcpy(out + at, &word, 8);
  };
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) out[i] = bytes[i] == '\\' ? '/' : bytes[i];
    return;
  }
  for (std::size_t i = 0; i + 8 < n; i += 8) convert(i);
  convert(n - 8);  // overlaps bytes already written, with the same values
}

}  // namespace

std::string_view rule_text(std::string_view path, std::string& scratch) {
  bool ascii, backslash;
  scan_bytes(path, ascii, backslash);
  if (!ascii && !is_valid_utf8(path)) {
    scratch = utf8_lossy(path);
    for (char& c : scratch)
      if (c == '\\') c = '/';
    return scratch;
  }
  if (!backslash) return path;
  if (scratch.size() < path.size()) scratch.resize(path.size());
  copy_with_slashes(path, scratch.data());
  return std::string_view(scratch.data(), path.size());
}

std::string_view rule_text(std::wstring_view path, std::string& scratch) {
  // Decoded here rather than through a fresh string per file. No unit takes
  // more than four bytes (three in UTF-16, where a pair is two units for four).
  if (scratch.size() < path.size() * 4) scratch.resize(path.size() * 4);
  char* out = scratch.data();
  std::size_t i = 0;
  if constexpr (sizeof(wchar_t) == 2) {
    // Most names are ASCII: four units at a time while none is above 0x7F.
    for (; i + 4 <= path.size(); i += 4) {
      std::uint64_t word;
      std::memcpy(&word, path.data() + i, sizeof word);
      if (word & 0xFF80FF80FF80FF80ULL) break;
      for (int k = 0; k < 4; ++k) {
        const char c = static_cast<char>(word >> (16 * k));
        *out++ = c == '\\' ? '/' : c;
      }
    }
  }
  const auto put = [&](char32_t c) {
    if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      *out++ = static_cast<char>(0xE0 | (c >> 12));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | (c >> 18));
      *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  };
  for (; i < path.size(); ++i) {
    char32_t unit = static_cast<char32_t>(path[i]);
    char32_t next = i + 1 < path.size() ? static_cast<char32_t>(path[i + 1]) : 0;
    if (unit < 0x80) {
      *out++ = unit == U'\\' ? '/' : static_cast<char>(unit);
    } else if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      put(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
      ++i;
    } else if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF) {
      put(replacement_character);  // a lone surrogate
    } else {
      put(unit);
    }
  }
  return std::string_view(scratch.data(), static_cast<std::size_t>(out - scratch.data()));
}

bool Filter::accepts(PathView relative_path) const { return accepts_text(rule_text(relative_path, scratch_)); }

bool Filter::accepts_text(std::string_view text) const {
  for (const FilterRule& rule : rules_)
    if (rule.pattern.matches(text)) return rule.accept;
  return false;
}

Expected<Filter, RuleError> build_filter(std::vector<std::string> rule_texts) {
  std::vector<FilterRule> rules;
  rules.reserve(rule_texts.size());
  for (std::size_t i = 0; i < rule_texts.size(); ++i) {
    const std::string& text = rule_texts[i];
    bool accept = text.empty() || text[0] != '!';
    std::string_view pattern = accept ? std::string_view(text) : std::string_view(text).substr(1);
    auto compiled = GlobPattern::compile(pattern);
    if (!compiled) return failure(RuleError{i, compiled.take_error()});
    rules.push_back(FilterRule{std::move(compiled).value(), accept});
  }
  return Filter(std::move(rules));
}

}  // namespace kelvane
