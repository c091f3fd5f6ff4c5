#include "platform/temp_name.h"

#include <atomic>
#include <cstdint>
#include <chrono>

namespace kelvane {

namespace {

constexpr char prefix[] = ".kelvane.";
constexpr char suffix[] = ".tmp";
constexpr char halfway_suffix[] = ".ren";
constexpr std::size_t prefix_size = sizeof prefix - 1;
constexpr std::size_t suffix_size = sizeof suffix - 1;
constexpr std::size_t digits = 16;
static_assert(sizeof halfway_suffix == sizeof suffix);

// ".kelvane.", the number's digits, then the suffix.
Path name_of(std::uint64_t number, const char* end) {
  Path name;
  name.reserve(prefix_size + digits + suffix_size);
  for (char c : std::string_view(prefix, prefix_size)) name += PathChar(c);
  for (int shift = 60; shift >= 0; shift -= 4) name += PathChar("0123456789abcdef"[(number >> shift) & 0xf]);
  for (char c : std::string_view(end, suffix_size)) name += PathChar(c);
  return name;
}

// The number of a name of the form name_of gives with that suffix.
std::optional<std::uint64_t> number_of(PathView name, const char* end) {
  if (name.size() != prefix_size + digits + suffix_size) return std::nullopt;
  for (std::size_t i = 0; i < prefix_size; ++i)
    if (name[i] != PathChar(prefix[i])) return std::nullopt;
  for (std::size_t i = 0; i < suffix_size; ++i)
    if (name[prefix_size + digits + i] != PathChar(end[i])) return std::nullopt;
  std::uint64_t number = 0;
  for (std::size_t i = prefix_size; i < prefix_size + digits; ++i) {
    const PathChar c = name[i];
    if (c >= PathChar('0') && c <= PathChar('9')) number = number << 4 | static_cast<std::uint64_t>(c - PathChar('0'));
    else if (c >= PathChar('a') && c <= PathChar('f')) number = number << 4 | static_cast<std::uint64_t>(c - PathChar('a') + 10);
    else return std::nullopt;
  }
  return number;
}

// SplitMix64: consecutive counters give names that look unrelated, so two
// runs started from nearby seeds still draw apart.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The names need to differ from those of other runs, not to be secret:
// every temporary is made exclusively and another name taken where one
// stands (make_under_fresh_name). The clocks at start and where the
// system put this process's stack and code serve. (A random device costs
// a system library's loading on Windows: some fifty wineserver requests
// under Wine, for the first copy of each run.)
std::uint64_t random_seed() {
  const int on_stack = 0;
  std::uint64_t seed = mix(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  seed = mix(seed ^ static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  seed = mix(seed ^ reinterpret_cast<std::uintptr_t>(&on_stack));
  return mix(seed ^ reinterpret_cast<std::uintptr_t>(&random_seed));
}

}  // namespace

Path next_temp_name() {
  static const std::uint64_t seed = random_seed();
  static std::atomic<std::uint64_t> counter{0};
  return name_of(mix(seed + counter.fetch_add(1)), suffix);
}

bool is_temp_name(PathView name) { return number_of(name, suffix).has_value(); }

Path halfway_name(PathView name) { return name_of(name_key(name), halfway_suffix); }

std::uint64_t name_key(PathView name) {
  // FNV-1a over the folded name's code points.
  const Path folded = fold_name(name);
  std::uint64_t hash = 14695981039346656037ULL;
  char32_t c;
  for (std::size_t pos = 0; pos < folded.size();) {
    if (!next_name_code_point(folded, pos, c)) c = 0x110000 + path_unit_rank(folded[pos - 1]);
    for (int shift = 0; shift < 32; shift += 8) {
      hash ^= (c >> shift) & 0xff;
      hash *= 1099511628211ULL;
    }
  }
  return hash;
}

std::optional<std::uint64_t> halfway_key(PathView name, bool folder) {
  if (std::optional<std::uint64_t> key = number_of(name, halfway_suffix)) return key;
  return folder ? number_of(name, suffix) : std::nullopt;
}

}  // namespace kelvane
