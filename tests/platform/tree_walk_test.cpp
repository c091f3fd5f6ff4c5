// The walk over real folders on Linux: what it lists and leaves out, the
// folders it cannot read, trees that change while it runs, and trees deeper
// than the kernel's path limit.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_tree.h"
#include "platform/fs_error.h"
#include "support/child_process.h"
#include "support/fuse_volume.h"
#include "support/skipped_rows.h"
#include "support/temp_dir.h"
#include "support/text_diff.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::drop_capabilities;
using testing::first_difference;
using testing::in_child;
using testing::TempDir;
using testing::write_file;

// What a walk reported: the files the chosen test took (every one, by
// default), each folder it could not read, and the folder it left out.
struct Walked {
  std::vector<std::string> files;
  std::vector<std::pair<std::string, FsError>> gaps;
  std::optional<std::string> left_out;
  std::vector<std::string> halfway;
};

// Which files to keep; the test may also act on the tree from here, while
// the walk runs.
using FileTest = std::function<bool(PathView)>;

class Recorder final : public WalkSink {
 public:
  Recorder(const FileTest& keep, Walked& walked) : keep_(keep), walked_(walked) {}
  void file(PathView relative_path, const FileTime*) override {
    if (!keep_ || keep_(relative_path)) walked_.files.emplace_back(relative_path);
  }
  void unreadable_folder(PathView relative_folder, const FsError& error) override {
    walked_.gaps.emplace_back(std::string(relative_folder), error);
  }
  void left_out(PathView relative_folder) override { walked_.left_out = std::string(relative_folder); }
  void halfway(PathView relative_path) override { walked_.halfway.emplace_back(relative_path); }

 private:
  const FileTest& keep_;
  Walked& walked_;
};

// Walks the tree at root, leaving out the folder at leave_out when given.
Walked walk(const std::string& root, const FileTest& keep = {}, const std::string* leave_out = nullptr) {
  std::optional<FileId> left_out;
  std::optional<FileTree> other;
  if (leave_out) {
    other.emplace(*leave_out);
    Result<FileStamp> stamp = other->stamp(Path());
    if (stamp && stamp.value().folder) left_out = stamp.value().id;
  }
  Walked walked;
  Recorder recorder(keep, walked);
  FileTree(root).walk(recorder, left_out ? &*left_out : nullptr, nullptr, left_out ? &*other : nullptr);
  return walked;
}

// The sorted listing, and the gaps (by full path) when there are any.
std::string describe(const Walked& walked, const std::string& root) {
  std::vector<std::string> paths = walked.files;
  std::sort(paths.begin(), paths.end());
  std::string out;
  for (const std::string& path : paths) out += path + "\n";
  for (const auto& [folder, error] : walked.gaps)
    out += "gap " + (folder.empty() ? root : join_path(root, folder)) + ": " + display(error) + "\n";
  return out;
}

std::string lines(const std::vector<std::string>& paths) {
  std::vector<std::string> sorted = paths;
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  for (const std::string& path : sorted) out += path + "\n";
  return out;
}

std::string scan(const fs::path& root, const FileTest& keep = {}) {
  return describe(walk(root.string(), keep), root.string());
}

void make_fifo(const fs::path& path) {
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
}

void make_socket(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::runtime_error("cannot make socket " + path.string());
}


// Gives up the capabilities that let root read and search any folder, so
// that permission bits bite as they do for other users.
void drop_file_read_override() { drop_capabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}); }

TEST(ListFiles, RegularFilesAtEveryDepthAndNoFolders) {
  TempDir temp;
  fs::path root = temp / "root";
  write_file(root / "a.txt", "a");
  write_file(root / ".hidden", "h");
  write_file(root / "sub" / "b.txt", "b");
  write_file(root / "sub" / "deep" / "er" / "c.txt", "c");
  write_file(root / "sub" / "a.txt", "a2");
  fs::create_directories(root / "empty" / "nested");
  fs::create_directories(root / "only" / "folders" / "here");
  EXPECT_EQ(scan(root), ".hidden\na.txt\nsub/a.txt\nsub/b.txt\nsub/deep/er/c.txt\n");
}

TEST(ListFiles, RootWrittenInOtherWaysGivesTheSameRelativePaths) {
  TempDir temp;
  fs::path root = temp / "root";
  write_file(root / "a.txt", "a");
  write_file(root / "s" / "b.txt", "b");
  fs::create_directory_symlink(root, temp / "root-link");
  const std::string expected = "a.txt\ns/b.txt\n";
  for (const std::string& written : {root.string(), root.string() + "/", root.string() + "//",
                                      (temp / "." / "root").string(), (temp / "root-link").string(),
                                      (temp / "root-link").string() + "/"}) {
    EXPECT_EQ(scan(written), expected) << written;
  }
}

TEST(ListFiles, RelativeRootIsUsedAsWritten) {
  TempDir temp;
  write_file(temp / "root" / "s" / "b.txt", "b");
  fs::path saved = fs::current_path();
  fs::current_path(temp.path());
  std::string listed = scan("root");
  std::string listed_dot = scan(".");
  fs::current_path(saved);
  EXPECT_EQ(listed, "s/b.txt\n");
  EXPECT_EQ(listed_dot, "root/s/b.txt\n");
}

TEST(ListFiles, LinksAndSpecialFilesAreLeftOut) {
  TempDir temp;
  fs::path root = temp / "root";
  write_file(root / "real.txt", "r");
  write_file(root / "folder" / "inside.txt", "i");
  write_file(temp / "outside" / "secret.txt", "s");
  fs::create_symlink("real.txt", root / "link-to-file");
  fs::create_directory_symlink("folder", root / "link-to-folder");
  fs::create_directory_symlink(temp / "outside", root / "link-outside");
  fs::create_symlink("missing", root / "broken-link");
  fs::create_directory_symlink("..", root / "folder" / "loop");
  make_fifo(root / "pipe");
  make_socket(root / "socket");
  std::set<std::string> asked;
  const FileTest record = [&](PathView path) {
    asked.emplace(path);
    return true;
  };
  EXPECT_EQ(scan(root, record), "folder/inside.txt\nreal.txt\n");
  EXPECT_EQ(asked, (std::set<std::string>{"folder/inside.txt", "real.txt"}));
}

TEST(ListFiles, TheFilterJudgesEachRelativeFilePath) {
  TempDir temp;
  fs::path root = temp / "root";
  for (const char* path : {"keep.txt", "drop.log", ".git/objects/x.txt", "a/keep.txt", "a/b/drop.log"})
    write_file(root / path, "x");
  std::vector<std::string> asked;
  const FileTest txt_only = [&](PathView path) {
    asked.emplace_back(path);
    return path.size() > 4 && path.substr(path.size() - 4) == ".txt";
  };
  EXPECT_EQ(scan(root, txt_only), ".git/objects/x.txt\na/keep.txt\nkeep.txt\n");
  // Every file once, no folder, an ignored subtree walked all the same.
  EXPECT_EQ(lines(asked), ".git/objects/x.txt\na/b/drop.log\na/keep.txt\ndrop.log\nkeep.txt\n");
  const FileTest none = [](PathView) { return false; };
  EXPECT_EQ(scan(root, none), "");
}

TEST(ListFiles, NamesThatAreNotUtf8KeepTheirBytes) {
  TempDir temp;
  fs::path root = temp / "root";
  write_file(root / "caf\xe9.txt", "x");
  write_file(root / "\xff\xfe" / "in\x80side", "x");
  write_file(root / "ok-\xc3\xa9", "x");
  EXPECT_EQ(scan(root), "caf\xe9.txt\nok-\xc3\xa9\n\xff\xfe/in\x80side\n");
}

TEST(ListFiles, RootThatCannotBeListedGivesNothingAndTheGap) {
  TempDir temp;
  write_file(temp / "file", "x");
  fs::create_symlink("missing", temp / "broken");
  struct Case { std::string root; std::string gap; };
  const Case cases[] = {
      {(temp / "missing").string(), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
      {(temp / "missing" / "deeper").string(), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
      {(temp / "broken").string(), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
      {(temp / "file").string(), "Os { code: 20, kind: NotADirectory, message: \"Not a directory\" }"},
      {(temp / "file").string() + "/", "Os { code: 20, kind: NotADirectory, message: \"Not a directory\" }"},
      {"", "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
  };
  for (const Case& c : cases) EXPECT_EQ(scan(c.root), "gap " + c.root + ": " + c.gap + "\n") << c.root;
}

TEST(ListFiles, UnreadableFolderIsSkippedAndRecorded) {
  TempDir temp;
  fs::path root = temp / "root";
  write_file(root / "a.txt", "a");
  write_file(root / "open" / "b.txt", "b");
  write_file(root / "locked" / "x.txt", "x");
  write_file(root / "locked" / "sub" / "y.txt", "y");
  fs::permissions(root / "locked", fs::perms::none);
  // Root reads any folder; the child gives that up first.
  std::string listed = in_child([&] {
    drop_file_read_override();
    return scan(root);
  });
  fs::permissions(root / "locked", fs::perms::owner_all);
  EXPECT_EQ(listed, "a.txt\nopen/b.txt\ngap " + (root / "locked").string() +
                        ": Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }\n");
}

TEST(ListFiles, FolderListedButNotSearchableGivesItsFilesAndTheGap) {
  TempDir temp;
  fs::path root = temp / "root";
  write_file(root / "half" / "x.txt", "x");
  write_file(root / "half" / "sub" / "y.txt", "y");
  fs::permissions(root / "half", fs::perms::owner_read);
  std::string listed = in_child([&] {
    drop_file_read_override();
    return scan(root);
  });
  fs::permissions(root / "half", fs::perms::owner_all);
  // The listing itself says x.txt is a file; sub cannot be opened.
  EXPECT_EQ(listed, "half/x.txt\ngap " + (root / "half" / "sub").string() +
                        ": Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }\n");
}

TEST(ListFiles, FolderThatChangesDuringTheWalkIsDroppedWithoutGap) {
  // The root's files are judged while the root is read, before any of its
  // subfolders is entered; the filter changes the tree at that moment.
  struct Case { const char* name; std::function<void(const fs::path& sub, const fs::path& temp)> change; };
  const Case cases[] = {
      {"removed", [](const fs::path& sub, const fs::path&) { fs::remove_all(sub); }},
      {"replaced by a file", [](const fs::path& sub, const fs::path&) {
         fs::remove_all(sub);
         write_file(sub, "now a file");
       }},
      {"replaced by a link", [](const fs::path& sub, const fs::path& temp) {
         fs::remove_all(sub);
         fs::create_directory_symlink(temp / "elsewhere", sub);
       }},
  };
  for (const Case& c : cases) {
    TempDir temp;
    fs::path root = temp / "root";
    write_file(root / "trigger", "t");
    write_file(root / "sub" / "gone.txt", "g");
    write_file(root / "stays" / "kept.txt", "k");
    write_file(temp / "elsewhere" / "outside.txt", "o");
    bool changed = false;
    const FileTest change_once = [&](PathView path) {
      if (path == "trigger" && !changed) {
        changed = true;
        c.change(root / "sub", temp.path());
      }
      return true;
    };
    EXPECT_EQ(scan(root, change_once), "stays/kept.txt\ntrigger\n") << c.name;
  }
}

TEST(ListFiles, FolderRemovedWhileItIsReadIsDroppedWithoutGap) {
  // A folder too big for one read of its listing: the filter removes it
  // after the first part has come in.
  TempDir temp;
  fs::path root = temp / "root";
  write_file(root / "other.txt", "o");
  fs::create_directories(root / "big");
  for (int i = 0; i < 4000; ++i) write_file(root / "big" / ("a-file-name-that-takes-room-" + std::to_string(i)), "");
  bool removed = false;
  std::size_t seen_in_big = 0;
  const FileTest remove_big = [&](PathView path) {
    if (path.substr(0, 4) == "big/") {
      ++seen_in_big;
      if (!removed) {
        removed = true;
        fs::remove_all(root / "big");
      }
    }
    return true;
  };
  Walked files = walk(root.string(), remove_big);
  EXPECT_TRUE(removed);
  EXPECT_LT(seen_in_big, 4000u);  // the rest of the listing was never read
  EXPECT_TRUE(files.gaps.empty()) << files.gaps.front().first << ": " << display(files.gaps.front().second);
  EXPECT_EQ(files.files.size(), seen_in_big + 1);
}

TEST(ListFiles, AFolderReplacedAfterItsDescriptorWasClosedIsNotEnteredAgain) {
  // A chain deep enough that the walk closes the descriptors of its upper
  // folders while it is at the bottom, though they still hold folders to
  // enter on the way back up. At the bottom, the whole chain is replaced by
  // another of the same shape: coming back, the walk must not take those
  // folders for the ones it listed.
  const auto build = [](const fs::path& top, const std::string& leaf_file) {
    std::string rel;
    for (int level = 0; level < 45; ++level) {
      for (int side = 0; side < 10; ++side) write_file(top / rel / ("b" + std::to_string(side)) / leaf_file, "x");
      rel += "a/";
    }
    write_file(top / rel / "bottom.txt", "bottom");
  };
  TempDir temp;
  const fs::path root = temp / "root";
  build(root / "L", "kept.txt");
  bool swapped = false;
  const FileTest swap_at_the_bottom = [&](PathView path) {
    if (!swapped && path.size() >= 10 && path.substr(path.size() - 10) == "bottom.txt") {
      swapped = true;
      fs::rename(root / "L", temp / "old-L");
      build(root / "L", "intruder.txt");
    }
    return true;
  };
  const std::string listed = scan(root, swap_at_the_bottom);
  EXPECT_TRUE(swapped);
  EXPECT_EQ(listed.find("intruder"), std::string::npos);
  EXPECT_NE(listed.find("bottom.txt"), std::string::npos);
}

// ---------------------------------------------------------------------------
// A tree deeper than the kernel's path limit

// Folders are made relative to their parents, since their full paths are
// too long for any path-taking call; the temporary folder's remover works
// the same way.
class DeepTree {
 public:
  static constexpr int levels = 320;

  explicit DeepTree(const fs::path& root) {
    fs::create_directories(root);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string rel;
    for (int level = 0; level < levels; ++level) {
      if (fd < 0) throw std::runtime_error("cannot open a level of the deep tree");
      put_file(fd, "f");
      expected_.push_back(rel + "f");
      for (const char* side : {"s1", "s2"}) {
        int side_fd = make_and_open(fd, side);
        put_file(side_fd, "g");
        ::close(side_fd);
        expected_.push_back(rel + side + "/g");
      }
      int next = make_and_open(fd, step);
      ::close(fd);
      fd = next;
      rel += std::string(step) + "/";
    }
    ::close(fd);
    length_ = root.string().size() + rel.size();
  }

  std::string expected() const { return lines(expected_); }
  std::size_t path_length() const { return length_; }

 private:
  static constexpr const char* step = "level-of-a-deep-tree";

  static int make_and_open(int dir, const char* name) {
    ::mkdirat(dir, name, 0755);
    return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  static void put_file(int dir, const char* name) {
    int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create a file of the deep tree");
    ::close(fd);
  }

  std::vector<std::string> expected_;
  std::size_t length_ = 0;
};

TEST(ListFiles, TreeDeeperThanThePathLimit) {
  TempDir temp;
  DeepTree tree(temp / "root");
  ASSERT_GT(tree.path_length(), std::size_t{PATH_MAX});
  EXPECT_EQ(first_difference(scan(temp / "root"), tree.expected()), "");
  // With only a few descriptors left to the process, the walk gets by with
  // what it has.
  std::string scarce = in_child([&] {
    int open_now = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++open_now;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(open_now + 6);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("setrlimit failed");
    return scan(temp / "root");
  });
  EXPECT_EQ(first_difference(scarce, tree.expected()), "");
}

// The folder to leave out, met by the walk below the root's path, through a
// bind mount of a folder above it, as the folder a bind mount stands on (a
// stick's folder bound into the target: the folder's listed number is that
// of the folder below the mount, so only its being a mount point makes the
// walk ask who it is), and on a file system whose listings give no folder
// its identity (exfat-fuse lists every one as 2^32 - 1), and through a FUSE
// view (bindfs, which shows a folder under a device of its own) of it or of
// a folder above it: each time it is left out, noted, and none of its files
// is listed.
TEST(ListFiles, TheFolderToLeaveOutIsLeftOutHoweverTheWalkReachesIt) {
  enum class Way { path, bind_mount, fuse_volume, view };
  struct Case {
    const char* name;
    Way way;
    const char* data;   // holds src, the folder to leave out, below the base
    const char* bound;  // with Way::bind_mount and Way::view: the folder shown at tree/m, below the base
    const char* listed;
    const char* left_out_as;
  };
  const Case cases[] = {
      {"below the root's path", Way::path, "tree/data", nullptr, "data/notes.txt\nown.txt\n", "data/src"},
      {"through a bind mount", Way::bind_mount, "data", "data", "m/notes.txt\nown.txt\n", "m/src"},
      {"as the bind mount itself", Way::bind_mount, "data", "data/src", "own.txt\n", "m"},
      {"through a bind mount of a folder inside it", Way::bind_mount, "data", "data/src/docs", "own.txt\n", "m"},
      {"on a FUSE volume", Way::fuse_volume, "tree/data", nullptr, "data/notes.txt\nown.txt\n", "data/src"},
      {"through a FUSE view of it", Way::view, "data", "data/src", "own.txt\n", "m"},
      {"through a FUSE view of a folder above it", Way::view, "data", "data", "m/notes.txt\nown.txt\n", "m/src"},
  };
  testing::SkippedRows skipped;
  for (const Case& c : cases) {
    TempDir dir;
    std::unique_ptr<testing::FuseVolume> volume;
    fs::path base = dir.path();
    if (c.way == Way::fuse_volume) {
      auto made = testing::FuseVolume::make(testing::VolumeKind::exfat, 16);
      if (auto* reason = std::get_if<std::string>(&made)) {
        skipped.skip(c.name, *reason);
        continue;
      }
      volume = std::move(std::get<std::unique_ptr<testing::FuseVolume>>(made));
      base = volume->path();
    }
    write_file(base / c.data / "src/docs/thesis.txt", "the source's");
    write_file(base / c.data / "notes.txt", "beside it");
    write_file(base / "tree/own.txt", "the tree's own");
    std::optional<testing::BoundFolder> bound;
    if (c.way == Way::bind_mount) {
      bound.emplace(base / c.bound, base / "tree/m");
      if (!bound->failure().empty()) {
        skipped.skip(c.name, bound->failure());
        continue;
      }
    }
    std::optional<testing::FolderView> view;
    if (c.way == Way::view) {
      view.emplace(base / c.bound, base / "tree/m");
      if (!view->failure().empty()) {
        skipped.skip(c.name, view->failure());
        continue;
      }
    }
    const std::string root = (base / "tree").string();
    const std::string other = (base / c.data / "src").string();
    Walked files = walk(root, {}, &other);
    bound.reset();
    view.reset();
    EXPECT_EQ(describe(files, root), c.listed) << c.name;
    ASSERT_TRUE(files.left_out.has_value()) << c.name;
    EXPECT_EQ(*files.left_out, c.left_out_as) << c.name;
  }
}

// An entry that a killed run left halfway through a rename is reported
// besides: a file in the halfway form is listed too, and a folder in it or
// in the temporaries' form (which copies never give a folder) is walked.
// A file in the temporaries' form is a copy's and is not listed.
TEST(ListFiles, EntriesHalfwayThroughARenameAreReportedBesides) {
  TempDir temp;
  const std::string ren = ".kelvane.0123456789abcdef.ren", tmp = ".kelvane.fedcba9876543210.tmp";
  write_file(temp / "t" / ren / "a.txt", "a");
  write_file(temp / "t/sub" / ren, "file");
  write_file(temp / "t" / tmp / "b.txt", "b");
  write_file(temp / "t/sub" / tmp, "half a copy");
  write_file(temp / "t/.kelvane.0123456789abcdef.renx/c.txt", "c");
  const Walked walked = walk((temp / "t").string());
  EXPECT_EQ(lines(walked.files),
            ren + "/a.txt\n.kelvane.0123456789abcdef.renx/c.txt\n" + tmp + "/b.txt\nsub/" + ren + "\n");
  EXPECT_EQ(lines(walked.halfway), ren + "\n" + tmp + "\nsub/" + ren + "\n");
}

}  // namespace
}  // namespace kelvane
