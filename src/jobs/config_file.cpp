#include "jobs/config_file.h"

#include <string>

#include "jobs/default_template.h"
#include "jobs/job_grammar.h"
#include "platform/native_file.h"
#include "platform/native_path.h"
#include "platform/unicode.h"

namespace kelvane {

Expected<std::string, ConfigReadError> read_config_file(std::string_view config_path) {
  Result<std::string> content = read_whole_file(path_from_utf8(config_path));
  if (!content) {
    const bool missing = is_missing_file_error(content.error());
    return failure(ConfigReadError{missing ? ConfigReadError::Reason::missing : ConfigReadError::Reason::unreadable,
                                   content.take_error()});
  }
  if (!is_valid_utf8(content.value())) return failure(ConfigReadError{ConfigReadError::Reason::not_utf8, {}});
  return std::move(content).value();
}

std::string read_failure_text(const ConfigReadError& error) {
  // Here error.error holds no system error, since read_config_file leaves it default-made, so a
  // fixed text is used.
  if (error.reason == ConfigReadError::Reason::not_utf8) return std::string(not_utf8_text);
  return display_plain(error.error);
}

std::vector<Job> load_jobs(std::string_view config_path, RunLog& log) {
  // The outcome is appended to this line, so it gets no line end yet.
  log.write_text("# Reading jobs from " + path_display(path_from_utf8(config_path)));
  Expected<std::string, ConfigReadError> content = read_config_file(config_path);
  if (!content && content.error().reason == ConfigReadError::Reason::missing) {
    // Made whole under a name of its own, then given the configuration's:
    // of two first runs started at one moment, only one writes it.
    Result<void> written = write_new_file(path_from_utf8(config_path), default_template);
    if (written) {
      // The new file is read on the next run, not this one.
      log.write_line(", is empty, please config it first.");
      return {};
    }
    if (written.error().kind != ErrorKind::AlreadyExists) {
      log.write_line(", failed to create it: " + display_plain(written.error()));
      return {};
    }
    // Made since it was found missing (by such a second run, which wrote it
    // whole): read as any file that exists.
    content = read_config_file(config_path);
  }
  if (!content) {
    log.write_line(", failed: " + read_failure_text(content.error()));
    return {};
  }
  log.write_line("");
  ParsedJobs parsed = parse_jobs(content.value());
  for (const LineReport& report : parsed.reports) log.write_error(report.message);
  return std::move(parsed.jobs);
}

}  // namespace kelvane
