// The platform's half of the process console: writing to standard output or
// standard error. Included by console.cpp and the console_*.cpp files only.
#pragma once

#include <string_view>

namespace kelvane {

enum class StandardStream { out, err };

// Writes the bytes whole and at once; failures are ignored.
void write_standard_stream(StandardStream stream, std::string_view bytes);

}  // namespace kelvane
