#include "sync/file_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane {
namespace {

std::vector<std::string> entries(const FileList& files) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < files.size(); ++i) out.emplace_back(files[i]);
  return out;
}

TEST(FileList, KeepsEachPathApartInOrder) {
  FileList files;
  EXPECT_TRUE(files.empty());
  // Paths that are prefixes of one another, and bytes of any value.
  const std::vector<std::string> paths = {"a", "a/b", "ab", std::string("x\0y", 3), "\xff\xfe/\x80", "a"};
  for (const std::string& path : paths) files.push_back(path);
  EXPECT_FALSE(files.empty());
  EXPECT_EQ(files.size(), paths.size());
  EXPECT_EQ(entries(files), paths);
}

TEST(FileList, SortsByComponents) {
  FileList files;
  for (const char* path : {"a.txt", "a/b.txt", "B.txt", "x/y", "x", "\xc3\xa9", "z"}) files.push_back(path);
  files.sort();
  EXPECT_EQ(entries(files), (std::vector<std::string>{"B.txt", "a/b.txt", "a.txt", "x", "x/y", "z", "\xc3\xa9"}));
}

TEST(FileList, KeepsTheFirstGapOnly) {
  FileList files;
  EXPECT_FALSE(files.gap().has_value());
  files.note_gap("/r/first", FsError::from_os(13));
  files.note_gap("/r/second", FsError::from_os(2));
  ASSERT_TRUE(files.gap().has_value());
  EXPECT_EQ(files.gap()->folder, "/r/first");
  EXPECT_EQ(display(files.gap()->error), "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }");
  EXPECT_TRUE(files.empty());  // a gap is no entry
}

}  // namespace
}  // namespace kelvane
