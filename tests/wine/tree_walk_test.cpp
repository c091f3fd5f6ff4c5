// The Windows FileTree's walk: listed times, folders of many listing calls,
// temporaries, the folder to leave out, roots that are missing or files.
// Cross-built and run under Wine by run_e2e.sh.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/file_tree.h"
#include "platform/native_path.h"
#include "windows_fixtures.h"

namespace kelvane {
namespace {

using testing::attribute_time;
using testing::content_of;
using testing::Listing;
using testing::make_file;
using testing::make_folder;
using testing::os_shown;
using testing::set_write_ticks;
using testing::shown;
using testing::TestFolder;
using testing::walk_of;

TEST(WindowsFileTreeWalk, ListedTimesAreTheFilesLastWriteTimes) {
  TestFolder dir;
  struct Case { const wchar_t* path; std::int64_t ticks; };
  // The ticks are 100 ns each, counted from 1601. The first time has 0.1234567 of a second. The
  // third lies 4999999 ticks before 1970, which is second -1 plus 0.5000001, so a conversion that
  // rounds towards zero would show.
  const Case cases[] = {
      {L"a.txt", 132223104001234567},
      {L"sub\\b.txt", 116444736000000000},      // 1970 itself
      {L"sub\\deeper\\c.txt", 116444735995000001},  // before 1970, one tick past a half second
      {L"中 文\\d.txt", 100000000000000000},  // 1917, which Linux file systems keep too
  };
  // Parents come before children, because CreateDirectoryW makes only the last folder of a path.
  for (const wchar_t* folder : {L"sub", L"sub\\deeper", L"中 文"}) make_folder(dir / folder);
  for (const Case& c : cases) {
    make_file(dir / c.path, "x");
    // The time is set after the content is written and the file closed, as writing would change it
    // again.
    set_write_ticks(dir / c.path, c.ticks);
  }
  FileTree tree(dir.path());
  Listing listing = walk_of(tree);
  EXPECT_TRUE(listing.gaps.empty());
  // Only files are listed, so the three folders add nothing to the count.
  ASSERT_EQ(listing.files.size(), std::size(cases)) << listing.paths();
  for (const Case& c : cases) {
    const std::string tag = path_display(c.path);
    // This check must come before listing.files[...], which would add an empty entry for a path
    // that is not there.
    ASSERT_EQ(listing.files.count(c.path), 1u) << tag;
    // The walk may hand over a file without a time, so the optional is checked before it is read.
    ASSERT_TRUE(listing.files[c.path]) << tag;
    EXPECT_EQ(*listing.files[c.path], attribute_time(dir / c.path)) << tag;
    // The check above compares with the time the system reports, this one with the number that was
    // set, so a tick lost anywhere on the way is noticed.
    EXPECT_EQ(*listing.files[c.path], time_of_ticks(c.ticks)) << tag;
  }
}

// A folder is listed through its handle a buffer at a time; one whose
// entries fill many buffers, with folders among them, is listed whole.
TEST(WindowsFileTreeWalk, AFolderOfManyCallsIsListedWhole) {
  TestFolder dir;
  // A hundred units are 200 bytes in each name, so the buffers fill up with fewer files.
  const std::wstring padding(100, L'n');
  constexpr int files = 1000;  // about 280 KiB of listing
  for (int i = 0; i < files; ++i) make_file(dir / (padding + std::to_wstring(i) + L".txt"), "");
  for (int i = 0; i < 3; ++i) {
    make_folder(dir / (L"sub" + std::to_wstring(i)));
    make_file(dir / (L"sub" + std::to_wstring(i) + L"\\inner.txt"), "");
  }
  FileTree tree(dir.path());
  Listing listing = walk_of(tree);
  EXPECT_TRUE(listing.gaps.empty());
  // The 1000 files and one in each of the three folders make 1003. The map holds each path once,
  // so an entry listed twice cannot make up for a missing one.
  EXPECT_EQ(listing.files.size(), static_cast<std::size_t>(files + 3));
  // Samples eleven names, from 0 to 970, spread over the whole set.
  for (int i = 0; i < files; i += 97)
    EXPECT_EQ(listing.files.count(padding + std::to_wstring(i) + L".txt"), 1u) << i;
  EXPECT_EQ(listing.files.count(L"sub2\\inner.txt"), 1u);
}

TEST(WindowsFileTreeWalk, TemporariesAreNotListedAndFreshOnesStay) {
  TestFolder dir;
  // The form is ".kelvane.", sixteen lower-case hex digits and ".tmp".
  const std::wstring temp = L".kelvane.0123456789abcdef.tmp";
  make_folder(dir / L"sub");
  make_file(dir / (L"sub\\" + temp), "being written");
  make_file(dir / L".x.kelvane-tmp", "a user's file");
  make_file(dir / L".kelvane.FEDCBA9876543210.tmp", "not in the form: upper case");
  // The name fits the form, but it belongs to a folder, so the walk enters it and lists what it
  // holds.
  const std::wstring temp_folder = L".kelvane.00000000000000ff.tmp";
  make_folder(dir / temp_folder);
  make_file(dir / (temp_folder + L"\\inside.txt"), "a folder of that name is walked");
  FileTree tree(dir.path());
  Listing listing = walk_of(tree);
  // The order is that of the map's keys: '0' sorts before 'F', and ".k" before ".x". The temporary
  // in "sub" is absent.
  EXPECT_EQ(listing.paths(), ".kelvane.00000000000000ff.tmp\\inside.txt .kelvane.FEDCBA9876543210.tmp .x.kelvane-tmp");
  tree.remove_leftovers();
  // Written just now: it may be a copy of another run in progress.
  EXPECT_EQ(content_of(dir / (L"sub\\" + temp)), "being written");
  // A file outside the form must outlast the clean-up. If it were deleted, content_of would return
  // "(missing)".
  EXPECT_EQ(content_of(dir / L".x.kelvane-tmp"), "a user's file");
}

TEST(WindowsFileTreeWalk, TheFolderToLeaveOutIsNeitherEnteredNorReachedLater) {
  TestFolder dir;
  make_file(dir / L"a.txt", "a");
  make_file(dir / L"b.txt", "");
  make_folder(dir / L"inner");
  make_file(dir / L"inner\\c.txt", "c");
  // The folder to leave out is given by its identity, not by its path, so its stamp is taken
  // first.
  Result<FileStamp> inner = stamp_of(dir / L"inner");
  ASSERT_TRUE(inner);
  FileTree tree(dir.path());
  Listing listing = walk_of(tree, &inner.value().id);
  EXPECT_EQ(listing.paths(), "a.txt b.txt");
  ASSERT_EQ(listing.left.size(), 1u);
  EXPECT_EQ(listing.left.front(), L"inner");
  // The file exists, but the walk has told this tree which folder is off limits, so a later call
  // on the same tree must refuse the path. A tree that had not walked would know only its root.
  Result<FileStamp> reached = tree.stamp(L"inner\\c.txt");
  ASSERT_FALSE(reached);
  EXPECT_EQ(shown(reached.error()), "Error { kind: InvalidInput, message: \"a folder on the way is the job's other folder\" }");
}

TEST(WindowsFileTreeWalk, AMissingRootOrAFileAsRootIsReported) {
  TestFolder dir;
  make_file(dir / L"file.txt", "f");
  struct Case { std::wstring root; std::string gap; };
  // The gap is written as "folder: error", and the root's relative path is empty, so each text
  // begins with the colon. A missing root and one below a missing folder give the same error.
  const Case cases[] = {
      {dir / L"missing", ": " + os_shown(ERROR_PATH_NOT_FOUND)},
      {dir / L"missing\\deeper", ": " + os_shown(ERROR_PATH_NOT_FOUND)},
      {dir / L"file.txt", ": " + os_shown(ERROR_DIRECTORY)},
  };
  for (const Case& c : cases) {
    // The tree can be made on a bad root; the error comes only with the walk, as a single gap and
    // no files.
    FileTree tree(c.root);
    Listing listing = walk_of(tree);
    EXPECT_TRUE(listing.files.empty()) << path_display(c.root);
    ASSERT_EQ(listing.gaps.size(), 1u) << path_display(c.root);
    EXPECT_EQ(listing.gaps.front(), c.gap) << path_display(c.root);
  }
}

}  // namespace
}  // namespace kelvane
