// A fresh temporary folder per test, removed with everything in it at the
// end (remove_tree), and small helpers to build and read fixtures inside it
// (Linux side).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvane::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / std::string(relative); }

 private:
  std::filesystem::path path_;
};

// Removes root and everything below it, at any depth: folders are entered
// relative to their parents, one open at a time, so neither the kernel's
// path limit nor the descriptor limit stops it. Folders get the owner's
// rights back first, since tests make them read-only. What cannot be
// removed is left.
void remove_tree(const std::filesystem::path& root);

// Creates the parent folders as needed.
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);
bool exists(const std::filesystem::path& path);

// Modification time in nanoseconds since 1970, set and read without following links.
void set_mtime_ns(const std::filesystem::path& path, std::int64_t ns);
std::int64_t mtime_ns(const std::filesystem::path& path);

// The names of the entries directly in a folder, sorted, one per line.
std::string names_in(const std::filesystem::path& folder);

// Every entry below root, one per line, sorted: "d folder", "f file=content", "l link->target".
std::string describe_tree(const std::filesystem::path& root);

}  // namespace kelvane::testing
