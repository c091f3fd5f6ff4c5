// The process's mount table on Linux (/proc/self/mountinfo): where each
// mount is, which device it is, its type and what it was mounted from.
// Read by the trees' volumes (time precision by type) and by their walks
// (what a mount below a root shows).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kelvane::linux_fs {

struct Mount {
  std::string point;   // where it is mounted, as the kernel names the folder
  dev_t device = 0;    // the device its files show
  std::string type;    // "ext4", "fuseblk", "fuse.sshfs", "nfs4" ...
  std::string source;  // what it was mounted from: a device, an image, a folder (bindfs), "host:/path" ...
  std::string root = "/";  // the folder of its file system it shows ("/a/b" for a bind mount of a/b)
};

// In the table's order (a later mount of one folder lies over an earlier
// one); empty when the table cannot be read.
std::vector<Mount> read_mounts();

// The path of an open file or folder as the kernel names it; empty when
// unknown.
std::string real_path_of(int fd);

}  // namespace kelvane::linux_fs
