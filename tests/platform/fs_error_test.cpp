#include "platform/fs_error.h"

#include <gtest/gtest.h>

#include "platform/file_tree_common.h"

#include <cerrno>

namespace kelvane {
namespace {

// Each question asked of an error answers alike for the system's errors and
// the program's own, and only for what it says: a folder on the way that
// is a file is no missing entry, and only a link stops a folder being one.
TEST(FsErrorPredicates, AnswerByKindAndForm) {
  struct Case {
    const char* what;
    FsError error;
    bool not_found, absent, gone;
  };
  const Case cases[] = {
      {"the system: no such entry", FsError::from_os(ENOENT), true, true, true},
      {"the system: a folder on the way is a file", FsError::from_os(ENOTDIR), false, true, true},
      {"the system: a link not followed", FsError::from_os(ELOOP), false, false, true},
      {"the system: no access", FsError::from_os(EACCES), false, false, false},
      {"the system: exists", FsError::from_os(EEXIST), false, false, false},
      {"a bare kind: not found", FsError::bare(ErrorKind::NotFound), true, true, true},
      {"a bare kind: not a folder", FsError::bare(ErrorKind::NotADirectory), false, false, false},
      {"ours: a link on the way", link_on_the_way(), false, false, true},
      {"ours: the other folder", kept_out_error(), false, false, false},
      {"ours: a parent folder named", parent_component_error(), false, false, false},
      {"ours: no regular file", not_regular_error(), false, false, false},
      {"ours: a NUL in the name", nul_byte_error(), false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_not_found(c.error), c.not_found) << c.what;
    EXPECT_EQ(is_absent(c.error), c.absent) << c.what;
    EXPECT_EQ(is_gone(c.error), c.gone) << c.what;
  }
}

}  // namespace
}  // namespace kelvane
