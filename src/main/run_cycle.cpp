#include "main/run_cycle.h"

#include "jobs/config_file.h"
#include "jobs/config_naming.h"
#include "main/command_line.h"
#include "platform/clock.h"
#include "output/run_log.h"

namespace kelvane {

std::optional<ProcessStop> run_configuration(std::string_view config_path, const std::vector<std::string>& arguments,
                                             Console& console) {
  // The log is created, or emptied, before the configuration file is read.
  RunLog log(log_path_for(path_from_utf8(config_path)), console);
  std::vector<Job> jobs = load_jobs(config_path, log);
  for (Job& job : jobs) {
    if (auto stop = run_job(std::move(job), log, arguments)) return stop;  // the log closes on the way out
  }
  return std::nullopt;
}

std::optional<ProcessStop> run_configurations(const std::vector<std::string>& arguments, Console& console) {
  bool named_any = false;
  for (const std::string& argument : arguments) {
    if (!is_config_argument(argument)) continue;
    named_any = true;
    if (auto stop = run_configuration(argument, arguments, console)) return stop;
  }
  if (!named_any && !arguments.empty()) return run_configuration(default_config_path(arguments[0]), arguments, console);
  return std::nullopt;
}

int program_main(const std::vector<std::string>& arguments, Console& console) {
  auto stop = run_configurations(arguments, console);
  std::uint64_t interval = repeat_interval(arguments);
  while (!stop && interval != 0) {
    console.write_out("#wait " + std::to_string(interval) + " seconds\n");
    sleep_seconds(interval);
    stop = run_configurations(arguments, console);
  }
  if (stop) {
    console.write_err("kelvane: stopped: " + stop->message + "\n");
    return invalid_pattern_exit;
  }
  if (pause_requested(arguments)) {
    console.write_out("Press enter exit\n");
    read_stdin_line();
  }
  return 0;
}

}  // namespace kelvane
