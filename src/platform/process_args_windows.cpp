#include <windows.h>

#include "platform/command_line_windows.h"
#include "platform/process_args.h"
#include "platform/unicode.h"

namespace kelvane {

namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

std::vector<std::wstring> split_command_line(std::wstring_view line) {
  std::vector<std::wstring> arguments;
  if (line.empty()) return arguments;
  std::size_t at = 0;
  std::wstring& program = arguments.emplace_back();
  if (line[0] == L'"') {
    const std::size_t end = line.find(L'"', 1);
    program.assign(line.substr(1, end == std::wstring_view::npos ? std::wstring_view::npos : end - 1));
    at = end == std::wstring_view::npos ? line.size() : end + 1;
  } else {
    while (at < line.size() && !is_blank(line[at])) ++at;
    program.assign(line.substr(0, at));
  }
  while (at < line.size() && is_blank(line[at])) ++at;
  if (at == line.size()) return arguments;

  std::wstring* argument = &arguments.emplace_back();
  // quotes: the quotes of the current run, the one that opened a quoted
  // part included (0 outside one); backslashes: those just before.
  int quotes = 0;
  std::size_t backslashes = 0;
  while (at < line.size()) {
    const wchar_t c = line[at];
    if (is_blank(c) && quotes == 0) {
      while (at < line.size() && is_blank(line[at])) ++at;
      if (at < line.size()) argument = &arguments.emplace_back();
      backslashes = 0;
    } else if (c == L'\\') {
      *argument += c;
      ++backslashes;
      ++at;
    } else if (c == L'"') {
      if (backslashes % 2 == 0) {
        argument->resize(argument->size() - backslashes / 2);
        ++quotes;
      } else {
        argument->resize(argument->size() - backslashes / 2 - 1);
        *argument += L'"';
      }
      ++at;
      backslashes = 0;
      for (; at < line.size() && line[at] == L'"'; ++at) {
        if (++quotes == 3) {
          *argument += L'"';
          quotes = 0;
        }
      }
      if (quotes == 2) quotes = 0;
    } else {
      *argument += c;
      backslashes = 0;
      ++at;
    }
  }
  return arguments;
}

// The narrow argv of the C runtime passes through the ANSI code page and
// loses every character outside it; the wide command line keeps them all.
// It is split here rather than by CommandLineToArgvW, whose library costs
// every start of the program the loading of a large part of the shell.
std::vector<std::string> process_arguments(int, char**) {
  std::vector<std::string> arguments;
  const wchar_t* command_line = GetCommandLineW();
  if (command_line == nullptr) return arguments;
  for (const std::wstring& wide : split_command_line(command_line)) {
    arguments.push_back(utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size())));
  }
  return arguments;
}

}  // namespace kelvane
