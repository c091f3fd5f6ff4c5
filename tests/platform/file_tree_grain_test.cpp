// The Linux FileTree's judgement of how finely each volume below its root
// keeps times: by the volume's type where it tells, else from the times the
// volume shows; a volume mounted below the root by itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "platform/file_tree.h"
#include "support/fuse_volume.h"
#include "support/skipped_rows.h"
#include "support/temp_dir.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::BoundFolder;
using testing::FuseVolume;
using testing::SkippedRows;
using testing::TempDir;
using testing::VolumeKind;

struct Medium {
  VolumeKind kind;
  TimeGrain grain;
};

// exfat-fuse and ntfs-3g name no type: judged by their stamps; fusefat
// names itself in the mount table.
constexpr Medium media[] = {
    {VolumeKind::exfat, TimeGrain::second},
    {VolumeKind::fat32, TimeGrain::two_seconds},
    {VolumeKind::ntfs, TimeGrain::hundred_ns},
};

// A volume of that kind, or none (the row noted as skipped, with why).
std::unique_ptr<FuseVolume> volume_of(VolumeKind kind, SkippedRows& skipped) {
  auto made = FuseVolume::make(kind, std::max<std::size_t>(testing::smallest_megabytes(kind), 40));
  if (auto* reason = std::get_if<std::string>(&made)) {
    skipped.skip(testing::kind_name(kind), *reason);
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<FuseVolume>>(made));
}

// Whole seconds, as an unpacked archive's files have them on any volume.
constexpr std::int64_t whole_second = 1600000004000000000;

TEST(FileTreeGrain, AVolumeIsJudgedByItsTypeOrItsOwnStamps) {
  SkippedRows skipped;
  for (const Medium& medium : media) {
    std::unique_ptr<FuseVolume> volume = volume_of(medium.kind, skipped);
    if (!volume) continue;
    const std::string tag(testing::kind_name(medium.kind));
    fs::create_directories(*volume / "sub");
    testing::write_file(*volume / "sub/a.txt", "a");
    testing::set_mtime_ns(*volume / "sub/a.txt", whole_second);
    FileTree tree(volume->path().string());
    EXPECT_EQ(tree.time_grain(), medium.grain) << tag;
    ASSERT_TRUE(tree.modified_time("sub/a.txt")) << tag;
    EXPECT_EQ(tree.time_grain_at("sub/a.txt"), medium.grain) << tag;
  }
}

// What a walk read of a file with its listing (a remote tree's) counts as
// read when the comparison takes it, as modified_time's read would: where
// the tree keeps what it read (a volume that keeps times coarsely, whose
// gauge takes them too), the size is the one read then, with no look of
// its own.
TEST(FileTreeGrain, TimesReadWithTheListingCountAsRead) {
  SkippedRows skipped;
  std::unique_ptr<FuseVolume> volume = volume_of(VolumeKind::exfat, skipped);
  if (!volume) GTEST_SKIP() << "no exfat-fuse volume here";
  fs::create_directories(*volume / "sub");
  testing::write_file(*volume / "sub/a.txt", "a");
  testing::set_mtime_ns(*volume / "sub/a.txt", whole_second);
  FileTree tree(volume->path().string());
  ASSERT_EQ(tree.time_grain(), TimeGrain::second);
  const FileTime listed{whole_second / 1000000000, 0};
  // As the file showed when it was listed, before it was written again.
  tree.take_listed("sub/a.txt", ListedStat{listed, listed, listed, 4321});
  EXPECT_EQ(tree.file_size("sub/a.txt").value(), 4321u);
  // Another file's read leaves it behind.
  testing::write_file(*volume / "sub/b.txt", "bb");
  ASSERT_TRUE(tree.modified_time("sub/b.txt"));
  EXPECT_EQ(tree.file_size("sub/a.txt").value(), 1u);
}

TEST(FileTreeGrain, AVolumeMountedBelowTheRootIsJudgedByItself) {
  SkippedRows skipped;
  for (const Medium& medium : media) {
    std::unique_ptr<FuseVolume> volume = volume_of(medium.kind, skipped);
    if (!volume) continue;
    const std::string tag(testing::kind_name(medium.kind));
    TempDir dir;
    BoundFolder drive(volume->path(), dir / "t/usb drive");
    if (!drive.failure().empty()) {
      skipped.skip(tag, drive.failure());
      continue;
    }
    fs::create_directories(dir / "t/usb drive2");
    for (const char* name : {"t/here.txt", "t/usb drive/a.txt", "t/usb drive2/b.txt"}) {
      testing::write_file(dir / name, name);
      testing::set_mtime_ns(dir / name, whole_second);
    }
    FileTree tree((dir / "t").string());
    // The test's own file system keeps nanoseconds.
    EXPECT_EQ(tree.time_grain(), TimeGrain::exact) << tag;
    struct Case {
      const char* path;
      TimeGrain grain;
    };
    const Case cases[] = {
        {"usb drive/a.txt", medium.grain},
        {"here.txt", TimeGrain::exact},
        {"usb drive2/b.txt", TimeGrain::exact},
        {"usb drive/a.txt", medium.grain},
    };
    for (const Case& c : cases) {
      ASSERT_TRUE(tree.modified_time(c.path)) << tag << ", " << c.path;
      EXPECT_EQ(tree.time_grain_at(c.path), c.grain) << tag << ", " << c.path;
    }
  }
}

}  // namespace
}  // namespace kelvane
