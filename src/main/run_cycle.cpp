#include "main/run_cycle.h"

#include "jobs/config_file.h"
#include "jobs/config_naming.h"
#include "jobs/strategy.h"
#include "output/run_log.h"
#include "platform/clock.h"
#include "platform/native_path.h"
#include "platform/run_lock.h"

namespace kelvane {

ConfigurationRun run_configuration(std::string_view config_path, bool dry_run, Console& console,
                                   std::size_t remote_threads) {
  const RunFiles run_files{path_from_utf8(config_path), log_path_for(path_from_utf8(config_path))};
  Result<RunLock> lock = RunLock::take(run_files.config);
  if (!lock && is_run_held(lock.error())) {
    // Another run of this configuration still works on its targets; a
    // second one would race it and empty its log. It stops at once rather
    // than waits: a scheduler that starts runs faster than they end would
    // pile up waiting processes, and the next start comes anyway.
    console.write_err("kelvane: " + path_display(run_files.config) +
                      " is being run by another process: not run this time\n");
    return ConfigurationRun{std::nullopt, true};
  }
  // The log is created, or emptied, before the configuration file is read.
  RunLog log(run_files.log, console);
  std::vector<Job> jobs = load_jobs(config_path, log);
  log.progress().start_run(config_path, jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    log.progress().start_job(i + 1);
    const std::size_t line = job.line;
    apply_dry_run_switch(job.strategy_options, dry_run);
    if (auto stop = run_job(std::move(job), log, run_files, remote_threads)) {
      // The console's report says where; the log, which lies beside the
      // file, keeps the job's own error line.
      stop->message = std::string(config_path) + " line " + std::to_string(line) + ": " + stop->message;
      return ConfigurationRun{std::move(stop), false};  // the log closes on the way out
    }
  }
  return ConfigurationRun{};
}

ConfigurationRun run_configurations(const RunRequest& request, Console& console, std::size_t remote_threads) {
  ConfigurationRun all;
  for (const std::string& config_path : request.config_paths) {
    ConfigurationRun one = run_configuration(config_path, request.dry_run, console, remote_threads);
    all.skipped = all.skipped || one.skipped;
    if (one.stop) {
      all.stop = std::move(one.stop);
      return all;
    }
  }
  return all;
}

int program_main(const std::vector<std::string>& arguments, Console& console, std::string_view version,
                 std::size_t remote_threads) {
  const RunRequest request = parse_run_request(arguments);
  // An argument kelvane does not know may be a rehearsal mistyped: nothing
  // runs, not even the default configuration's template.
  if (!request.refused.empty()) {
    for (const std::string& argument : request.refused) console.write_err(refusal_text(argument) + "\n");
    return refused_argument_exit;
  }
  if (request.help) {
    console.write_out(run_usage(arguments.empty() ? std::string_view() : std::string_view(arguments[0])));
    return 0;
  }
  if (request.version) {
    console.write_out(std::string("kelvane ").append(version).append("\n"));
    return 0;
  }
  ConfigurationRun run = run_configurations(request, console, remote_threads);
  while (!run.stop && request.repeat_interval != 0) {
    console.write_out("#wait " + std::to_string(request.repeat_interval) + " seconds\n");
    sleep_seconds(request.repeat_interval);
    run = run_configurations(request, console, remote_threads);
  }
  if (run.stop) {
    console.write_err("kelvane: stopped: " + run.stop->message + "\n");
    return invalid_pattern_exit;
  }
  if (request.pause) {
    console.write_out("Press enter exit\n");
    read_stdin_line();
  }
  return run.skipped ? skipped_run_exit : 0;
}

}  // namespace kelvane
