// Shared pieces of the end-to-end cases that run whole jobs on hostile
// trees and failing disks: running one configuration, the texts of a job's
// block, and snapshots of folder trees that work at any depth.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/e2e_text.h"
#include "support/text_diff.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace kelvane::testing {

struct JobRun {
  RunOutput run;
  std::string log;  // jobs.log after the run
};

// Writes config as jobs.txt in dir and runs the program on it there with
// the given options; cwd and the first argument are filled in.
inline JobRun run_jobs_with(const TempDir& dir, const std::string& config, RunOptions options) {
  write_file(dir / "jobs.txt", config);
  options.cwd = dir.path();
  options.arguments.insert(options.arguments.begin(), "jobs.txt");
  JobRun result;
  result.run = run_program(options);
  result.log = kelvane::testing::exists(dir / "jobs.log") ? read_file(dir / "jobs.log") : "";
  return result;
}

// Writes config as jobs.txt in dir and runs the program on it there.
inline JobRun run_jobs(const TempDir& dir, const std::string& config, std::vector<std::string> extra = {}) {
  return run_jobs_with(dir, config, {.arguments = std::move(extra), .timeout_seconds = 300});
}

// Every entry below root, folders with a "/" at their end, one per line in
// byte order: the spellings a target holds.
inline std::string spellings_in(const std::filesystem::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    names.push_back(std::filesystem::relative(entry.path(), root).generic_string() + (entry.is_directory() ? "/" : ""));
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) out += name + "\n";
  return out;
}

// The action and failure lines of a run's one job: between its second
// banner and its counter line.
inline std::string actions_of(const JobRun& run) {
  const std::string out = without_cost(run.run.out);
  const std::size_t begin = out.rfind(banner() + "\n");
  const std::size_t end = out.find("# stat:");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "(no job block)\n" + out;
  return out.substr(begin + banner().size() + 1, end - begin - banner().size() - 1);
}

// A source file newer than its copy (src/a.txt over t/a.txt) and a file
// only the target holds (t/gone.txt): one update and one deletion.
inline void write_an_update_and_a_deletion(const TempDir& dir) {
  write_file(dir / "src/a.txt", "new a");
  set_mtime_ns(dir / "src/a.txt", 1600000000000000000);
  write_file(dir / "t/a.txt", "old a");
  set_mtime_ns(dir / "t/a.txt", 1500000000000000000);
  write_file(dir / "t/gone.txt", "gone");
}

namespace detail {

inline void snapshot_folder(int dir, const std::string& prefix, std::vector<std::string>& lines) {
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    throw std::runtime_error("cannot list " + prefix);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  const int fd = ::dirfd(listing);
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw std::runtime_error("cannot stat " + name);
    const std::string path = prefix + name;
    std::string line = path + " mode " + std::to_string(st.st_mode) + " mtime " + std::to_string(st.st_mtim.tv_sec) +
                       "." + std::to_string(st.st_mtim.tv_nsec) + " ctime " + std::to_string(st.st_ctim.tv_sec) +
                       "." + std::to_string(st.st_ctim.tv_nsec);
    if (S_ISLNK(st.st_mode)) {
      std::string target(4096, '\0');
      ssize_t n = ::readlinkat(fd, name.c_str(), target.data(), target.size());
      target.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
      lines.push_back(line + " -> " + target);
    } else if (S_ISREG(st.st_mode)) {
      int file = ::openat(fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (file < 0) throw std::runtime_error("cannot open " + path);
      // Off the stack: the recursion goes as deep as the tree.
      std::string content, buffer(65536, '\0');
      for (ssize_t n; (n = ::read(file, buffer.data(), buffer.size())) > 0;)
        content.append(buffer.data(), static_cast<std::size_t>(n));
      ::close(file);
      lines.push_back(line + " size " + std::to_string(st.st_size) + " = " + content);
    } else if (S_ISDIR(st.st_mode)) {
      lines.push_back(line + " folder");
      int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) throw std::runtime_error("cannot open folder " + path);
      snapshot_folder(sub, path + "/", lines);
    } else {
      lines.push_back(line + " special");
    }
  }
  ::closedir(listing);
}

}  // namespace detail

// Every entry below root, one per line in byte order of the paths: its mode,
// modification and change times to the nanosecond, and a file's size and
// content or a link's target. Equal snapshots mean nothing below root was
// written, renamed, re-timed or re-permissioned. Folders are opened relative
// to their parents, so trees deeper than the kernel's path limit work too.
inline std::string snapshot(const std::filesystem::path& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + root.string());
  std::vector<std::string> lines;
  detail::snapshot_folder(fd, "", lines);
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace kelvane::testing
