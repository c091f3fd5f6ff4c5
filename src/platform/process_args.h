// The program's command line as UTF-8 texts, argument 0 first.
#pragma once

#include <string>
#include <vector>

namespace kelvane {

// On Windows the arguments are read again from the process's Unicode
// command line and argc/argv are not used.
std::vector<std::string> process_arguments(int argc, char** argv);

// Windows programs answer "/?" with their usage; elsewhere it is a path.
#ifdef _WIN32
inline constexpr bool slash_question_asks_help = true;
#else
inline constexpr bool slash_question_asks_help = false;
#endif

}  // namespace kelvane
