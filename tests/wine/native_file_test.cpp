// Which errors on Windows make a configuration file count as missing.
// Cross-built and run under Wine by run_e2e.sh.
#include <gtest/gtest.h>

#include "platform/fs_error.h"
#include "platform/native_file.h"

namespace kelvane {
namespace {

TEST(WindowsMissingFile, OnlyTheNotFoundNumbersCount) {
  struct Case { int code; bool missing; };
  const Case cases[] = {{2, true},   {3, true},    {15, true},   {53, true},  {67, true},
                        {5, false},  {32, false},  {123, false}, {267, false}, {21, false}};
  for (const Case& c : cases) EXPECT_EQ(is_missing_file_error(FsError::from_os(c.code)), c.missing) << c.code;
  EXPECT_FALSE(is_missing_file_error(FsError::bare(ErrorKind::NotFound)));
}

}  // namespace
}  // namespace kelvane
