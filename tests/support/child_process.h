// Running a piece of a test in a child process, whose limits and
// privileges do not reach the test process (Linux only).
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

namespace kelvane::testing {

// Runs work in a child process and returns what it returned, or
// "child failed: ..." when the child did not end normally.
std::string in_child(const std::function<std::string()>& work);

// Gives up the given capabilities (CAP_DAC_OVERRIDE, ...), so that
// permission bits bite for root as they do for other users.
void drop_capabilities(std::initializer_list<int> capabilities);

// Gives up the capabilities that let root read, write and search any file
// and folder and change any file's mode, so that permission bits bite as
// they do for other users.
void drop_file_access_override();

}  // namespace kelvane::testing
