// Which reparse points the Windows tree takes for links. Cross-built and
// run under Wine by run_e2e.sh.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/reparse_windows.h"

namespace kelvane {
namespace {

TEST(WindowsWalk, NameSurrogateReparsePointsAreLinks) {
  // Real links and junctions cannot be made under Wine, so the tags Windows
  // reports are checked here.
  struct Case { const char* name; DWORD attributes; DWORD tag; bool link; };
  const Case cases[] = {
      {"symbolic link to a file", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK, true},
      {"symbolic link to a folder", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK,
       true},
      {"junction", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_MOUNT_POINT, true},
      {"Wine's Linux folder link", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0, true},
      {"deduplicated file", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_DEDUP, false},
      {"cloud placeholder folder", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0x9000601A, false},
      {"app execution alias", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, 0x8000001B, false},
      {"plain file", FILE_ATTRIBUTE_ARCHIVE, 0, false},
      {"plain folder", FILE_ATTRIBUTE_DIRECTORY, 0, false},
      {"tag without the reparse attribute", FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_link_entry(c.attributes, c.tag), c.link) << c.name;
}

}  // namespace
}  // namespace kelvane
