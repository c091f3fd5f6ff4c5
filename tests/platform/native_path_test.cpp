// Paths as POSIX bytes: how messages show them.
#include "platform/native_path.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane {
namespace {

TEST(PathDisplay, LineBreaksAndInvalidBytesShowAsReplacementCharacters) {
  struct Case { std::string path; std::string shown; };
  const std::string other_controls("nul\0vt\x0B" "ff\x0C" "esc\x1B" "del\x7F", 18);
  const Case cases[] = {
      {"", ""},
      {"dst/中文/a.txt", "dst/中文/a.txt"},
      {"new\nline.txt", "new\uFFFDline.txt"},
      {"carriage\rreturn", "carriage\uFFFDreturn"},
      {"crlf\r\n.txt", "crlf\uFFFD\uFFFD.txt"},  // one for each byte, not for the pair
      {"lf\n\ncr\r\r", "lf\uFFFD\uFFFDcr\uFFFD\uFFFD"},
      {"ends in cr\r", "ends in cr\uFFFD"},
      {"\n", "\uFFFD"},
      {"\nerror\tforged", "\uFFFDerror\tforged"},
      {"tab\there", "tab\there"},
      // Other control characters are no line breaks and stay.
      {other_controls, other_controls},
      {"bad\xFF.txt", "bad\uFFFD.txt"},
      {"bad\xFF\n", "bad\uFFFD\uFFFD"},
      // A cut sequence ends at the line break, which is replaced on its own.
      {"cut\xE4\xB8\r", "cut\uFFFD\uFFFD"},
      {"\xE4\n\xB8", "\uFFFD\uFFFD\uFFFD"},
      {"\xC0\xAF\r\n\t😀", "\uFFFD\uFFFD\uFFFD\uFFFD\t😀"},
      // U+FFFD in the name itself and in place of a break look alike.
      {"\uFFFD\n", "\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_display(c.path), c.shown) << c.path;
}

}  // namespace
}  // namespace kelvane
