#include <windows.h>

#include "platform/call_count_windows.h"
#include "platform/long_path_windows.h"
#include "platform/native_file.h"

namespace kelvane {

namespace {

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// Other programs may read, write and even delete the file while it is open.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

Result<OutputFile> OutputFile::create_truncate(const Path& path) {
  HANDLE handle = CreateFileW(long_path_form(path).c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return Result<OutputFile>::failure(FsError::from_os(static_cast<int>(GetLastError())));
  return OutputFile(reinterpret_cast<std::intptr_t>(handle));
}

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

Result<void> OutputFile::write(std::string_view bytes) {
  if (handle_ == -1) return Result<void>::failure(FsError::from_os(ERROR_INVALID_HANDLE));
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(bytes.size() > (1u << 30) ? (1u << 30) : bytes.size());
    if (!WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr))
      return Result<void>::failure(FsError::from_os(static_cast<int>(GetLastError())));
    bytes.remove_prefix(written);
  }
  return {};
}

void OutputFile::close() {
  if (handle_ != -1) {
    CloseHandle(as_handle(handle_));
    handle_ = -1;
  }
}

Result<std::string> read_whole_file(const Path& path) {
  HANDLE handle = CreateFileW(long_path_form(path).c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return Result<std::string>::failure(FsError::from_os(static_cast<int>(GetLastError())));
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &read, nullptr)) {
      int code = static_cast<int>(GetLastError());
      CloseHandle(handle);
      return Result<std::string>::failure(FsError::from_os(code));
    }
    if (read == 0) break;
    content.append(buffer, read);
  }
  CloseHandle(handle);
  return content;
}

Result<void> write_whole_file(const Path& path, std::string_view bytes) {
  Result<OutputFile> file = OutputFile::create_truncate(path);
  if (!file) return Result<void>::failure(file.error());
  Result<void> written = file.value().write(bytes);
  file.value().close();
  return written;
}

bool is_missing_file_error(const FsError& error) {
  if (error.form != FsError::Form::Os) return false;
  switch (error.code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return true;
    default:
      return false;
  }
}

}  // namespace kelvane
