// What the tests of a job's run and of its comparison share: a log written
// to a real file beside an in-memory file system with a source and a target,
// their sorted lists, a refusal to fail with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "output/run_log.h"
#include "platform/fs_error.h"
#include "platform/native_path.h"
#include "support/accept_all.h"
#include "support/fake_file_ops.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"
#include "sync/file_list.h"
#include "sync/tree_scan.h"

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

// The files below root as the scan gives them: every one, sorted.
inline FileList sorted_listing(FakeFileOps& fs, const char* root) {
  FileList files = fs.list_files(path_from_utf8(root), AcceptAll(), nullptr);
  sort_files(files);
  return files;
}

inline const FsError denied{.form = FsError::Form::Os, .code = 13, .kind = ErrorKind::PermissionDenied,
                            .message = "Permission denied"};
inline const std::string denied_text = R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })";

}  // namespace kelvane::testing
