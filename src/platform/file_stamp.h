// What the program reads of a file besides its content, in one form on every
// platform: when it was last written, which file it is, and how finely its
// file system keeps times.
#pragma once

#include <compare>
#include <cstdint>

namespace kelvane {

// A point in time: whole seconds since 1970-01-01 UTC (negative before it)
// and the nanoseconds within that second. Holds every time a file system can
// keep (1601 to 30828 on Windows, any timespec on Linux); compared exactly.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 to 999 999 999

  friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

// Which file an entry is: its volume (device) and its number there (inode,
// file ID). Two names with equal ids are one file. Some file systems (those
// served through FUSE by path) number each spelling of a name apart, so
// unequal ids do not prove two files apart.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;

  friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileStamp {
  FileId id;
  std::uint64_t size = 0;
  FileTime modified;
  FileTime changed;  // the last change of content or status (ctime; on Windows the change time)
  bool regular = false;  // a regular file: not a folder, link or special file
  bool folder = false;

  // True when the two stamps may well be one file: equal ids, or, where the
  // ids may differ for one file, equal sizes and times on one volume.
  bool may_be_same_file(const FileStamp& other) const {
    if (id == other.id) return true;
    return id.volume == other.id.volume && size == other.size && modified == other.modified &&
           changed == other.changed && regular == other.regular && folder == other.folder;
  }
};

// How finely a file system keeps modification times. A time written to it is
// kept in whole steps of this size (rounded down, or up on some systems).
enum class TimeGrain {
  exact,        // as finely as the platform reads times (1 ns on Linux, 100 ns on Windows)
  hundred_ns,   // NTFS
  ten_ms,       // exFAT
  second,
  two_seconds,  // FAT
  // Not known from the volume (a FUSE mount, a network share): each time is
  // taken as kept in the coarsest of 2 s, 1 s, 10 ms and 100 ns that it is a
  // whole multiple of, and as exact when it is none of them.
  judged_per_time,
};

}  // namespace kelvane
