/*
 * Checks the order in which sort_files puts a file list, and the log line that scan_tree writes
 * around a listing. The scan tests need no disk: ListedOps hands out a fixed list of paths through
 * the caller's filter, and a RunLog writes into a RecordingConsole whose text is then compared.
 * Since the filter runs inside the listing, a test can also use it to look at the console midway.
 */
#include "sync/tree_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "output/run_log.h"
#include "support/accept_all.h"
#include "support/file_list_entries.h"
#include "support/recording_console.h"

namespace kelvane {
namespace {

using testing::FunctionFilter;
using testing::RecordingConsole;

// ---------------------------------------------------------------------------
// Sorting

using testing::entries;

TEST(SortFiles, AscendingByComponents) {
  struct Case { std::vector<std::string> input, sorted; };
  // Folder names compare component by component: "a/b.txt" comes before "a.txt" because "a" is a
  // prefix of "a.txt", though as plain bytes '.' (0x2E) sorts before '/' (0x2F). Bytes count as
  // unsigned, so "\xff" follows "b".
  const Case cases[] = {
      {{"a.txt", "a/b.txt", "B.txt"}, {"B.txt", "a/b.txt", "a.txt"}},
      {{"x/y", "x", "w/z/1", "w/z", "w.y"}, {"w/z", "w/z/1", "w.y", "x", "x/y"}},
      {{"\xff", "b", "a/\xff", "a/b"}, {"a/b", "a/\xff", "b", "\xff"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    FileList files;
    for (const std::string& path : c.input) files.push_back(path);
    sort_files(files);
    EXPECT_EQ(entries(files), c.sorted) << ::testing::PrintToString(c.input);
  }
}

// ---------------------------------------------------------------------------
// The scan line

class ListedOps final : public FileOps {
 public:
  explicit ListedOps(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  FileList list_files(const Path& root, const PathFilter& filter, const Path*, PathView = {}) override {
    // Noting each root lets a test prove that the listing ran exactly once and on the unaltered
    // path.
    roots.push_back(root);
    FileList files;
    for (const std::string& path : paths_)
      if (filter.accepts(path)) files.push_back(path);
    return files;
  }
  Result<FileTime> modified_time(const Path&, PathView) override { return FileTime{}; }
  Result<FileStamp> file_stamp(const Path&, PathView) override { return FileStamp{}; }
  TimeGrain time_grain(const Path&) override { return TimeGrain::exact; }
  bool contains(const Path&, const Path&) override { return false; }
  Result<void> make_folders(const Path&, const Path&, PathView) override { return {}; }
  Result<void> copy_file(const Path&, const Path&, PathView, CopyMode) override { return {}; }
  Result<void> remove_file(const Path&, PathView) override { return {}; }
  void remove_leftovers(const Path&) override {}
  std::vector<Path> roots;

 private:
  std::vector<std::string> paths_;
};

TEST(ScanTree, WritesTheLineAroundTheListing) {
  struct Case { const char* label; const char* root; std::vector<std::string> files; const char* line; };
  // In the last case the lone byte 0xE9 is not valid UTF-8, so the line shows U+FFFD (EF BF BD) in
  // its place, while the listing must still get the raw root.
  const Case cases[] = {
      {"# from\t", "D:/A", {"a.txt", "b/c.txt", "skip.log"}, "# from\t D:/A, scanning, 2 files found\n"},
      {"# to\t", "/x/t", {}, "# to\t /x/t, scanning, 0 files found\n"},
      {"# to\t", "caf\xe9", {"a.txt"}, "# to\t caf\xef\xbf\xbd, scanning, 1 files found\n"},
  };
  // The length test comes first because size() - 4 would wrap around on a shorter path; it also
  // turns down a bare ".txt".
  const FunctionFilter txt_only([](PathView path) { return path.size() > 4 && path.substr(path.size() - 4) == ".txt"; });
  for (const Case& c : cases) {
    RecordingConsole console;
    RunLog log(console);
    ListedOps ops(c.files);
    FileList files = scan_tree(log, c.label, c.root, txt_only, ops);
    EXPECT_EQ(console.out(), c.line) << c.root;
    EXPECT_EQ(console.err(), "") << c.root;
    EXPECT_EQ(ops.roots, std::vector<Path>{c.root}) << c.root;
    EXPECT_EQ(files.size(), std::count_if(c.files.begin(), c.files.end(), [](const std::string& p) {
                return p.size() > 4 && p.substr(p.size() - 4) == ".txt";
              })) << c.root;
  }
}

TEST(ScanTree, TheFirstPartShowsBeforeTheListingEnds) {
  RecordingConsole console;
  RunLog log(console);
  std::string seen_during_listing;
  const FunctionFilter peek([&](PathView) {
    seen_during_listing = console.out();
    return true;
  });
  // One path is needed: with an empty list the filter would never be called and
  // seen_during_listing would stay empty.
  ListedOps ops({"a"});
  scan_tree(log, "# from\t", "src", peek, ops);
  EXPECT_EQ(seen_during_listing, "# from\t src, scanning, ");
}

}  // namespace
}  // namespace kelvane
