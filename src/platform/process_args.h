// The program's command line as UTF-8 texts, argument 0 first.
#pragma once

#include <string>
#include <vector>

namespace kelvane {

// On Windows the arguments are read again from the process's Unicode
// command line and argc/argv are not used.
std::vector<std::string> process_arguments(int argc, char** argv);

// Windows programs answer "/?" with their usage; elsewhere it is a path.
// Where the usage text sends a reader for the manual: the man page on
// Linux; in the Windows zip, the manual's text beside the program.
#ifdef _WIN32
inline constexpr bool slash_question_asks_help = true;
inline constexpr const char* manual_hint = "manual\\kelvane.1.txt and README.md beside the program";
#else
inline constexpr bool slash_question_asks_help = false;
inline constexpr const char* manual_hint = "man kelvane, or README.md beside the program";
#endif

}  // namespace kelvane
