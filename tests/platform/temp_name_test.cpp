/*
 * Checks that generated temporary names differ from one another and are recognised by
 * is_temp_name, and that close look-alikes are not.
 */
#include "platform/temp_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kelvane {
namespace {

TEST(TempName, OneFixedLengthFormNeverTheSameTwice) {
  std::vector<Path> names;
  for (int i = 0; i < 1000; ++i) names.push_back(next_temp_name());
  for (const Path& name : names) {
    // ".kelvane." is 9 bytes, the hex digits 16 and ".tmp" 4: 29 in all.
    EXPECT_EQ(name.size(), 29u) << name;
    EXPECT_TRUE(is_temp_name(name)) << name;
  }
  // adjacent_find compares neighbours only, so equal names must first be sorted together.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  struct Case { const char* name; bool ours; };
  // The row ending in ".tmpx" is also 29 bytes long, so length alone cannot reject it.
  const Case cases[] = {
      {".kelvane.0123456789abcdef.tmp", true},
      {".kelvane.0123456789ABCDEF.tmp", false},
      {".kelvane.0123456789abcde.tmp", false},
      {".kelvane.0123456789abcdef0.tmp", false},
      {".kelvane.0123456789abcdeg.tmp", false},
      {"kelvane.0123456789abcdef.tmpx", false},
      {".report.txt.kelvane-tmp", false},
      {".kelvane-tmp-0123456789abcdef", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_temp_name(c.name), c.ours) << c.name;
}

}  // namespace
}  // namespace kelvane
