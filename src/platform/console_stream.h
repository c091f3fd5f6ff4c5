// The platform's half of the process console: writing to standard output or
// standard error, and the console window's title. Included by console.cpp
// and the console_*.cpp files only.
#pragma once

#include <string_view>

namespace kelvane {

enum class StandardStream { out, err };

// Writes the bytes whole and at once; failures are ignored.
void write_standard_stream(StandardStream stream, std::string_view bytes);

// The console window's title: whether the process has a console whose title
// it can set, setting it (UTF-8), and putting back the one it had at first.
bool console_title_available();
void set_console_title(std::string_view text);
void restore_console_title();

}  // namespace kelvane
