// The text kelvane-explain prints for an explanation: a block per job in file
// order, the reports on other lines between them, and a summary; or, in the
// quiet form, only the warnings and errors, one "file:line: kind: text" each.
#pragma once

#include <string>
#include <string_view>

#include "explain/explain.h"
#include "platform/clock.h"

namespace kelvane {

// The full report. config_path is the file as named on the command line;
// now is the instant the time placeholders were replaced from.
std::string format_report(const Explanation& explanation, std::string_view config_path, const LocalDateTime& now);

// One line per finding: "jobs.txt:12: warning: ..." ("jobs.txt: error: ..."
// for the file as a whole), in line order, the jobs' findings among them;
// then one per outcome found, job by job: jobs.txt:12: outcome: "docs/a.txt":
// add, only the source holds it.
std::string format_findings(const Explanation& explanation, std::string_view config_path);

// "2026-10-29 18:36:23".
std::string format_instant(const LocalDateTime& now);

}  // namespace kelvane
