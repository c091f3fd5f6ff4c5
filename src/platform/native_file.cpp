/*
 * Keeps a single owner for each open handle: a move leaves -1 behind, and close does nothing on
 * -1, so closing early and then destroying the object closes the handle once.
 */
#include "platform/native_file.h"

namespace kelvane {

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() { close(); }

void OutputFile::close() {
  if (handle_ != -1) {
    close_handle(handle_);
    handle_ = -1;
  }
}

Result<void> write_whole_file(const Path& path, std::string_view bytes) {
  Result<OutputFile> file = OutputFile::create_truncate(path);
  if (!file) return failure(file.error());
  // The result is kept until after the close and then returned.
  Result<void> written = file.value().write(bytes);
  file.value().close();
  return written;
}

}  // namespace kelvane
