// The output sink of one configuration file's run: every message goes to the
// console and, identically but for an "error\t" prefix on error lines, to a
// log file beside the configuration file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "output/run_progress.h"
#include "platform/console.h"
#include "platform/native_file.h"
#include "platform/native_path.h"

namespace kelvane {

// Line-buffered writer over a 1024-byte buffer: complete lines reach the file
// before a write returns; only a partial last line waits. Write failures are
// ignored; later writes still try.
class LogWriter {
 public:
  static constexpr std::size_t capacity = 1024;

  explicit LogWriter(OutputFile file) : file_(std::move(file)) { buffer_.reserve(capacity); }
  void write(std::string_view bytes);
  // Writes out what waits in the buffer and closes the file.
  void close();

 private:
  void emit(std::string_view bytes);
  OutputFile file_;
  std::string buffer_;
};

class RunLog {
 public:
  // Creates or empties the log file; other processes may read, write or
  // delete it meanwhile. A log that cannot be created (also one that another
  // program holds without sharing it) leaves only the console part of every
  // operation, silently.
  RunLog(const Path& log_path, Console& console);
  // A sink with no log file at all.
  explicit RunLog(Console& console) : console_(console), progress_(console) {}
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;
  ~RunLog() { close(); }

  // Text to standard output, pushed out at once, and to the log; no line end.
  void write_text(std::string_view text);
  // The text and a line end, on the console and in the log.
  void write_line(std::string_view text);
  // The text and a line end to standard error; "error\t", the text and a
  // line end to the log. Nothing goes to standard output.
  void write_error(std::string_view text);
  // Writes out the log's buffer and closes it, and puts the console's title
  // back. Later writes reach the console only.
  void close();

  bool has_log_file() const { return writer_.has_value(); }

  // The run's progress in the console's title, which close puts back.
  RunProgress& progress() { return progress_; }

 private:
  Console& console_;
  RunProgress progress_;
  std::optional<LogWriter> writer_;
  std::string scratch_;
};

}  // namespace kelvane
