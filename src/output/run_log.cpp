#include "output/run_log.h"

namespace kelvane {

void LogWriter::emit(std::string_view bytes) {
  if (bytes.empty()) return;
  (void)file_.write(bytes);
}

void LogWriter::write(std::string_view bytes) {
  std::size_t last_end = bytes.rfind('\n');
  if (last_end != std::string_view::npos) {
    std::string_view lines = bytes.substr(0, last_end + 1);
    std::string_view rest = bytes.substr(last_end + 1);
    if (buffer_.size() + lines.size() <= capacity) {
      // One system call for the waiting bytes and the new lines together.
      buffer_.append(lines);
      emit(buffer_);
      buffer_.clear();
    } else {
      emit(buffer_);
      buffer_.clear();
      emit(lines);
    }
    bytes = rest;
  }
  if (bytes.empty()) return;
  if (buffer_.size() + bytes.size() > capacity) {
    emit(buffer_);
    buffer_.clear();
    if (bytes.size() >= capacity) {
      emit(bytes);
      return;
    }
  }
  buffer_.append(bytes);
}

void LogWriter::close() {
  emit(buffer_);
  buffer_.clear();
  file_.close();
}

RunLog::RunLog(const Path& log_path, Console& console) : console_(console), progress_(console) {
  Result<OutputFile> file = OutputFile::create_truncate(log_path);
  if (file) writer_.emplace(std::move(file).value());
}

void RunLog::write_text(std::string_view text) {
  console_.write_out(text);
  if (writer_) writer_->write(text);
}

void RunLog::write_line(std::string_view text) {
  // The text and its line end go out in one piece; the console shows the same
  // bytes in the same order as two separate writes would.
  scratch_.assign(text);
  scratch_ += '\n';
  console_.write_out(scratch_);
  if (writer_) writer_->write(scratch_);
}

void RunLog::write_error(std::string_view text) {
  scratch_.assign(text);
  scratch_ += '\n';
  console_.write_err(scratch_);
  if (writer_) {
    writer_->write("error\t");
    writer_->write(scratch_);
  }
}

void RunLog::close() {
  progress_.end_run();
  if (writer_) {
    writer_->close();
    writer_.reset();
  }
}

}  // namespace kelvane
