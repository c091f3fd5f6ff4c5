// Real exFAT, FAT32 and NTFS volumes for tests, made from small image files
// and mounted through FUSE, as on the USB drives and disks users back up to
// (Linux only): exFAT by exfat-fuse on a loop device, FAT32 by fusefat and
// NTFS by ntfs-3g on the image itself.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/test_user.h"

namespace kelvane::testing {

enum class VolumeKind { exfat, fat32, ntfs };

// "exfat", "fat32", "ntfs", for test names and messages.
std::string_view kind_name(VolumeKind kind);

// The least size make() takes for a kind: what mkfs needs, and for FAT32 33
// MB, below which mkfs.fat still writes FAT32 but with fewer clusters than
// FAT32 allows, so that other systems would take the volume for FAT16.
std::size_t smallest_megabytes(VolumeKind kind);

// The file system type /proc/self/mountinfo gives for what is mounted on
// this folder ("fuseblk", "fuse.fusefat"), empty when nothing is.
std::string mounted_type(const std::filesystem::path& mount_point);

struct VolumeOptions {
  // Every file and folder shows as this account's, and it may read and change
  // them all (uid, gid and allow_other). Unset: the test process's own, and
  // for FAT32 nobody else's.
  std::optional<TestUser> owner;
  // NTFS only: mounted by lowntfs-3g -o ignore_case, which takes names by
  // the volume's $UpCase and lists every name in lower case.
  bool ignore_case = false;
};

// A freshly formatted volume mounted on a fresh folder. When it goes, it is
// unmounted, its file system's process has ended, its loop device is
// detached and its folder with the image is removed, whatever the test did.
// Every volume has its own folder, image and loop device, so tests may make
// them side by side. The file system runs as this process's child and ends
// with it; leftovers of test processes that died anyway are cleared by the
// next make().
class FuseVolume {
 public:
  // A mounted volume, or why none can be had here (no usable /dev/fuse, a
  // missing tool, no loop device, not root, or KELVANE_TEST_NO_FUSE set in
  // the environment, to run the tests as where there is no FUSE): a reason
  // to skip the test.
  // Throws std::runtime_error when all that is there and making or mounting
  // fails anyway, so a tool that changed fails tests instead of skipping
  // them, and std::invalid_argument below smallest_megabytes.
  static std::variant<std::unique_ptr<FuseVolume>, std::string> make(VolumeKind kind, std::size_t megabytes,
                                                                     const VolumeOptions& options = {});

  ~FuseVolume();
  FuseVolume(const FuseVolume&) = delete;
  FuseVolume& operator=(const FuseVolume&) = delete;

  VolumeKind kind() const { return kind_; }
  // The root folder of the mounted volume.
  const std::filesystem::path& path() const { return mount_point_; }
  std::filesystem::path operator/(std::string_view relative) const { return mount_point_ / std::string(relative); }
  // The image file the volume lives in, in a folder that goes with it.
  const std::filesystem::path& image() const { return image_; }

  // Unmounts and mounts the same image again, so that what is read next
  // comes from the disk, not from the file system's memory: what a drive
  // keeps when it is unplugged. Nothing may be open on the volume. Throws
  // std::runtime_error on failure.
  void remount();

 private:
  FuseVolume(VolumeKind kind, const VolumeOptions& options) : kind_(kind), options_(options) {}
  void format();
  // Empty, or why there is no loop device to be had.
  std::string attach_loop_device();
  void mount();
  // Empty when all went well, else what went wrong; the file system's
  // process is gone either way.
  std::string unmount();
  std::string detach_loop_device();

  VolumeKind kind_;
  VolumeOptions options_;
  std::filesystem::path folder_;  // holds the image, the mount point and the file system's log
  std::filesystem::path image_;
  std::filesystem::path mount_point_;
  std::filesystem::path log_;
  std::string loop_device_;
  int loop_fd_ = -1;
  pid_t file_system_pid_ = -1;
};

// A folder bound onto another place (mount --bind), as a drive mounted
// inside a target folder: made, if missing, and bound when constructed,
// unbound when it goes (before the volume it shows). Binding needs root.
class BoundFolder {
 public:
  BoundFolder(const std::filesystem::path& folder, const std::filesystem::path& at);
  ~BoundFolder();
  BoundFolder(const BoundFolder&) = delete;
  BoundFolder& operator=(const BoundFolder&) = delete;

  // Empty when bound, else why not.
  const std::string& failure() const { return failure_; }

 private:
  std::filesystem::path at_;
  std::string failure_;
};

// A view of a folder at another place through bindfs: a FUSE mount with a
// device of its own, so that its folders and files are not the folder's by
// identity, while every change through it changes the folder. Mounted,
// the place made if missing, when constructed; unmounted when it goes.
class FolderView {
 public:
  FolderView(const std::filesystem::path& folder, const std::filesystem::path& at);
  ~FolderView();
  FolderView(const FolderView&) = delete;
  FolderView& operator=(const FolderView&) = delete;

  // Empty when mounted, else why not (bindfs missing, no FUSE).
  const std::string& failure() const { return failure_; }

 private:
  std::filesystem::path at_;
  std::string failure_;
};

// A view of a folder of this machine as a network mount shows it: sshfs
// through an ssh server of the view's own, listening on the loopback only.
// The mount table names it "root@127.0.0.1:/path", which names no folder
// here, as an sshfs or NFS mount of a share of this machine would. Needs
// root (the server runs as root and lets in only the view's own key),
// sshd, ssh-keygen, sshfs and FUSE. Mounted when constructed (options go
// to sshfs with -o), unmounted and the server ended when it goes.
class RemoteView {
 public:
  RemoteView(const std::filesystem::path& folder, const std::filesystem::path& at, const std::string& options = "");
  ~RemoteView();
  RemoteView(const RemoteView&) = delete;
  RemoteView& operator=(const RemoteView&) = delete;

  // Empty when mounted, else why not.
  const std::string& failure() const { return failure_; }

 private:
  // Starts the server and mounts the view; why not, or empty.
  std::string mount(const std::filesystem::path& folder, const std::filesystem::path& at, const std::string& options);

  std::filesystem::path at_;
  std::filesystem::path work_;  // the server's keys, configuration and process number
  std::string failure_;
};

}  // namespace kelvane::testing
