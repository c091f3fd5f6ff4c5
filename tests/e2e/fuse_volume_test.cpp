// The FUSE volumes tests back up to: mounted, kept across a remount, and
// gone with everything when the test is done or its process dies.
#include "support/fuse_volume.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/child_process.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr VolumeKind every_kind[] = {VolumeKind::exfat, VolumeKind::fat32, VolumeKind::ntfs};

std::size_t size_for(VolumeKind kind) { return kind == VolumeKind::fat32 ? 40 : 16; }

// The loop devices that hold this image.
std::string loop_devices_of(const fs::path& image) {
  std::string out;
  std::error_code ec;
  for (const auto& device : fs::directory_iterator("/sys/block", ec)) {
    std::ifstream in(device.path() / "loop" / "backing_file");
    std::string file;
    std::getline(in, file);
    if (file == image.string() || file == image.string() + " (deleted)") out += device.path().filename().string() + " ";
  }
  return out;
}

class FuseVolumeTest : public ::testing::TestWithParam<VolumeKind> {
 protected:
  void SetUp() override {
    if (expect_windows()) GTEST_SKIP() << "the cases run against the Windows build use no FUSE volumes";
    volume_ = make();
  }

  // A fresh volume of this test's kind; the test is skipped when there is none.
  std::unique_ptr<FuseVolume> make() {
    auto made = FuseVolume::make(GetParam(), size_for(GetParam()));
    if (auto* reason = std::get_if<std::string>(&made)) {
      skip_reason_ = *reason;
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<FuseVolume>>(made));
  }

  std::unique_ptr<FuseVolume> volume_;
  std::string skip_reason_;
};

#define SKIP_WITHOUT_VOLUME() \
  if (!volume_) GTEST_SKIP() << skip_reason_

TEST_P(FuseVolumeTest, MountsAnEmptyVolumeAndLeavesNothingBehind) {
  SKIP_WITHOUT_VOLUME();
  fs::path mount_point = volume_->path(), image = volume_->image();
  EXPECT_FALSE(mounted_type(mount_point).empty());
  EXPECT_EQ(names_in(mount_point), "");
  write_file(*volume_ / "kept.txt", "kept");
  EXPECT_EQ(GetParam() == VolumeKind::exfat, !loop_devices_of(image).empty());
  volume_.reset();
  EXPECT_EQ(mounted_type(mount_point), "");
  EXPECT_FALSE(kelvane::testing::exists(image.parent_path()));
  EXPECT_EQ(loop_devices_of(image), "");
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a file system process was left";
}

TEST_P(FuseVolumeTest, RemountKeepsWhatWasWritten) {
  SKIP_WITHOUT_VOLUME();
  write_file(*volume_ / "sub" / "kept.txt", "kept");
  volume_->remount();
  EXPECT_EQ(describe_tree(volume_->path()), "d sub\nf sub/kept.txt=kept\n");
}

TEST_P(FuseVolumeTest, VolumesSideBySideAreApart) {
  SKIP_WITHOUT_VOLUME();
  std::unique_ptr<FuseVolume> other = make();
  ASSERT_TRUE(other) << skip_reason_;
  EXPECT_NE(volume_->path(), other->path());
  write_file(*volume_ / "a.txt", "a");
  write_file(*other / "b.txt", "b");
  EXPECT_EQ(names_in(volume_->path()), "a.txt\n");
  EXPECT_EQ(names_in(other->path()), "b.txt\n");
}

TEST_P(FuseVolumeTest, SmallerThanTheKindAllowsIsRefused) {
  SKIP_WITHOUT_VOLUME();
  EXPECT_THROW(FuseVolume::make(GetParam(), smallest_megabytes(GetParam()) - 1), std::invalid_argument);
}

TEST_P(FuseVolumeTest, LeftoversOfADeadTestProcessAreCleared) {
  // A test process that dies keeps no destructor's promise: its file
  // systems end with it and unmount themselves, the loop device lets go by
  // itself, and the next volume made removes the folder.
  SKIP_WITHOUT_VOLUME();
  std::string image = in_child([&]() -> std::string {
    FuseVolume* volume = make().release();
    if (!volume) return "no volume in the child: " + skip_reason_;
    write_file(*volume / "left.txt", "left behind");
    return volume->image().string();
  });
  ASSERT_TRUE(image.starts_with("/")) << image;
  fs::path mount_point = fs::path(image).parent_path() / "mount";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((!mounted_type(mount_point).empty() || !loop_devices_of(image).empty()) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(mounted_type(mount_point), "");
  EXPECT_EQ(loop_devices_of(image), "");
  // Any volume made now clears the folder, this test's next one or one a
  // test running beside it makes first.
  std::unique_ptr<FuseVolume> next = make();
  EXPECT_FALSE(kelvane::testing::exists(fs::path(image).parent_path()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FuseVolumeTest, ::testing::ValuesIn(every_kind),
                         [](const ::testing::TestParamInfo<VolumeKind>& kind) {
                           return std::string(kind_name(kind.param));
                         });

}  // namespace
}  // namespace kelvane::testing
