// How a Windows program's command line becomes its arguments. Included by
// the *_windows.cpp files and the Windows platform tests only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// Splits a command line into arguments by the rules the system's own
// CommandLineToArgvW follows, without loading the library that holds it:
// argument 0 (the program) ends at the next quote when it starts with one,
// else at the first blank, and its backslashes are kept as they are; the
// others are separated by blanks (spaces and tabs) outside quotes, where
// 2n backslashes before a quote give n and the quote opens or closes a
// quoted part, 2n+1 give n and a literal quote, and other backslashes are
// kept; inside a quoted part each third of a run of quotes (counting the
// one that opened it) gives a literal quote. An empty command line gives
// no arguments (the system's function would give the program's path).
std::vector<std::wstring> split_command_line(std::wstring_view line);

}  // namespace kelvane
