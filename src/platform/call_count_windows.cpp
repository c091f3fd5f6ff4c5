// The counts of the counting build (call_count_windows.h), compiled in that
// build only.
#include <cstdio>
#include <map>
#include <string>

namespace kelvane {

namespace {

struct Totals {
  std::map<std::string, unsigned long long> counts;
  ~Totals() {
    for (const auto& [name, count] : counts) std::fprintf(stderr, "calls %s %llu\n", name.c_str(), count);
  }
};

Totals& totals() {
  static Totals all;
  return all;
}

}  // namespace

void count_call(const char* name) { ++totals().counts[name]; }

}  // namespace kelvane
