// The default configuration file's name from a Windows program path.
// Cross-built and run under Wine by run_e2e.sh.
#include <gtest/gtest.h>

#include "jobs/config_naming.h"

namespace kelvane {
namespace {

TEST(WindowsCommandLine, DefaultConfigurationIgnoresTheDriveAndBothSeparators) {
  struct Case { const char* argument0; const char* path; };
  constexpr Case cases[] = {
      {"C:kelvane.exe", "kelvane.txt"},
      {"C:\\tools\\kelvane.exe", "kelvane.txt"},
      {"D:/tools/my.tool.exe", "my.tool.txt"},
      {"C:", "Kelvane.txt"},
      {"C:\\", "Kelvane.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(default_config_path(c.argument0), c.path) << c.argument0;
}

}  // namespace
}  // namespace kelvane
