#include "main/run_cycle.h"

#include "jobs/config_file.h"
#include "jobs/config_naming.h"
#include "output/run_log.h"
#include "platform/clock.h"
#include "platform/native_path.h"

namespace kelvane {

std::optional<ProcessStop> run_configuration(std::string_view config_path, bool dry_run, Console& console) {
  // The log is created, or emptied, before the configuration file is read.
  const RunFiles run_files{path_from_utf8(config_path), log_path_for(path_from_utf8(config_path))};
  RunLog log(run_files.log, console);
  if (log.held_elsewhere()) {
    // Another run of this configuration still works on its targets; a
    // second one would race it and tear its log. It stops at once rather
    // than waits: a scheduler that starts runs faster than they end would
    // pile up waiting processes, and the next start comes anyway.
    console.write_err("kelvane: " + path_display(run_files.config) + " is being run by another process, which holds " +
                      path_display(run_files.log) + ": not run this time\n");
    return std::nullopt;
  }
  std::vector<Job> jobs = load_jobs(config_path, log);
  for (Job& job : jobs) {
    if (auto stop = run_job(std::move(job), log, dry_run, run_files)) return stop;  // the log closes on the way out
  }
  return std::nullopt;
}

std::optional<ProcessStop> run_configurations(const RunRequest& request, Console& console) {
  for (const std::string& config_path : request.config_paths) {
    if (auto stop = run_configuration(config_path, request.dry_run, console)) return stop;
  }
  return std::nullopt;
}

int program_main(const std::vector<std::string>& arguments, Console& console) {
  const RunRequest request = parse_run_request(arguments);
  auto stop = run_configurations(request, console);
  while (!stop && request.repeat_interval != 0) {
    console.write_out("#wait " + std::to_string(request.repeat_interval) + " seconds\n");
    sleep_seconds(request.repeat_interval);
    stop = run_configurations(request, console);
  }
  if (stop) {
    console.write_err("kelvane: stopped: " + stop->message + "\n");
    return invalid_pattern_exit;
  }
  if (request.pause) {
    console.write_out("Press enter exit\n");
    read_stdin_line();
  }
  return 0;
}

}  // namespace kelvane
