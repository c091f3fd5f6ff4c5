// Expected texts for end-to-end cases, in the form of the platform under test.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane::testing {

// A relative path written with "/" in the separator of the platform under
// test ("a\b" when testing the Windows build).
std::string native(std::string_view slashed);

// root joined with a relative path as the program shows it.
std::string joined(std::string_view root, std::string_view slashed_relative);

// The job banner: 80 number signs.
std::string banner();

// A job's block up to and including the second banner.
std::string job_header(const std::string& source, std::size_t source_count, const std::string& target,
                       std::size_t target_count, const std::string& filter, const std::string& strategy);

// The counter line and the closing line; the cost as given ("T" for the
// figure without_cost puts there).
std::string job_footer(int add, int del, int update, int replace, int error, const std::string& cost = "T");

// The output with the figure after "cost " on every counter line replaced by "T",
// since the time a comparison takes differs from run to run.
std::string without_cost(std::string_view output);

}  // namespace kelvane::testing

namespace kelvane::testing {

// True when text equals pattern, each "{*}" in the pattern standing for any
// run of characters within one line.
bool like(std::string_view text, std::string_view pattern);

// True when one of the text's lines is like the pattern.
bool has_line_like(std::string_view text, std::string_view pattern);

// The error detail of a system error on the platform under test. Windows
// message texts differ between Windows and Wine, so there the message is "{*}".
std::string os_error(int linux_code, std::string_view linux_kind, std::string_view linux_message, int windows_code,
                     std::string_view windows_kind);

}  // namespace kelvane::testing
