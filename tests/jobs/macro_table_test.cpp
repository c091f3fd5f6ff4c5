/*
 * Checks that a macro is found by its exact name, with case and blanks counting, and that a later
 * definition replaces an earlier one.
 */
#include "jobs/macro_table.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(MacroTable, LatestDefinitionByExactName) {
  MacroTable macros;
  macros.define("m", "+add | **/*");
  macros.define("M", "-add");
  macros.define("", "empty name");
  macros.define("e", "");
  macros.define("m", "-delete");

  struct Row { const char* name; const char* definition; };  // nullptr: no such macro
  const Row rows[] = {
      {"m", "-delete"}, {"M", "-add"}, {"", "empty name"}, {"e", ""}, {"m ", nullptr}, {"x", nullptr},
  };
  for (const Row& row : rows) {
    const std::string* found = macros.find(row.name);
    if (row.definition == nullptr) {
      EXPECT_EQ(found, nullptr) << "[" << row.name << "]";
    } else {
      // The next line dereferences the pointer, so a missing macro has to end the test here.
      ASSERT_NE(found, nullptr) << "[" << row.name << "]";
      EXPECT_EQ(*found, row.definition) << "[" << row.name << "]";
    }
  }
  // Five definitions leave four entries, because m was defined twice.
  EXPECT_EQ(macros.size(), 4u);
}

}  // namespace
}  // namespace kelvane
