#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "platform/process_args.h"
#include "platform/unicode.h"

namespace kelvane {

// The narrow argv of the C runtime passes through the ANSI code page and
// loses every character outside it; the wide command line keeps them all.
std::vector<std::string> process_arguments(int, char**) {
  std::vector<std::string> arguments;
  // CommandLineToArgvW makes the program's path out of an empty command
  // line; an empty one has no argument 0 and runs nothing.
  const wchar_t* command_line = GetCommandLineW();
  if (command_line == nullptr || *command_line == L'\0') return arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(command_line, &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) {
    std::u16string_view units(reinterpret_cast<const char16_t*>(wide[i]), std::wcslen(wide[i]));
    arguments.push_back(utf16_to_utf8(units));
  }
  LocalFree(wide);
  return arguments;
}

}  // namespace kelvane
