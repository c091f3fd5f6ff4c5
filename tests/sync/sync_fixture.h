// What the tests of a job's run and of its comparison share: a log written
// to a real file beside an in-memory file system with a source and a target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "output/run_log.h"
#include "platform/native_path.h"
#include "support/fake_file_ops.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"

namespace kelvane::testing {

// A sink that writes a real log file, so error lines can be checked with
// their "error\t" prefix and in order with the action lines.
struct Harness {
  TempDir dir;
  RecordingConsole console;
  std::filesystem::path log_file = dir / "jobs.log";
  RunLog log{path_from_utf8(log_file.string()), console};
  FakeFileOps fs;

  // Closes the log.
  std::string log_text() {
    log.close();
    return read_file(log_file);
  }
};

struct File {
  const char* path;
  std::int64_t time;
};

inline void add_files(FakeFileOps& fs, const std::vector<File>& files) {
  fs.add_folder("src");
  fs.add_folder("dst");
  for (const File& f : files) fs.add_file(f.path, f.time, std::string("from ") + f.path);
}

}  // namespace kelvane::testing
