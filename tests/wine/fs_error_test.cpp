// Errors on Windows: the kind each system number maps to, the system's
// text for it, and how an error shows. Cross-built and run under Wine by
// run_e2e.sh.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/fs_error.h"
#include "platform/unicode.h"

namespace kelvane {
namespace {

// The system's text for a number, its line end and trailing blanks removed,
// worked out here on its own.
std::string system_text(DWORD code) {
  wchar_t buffer[2048];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                2048, nullptr);
  std::wstring text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

TEST(WindowsErrorKind, SystemNumbersMapToKindNames) {
  struct Case { int code; const char* kind; };
  const Case cases[] = {
      {2, "NotFound"},          {3, "NotFound"},          {5, "PermissionDenied"},   {32, "ResourceBusy"},
      {33, "ResourceBusy"},     {80, "AlreadyExists"},    {183, "AlreadyExists"},    {112, "StorageFull"},
      {145, "DirectoryNotEmpty"}, {123, "InvalidFilename"}, {267, "NotADirectory"},  {0, "Uncategorized"},
      {1, "Uncategorized"},     {87, "Uncategorized"},    {206, "Uncategorized"},    {4390, "Uncategorized"},
  };
  for (const Case& c : cases) EXPECT_STREQ(kind_name(os_error_kind(c.code)), c.kind) << c.code;
}

TEST(WindowsErrorMessage, IsTheSystemTextWithoutItsLineEnd) {
  for (int code : {2, 3, 5, 32, 112, 145, 183}) {
    std::string message = os_error_message(code);
    EXPECT_EQ(message, system_text(static_cast<DWORD>(code))) << code;
    ASSERT_FALSE(message.empty()) << code;
    EXPECT_NE(message.back(), '\n') << code;
    EXPECT_NE(message.back(), '\r') << code;
    EXPECT_NE(message.back(), ' ') << code;
  }
}

TEST(WindowsErrorMessage, NumberWithoutTextGetsAFallback) {
  wchar_t buffer[64];
  ASSERT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 12345678, 0, buffer,
                           64, nullptr),
            0u);
  EXPECT_EQ(os_error_message(12345678), "Unknown error 12345678");
}

TEST(WindowsErrorDisplay, OsErrorsShowCodeKindAndSystemText) {
  EXPECT_EQ(display(FsError::from_os(5)),
            "Os { code: 5, kind: PermissionDenied, message: \"" + system_text(5) + "\" }");
  EXPECT_EQ(display(FsError::from_os(32)), "Os { code: 32, kind: ResourceBusy, message: \"" + system_text(32) + "\" }");
}

}  // namespace
}  // namespace kelvane
