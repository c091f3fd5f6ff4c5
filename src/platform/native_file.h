// Whole files: reading a configuration file, writing the template, and the
// log file that stays open for a run.
#pragma once

#include <string>
#include <string_view>

#include "platform/fs_error.h"
#include "platform/native_path.h"

namespace kelvane {

// A file open for writing only. Move-only; closes on destruction.
class OutputFile {
 public:
  // Creates the file, or truncates it to empty when it exists. Other
  // processes may read, write or delete it while it is open.
  static Result<OutputFile> create_truncate(const Path& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Hands all bytes to the system, retrying interrupted and partial writes.
  Result<void> write(std::string_view bytes);
  void close();

 private:
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  static void close_handle(std::intptr_t handle);  // the platform's own close
  std::intptr_t handle_;  // a descriptor on POSIX, a HANDLE on Windows; -1 when closed
};

// The whole content of a file, as bytes.
Result<std::string> read_whole_file(const Path& path);

// Creates (or truncates) a file and writes the bytes into it whole.
Result<void> write_whole_file(const Path& path, std::string_view bytes);

// Creates a file where none stood, with the bytes as its whole content,
// which no one sees part written: they go to a temporary beside it (a name
// of the temporaries' form), which then takes the file's name without
// replacing anything (where the volume gives no file a second name, the
// file is made at its name exclusively and written there). Fails with kind
// AlreadyExists, what stands there left as it is, where an entry has the
// name; a link there that leads nowhere is followed, as a plain create
// follows it.
Result<void> write_new_file(const Path& path, std::string_view bytes);

// True for the errors that mean the file, or a folder on its path, does not exist.
bool is_missing_file_error(const FsError& error);

}  // namespace kelvane
