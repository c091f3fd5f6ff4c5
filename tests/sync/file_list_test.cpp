#include "sync/file_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/native_path.h"
#include "support/file_list_entries.h"

namespace kelvane {
namespace {

using testing::entries;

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
  sort_files(files);
  EXPECT_EQ(entries(files), (std::vector<std::string>{"B.txt", "a/b.txt", "a.txt", "x", "x/y", "z", "\xc3\xa9"}));
}

TEST(FileList, GivesBackOddPathsExactly) {
  FileList files;
  const std::vector<std::string> paths = {"a//b", "/x", "x/", "dir/", "dir/f", "dir/g", "", "d/e/f", "d/e/g"};
  for (const std::string& path : paths) files.push_back(path);
  EXPECT_EQ(entries(files), paths);

  // A name longer than any file system allows is still kept whole.
  FileList long_names;
  const std::string huge = "dir/" + std::string(70000, 'n');
  // Names around the sizes where their stored length takes one unit, two, or a place of its own.
  std::vector<std::string> varied = {"dir/a"};
  for (std::size_t size : {127, 128, 255, 256, 32767, 32768, 65533, 65534, 70000}) varied.push_back("dir/" + std::string(size, 'n'));
  varied.push_back(huge);
  varied.push_back("dir/b");
  for (const std::string& path : varied) long_names.push_back(path);
  EXPECT_TRUE(entries(long_names) == varied);
}

// The list sorts and compares its entries without building whole paths;
// it must agree with compare_paths on the paths themselves, for paths as a
// walk gives them and for any others.
TEST(FileList, OrderAgreesWithComparePathsOnRandomPaths) {
  std::mt19937 random(20261220);
  const std::vector<std::string> names = {"a", "a.txt", "b", "B", "ab", "a b", "\xc3\xa9", "\xe4\xb8\xad", "x", "x.y",
                                          "\xff", "-", ".", "a0", "a/"};
  auto random_path = [&](bool clean) {
    std::string path;
    int depth = 1 + static_cast<int>(random() % 4);
    for (int d = 0; d < depth; ++d) {
      if (d > 0) path += (!clean && random() % 5 == 0) ? "//" : "/";
      std::string name = names[random() % names.size()];
      if (clean && name.back() == '/') name.pop_back();
      path += name;
    }
    if (!clean && random() % 4 == 0) path += "/";
    return path;
  };
  for (int round = 0; round < 200; ++round) {
    bool clean = round % 2 == 0;
    FileList a, b;
    std::vector<std::string> a_paths, b_paths;
    std::size_t count = 1 + random() % 40;
    for (std::size_t k = 0; k < count; ++k) {
      // Runs of files in one folder, as a walk lists them.
      std::string path = random_path(clean);
      a.push_back(path);
      a_paths.push_back(path);
      std::string other = random() % 3 == 0 ? path : random_path(clean);
      b.push_back(other);
      b_paths.push_back(other);
    }
    for (std::size_t i = 0; i < a.size(); ++i)
      for (std::size_t j = 0; j < b.size(); ++j)
        ASSERT_EQ(compare_entries(a, i, b, j), compare_paths(a_paths[i], b_paths[j]))
            << a_paths[i] << " vs " << b_paths[j];
    sort_files(a);
    std::stable_sort(a_paths.begin(), a_paths.end(),
                     [](const std::string& x, const std::string& y) { return compare_paths(x, y) < 0; });
    std::vector<std::string> sorted = entries(a);
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i)
      ASSERT_LE(compare_paths(sorted[i], sorted[i + 1]), 0) << sorted[i] << " before " << sorted[i + 1];
    std::vector<std::string> expected = a_paths;
    // Paths equal by components may stand in either order; compare as multisets in order classes.
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(sorted, expected);
  }
}

// Lists as a scan gives them: each folder's files in one run, in the order
// of their names, the folders in any order. The list puts them in order
// folder by folder; the order must be compare_paths' whatever the names
// (a file x beside a folder x, names that are prefixes of one another,
// bytes of any value, folders without files of their own), and entries of
// two such lists must compare as their paths do, in every order of asking.
TEST(FileList, SortsScannedListsFolderByFolder) {
  std::mt19937 random(20261229);
  const std::vector<std::string> names = {"a", "a.txt", "a b", "ab", "b", "B", "x", "x.y", "\xc3\xa9", "\xff", "-", "a0"};
  auto tree = [&] {
    // Folders by path, each with its files.
    std::vector<std::pair<std::string, std::vector<std::string>>> folders = {{"", {}}};
    const std::size_t count = 1 + random() % 12;
    for (int tries = 0; folders.size() < count && tries < 100; ++tries) {
      const std::string parent = folders[random() % folders.size()].first;
      std::string path = parent + (parent.empty() ? "" : "/") + names[random() % names.size()];
      if (std::none_of(folders.begin(), folders.end(), [&](const auto& f) { return f.first == path; }))
        folders.push_back({path, {}});
    }
    for (auto& [folder, files] : folders) {
      for (const std::string& name : names)
        if (random() % 3 == 0) files.push_back(name);
      std::sort(files.begin(), files.end(),
                [](const std::string& x, const std::string& y) { return compare_names(x, y) < 0; });
    }
    std::shuffle(folders.begin(), folders.end(), random);
    std::vector<std::string> paths;
    for (const auto& [folder, files] : folders)
      for (const std::string& name : files) paths.push_back(folder.empty() ? name : folder + "/" + name);
    return paths;
  };
  const auto sign = [](int order) { return (order > 0) - (order < 0); };
  for (int round = 0; round < 300; ++round) {
    const std::vector<std::string> a_paths = tree(), b_paths = tree();
    FileList a, b;
    for (const std::string& path : a_paths) a.push_back(path);
    for (const std::string& path : b_paths) b.push_back(path);
    sort_files(a);
    sort_files(b);
    for (const auto& [list, paths] : {std::pair{&a, &a_paths}, std::pair{&b, &b_paths}}) {
      std::vector<std::string> expected = *paths;
      std::sort(expected.begin(), expected.end(),
                [](const std::string& x, const std::string& y) { return compare_paths(x, y) < 0; });
      ASSERT_EQ(entries(*list), expected) << "round " << round;
    }
    const std::vector<std::string> a_sorted = entries(a), b_sorted = entries(b);
    // As a merge asks, then every pair.
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
      const int order = sign(compare_entries(a, i, b, j));
      ASSERT_EQ(order, sign(compare_paths(a_sorted[i], b_sorted[j]))) << a_sorted[i] << " vs " << b_sorted[j];
      if (order <= 0) ++i;
      if (order >= 0) ++j;
    }
    for (std::size_t i = 0; i < a.size(); ++i)
      for (std::size_t j = 0; j < b.size(); ++j)
        ASSERT_EQ(sign(compare_entries(a, i, b, j)), sign(compare_paths(a_sorted[i], b_sorted[j])))
            << a_sorted[i] << " vs " << b_sorted[j];
  }
}

// What a walk read with its listing of a remote tree stays with its entry
// through sorting and renames; entries added without it, before or after
// the first that has it, have none, and a time nanoseconds from 1970 cannot
// hold is not kept (the comparison reads that one itself).
TEST(FileList, WhatWasReadWithTheListingMovesWithItsEntry) {
  const auto stat_for = [](std::int64_t seconds) {
    return ListedStat{FileTime{seconds, 123456789}, FileTime{seconds + 1, 5}, FileTime{seconds + 2, 0},
                      static_cast<std::uint64_t>(seconds) * 10};
  };
  FileList files;
  files.push_back("z/plain");
  files.push_back("z/b", stat_for(200));
  files.push_back("a/c", stat_for(-300));  // before 1970
  files.push_back("a/plain");
  files.push_back("m", ListedStat{FileTime{INT64_MAX / 1000000000, 0}, {}, {}, 1});  // beyond 2262
  files.push_back("a/a", stat_for(100));
  sort_files(files);
  ASSERT_EQ(entries(files), (std::vector<std::string>{"a/a", "a/c", "a/plain", "m", "z/b", "z/plain"}));
  const std::vector<std::optional<ListedStat>> expected = {stat_for(100), stat_for(-300), std::nullopt,
                                                           std::nullopt,  stat_for(200),  std::nullopt};
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files.listed_stat(i), expected[i]) << files[i];

  files.move_paths([](const Path& path) { return path == "a/c" ? Path("a/renamed") : path; });
  EXPECT_EQ(files[1], "a/renamed");
  EXPECT_EQ(files.listed_stat(1), stat_for(-300));
  EXPECT_EQ(files.listed_stat(2), std::nullopt);

  // A list of a local tree keeps nothing of the kind.
  FileList local;
  local.push_back("b");
  local.push_back("a");
  sort_files(local);
  EXPECT_EQ(local.listed_stat(0), std::nullopt);
  EXPECT_EQ(local.listed_stat(1), std::nullopt);
}

TEST(FileList, KeepsEveryGapInOrder) {
  FileList files;
  EXPECT_TRUE(files.gaps().empty());
  files.note_gap("first", FsError::from_os(13));
  files.note_gap("second/deeper", FsError::from_os(2));
  ASSERT_EQ(files.gaps().size(), 2u);
  EXPECT_EQ(files.gaps()[0].folder, "first");
  EXPECT_EQ(display(files.gaps()[0].error), "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }");
  EXPECT_EQ(files.gaps()[1].folder, "second/deeper");
  EXPECT_TRUE(files.empty());  // a gap is no entry
}

}  // namespace
}  // namespace kelvane
