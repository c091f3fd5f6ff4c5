#include "platform/temp_name.h"

#include <atomic>
#include <cstdint>
#include <chrono>

namespace kelvane {

namespace {

constexpr char prefix[] = ".kelvane.";
constexpr char suffix[] = ".tmp";
constexpr std::size_t prefix_size = sizeof prefix - 1;
constexpr std::size_t suffix_size = sizeof suffix - 1;
constexpr std::size_t digits = 16;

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
  const std::uint64_t number = mix(seed + counter.fetch_add(1));
  Path name;
  name.reserve(prefix_size + digits + suffix_size);
  for (char c : std::string_view(prefix, prefix_size)) name += PathChar(c);
  for (int shift = 60; shift >= 0; shift -= 4) name += PathChar("0123456789abcdef"[(number >> shift) & 0xf]);
  for (char c : std::string_view(suffix, suffix_size)) name += PathChar(c);
  return name;
}

bool is_temp_name(PathView name) {
  if (name.size() != prefix_size + digits + suffix_size) return false;
  for (std::size_t i = 0; i < prefix_size; ++i)
    if (name[i] != PathChar(prefix[i])) return false;
  for (std::size_t i = 0; i < suffix_size; ++i)
    if (name[prefix_size + digits + i] != PathChar(suffix[i])) return false;
  for (std::size_t i = prefix_size; i < prefix_size + digits; ++i) {
    PathChar c = name[i];
    if (!((c >= PathChar('0') && c <= PathChar('9')) || (c >= PathChar('a') && c <= PathChar('f')))) return false;
  }
  return true;
}

}  // namespace kelvane
