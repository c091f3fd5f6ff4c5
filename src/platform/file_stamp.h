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

// True where a folder's listing gives each file's last modification time
// with its name (Windows), so that no file needs a look of its own for it.
#ifdef _WIN32
inline constexpr bool listings_give_times = true;
#else
inline constexpr bool listings_give_times = false;
#endif

// What a walk read of a regular file as it listed the file's folder, where
// it reads more than the listing gives (Linux, on a remote volume, where the
// folders are listed on threads of their own: see FileTree::walk): what a
// comparison asks of the file, taken as read then (FileTree::take_listed).
struct ListedStat {
  FileTime modified;
  FileTime accessed;
  FileTime changed;
  std::uint64_t size = 0;

  friend bool operator==(const ListedStat&, const ListedStat&) = default;
};

// Windows keeps times as counts of 100-nanosecond ticks since 1601-01-01
// UTC (FILETIME); this many ticks lie before 1970.
inline constexpr std::int64_t ticks_before_1970 = 116444736000000000;

// The time of a tick count from 0 to 2^63 - 1, exactly (before 1970 the
// seconds are negative and the nanoseconds still count forward).
constexpr FileTime time_of_ticks(std::int64_t ticks) {
  const std::int64_t since_1970 = ticks - ticks_before_1970;
  std::int64_t seconds = since_1970 / 10000000;
  std::int64_t rest = since_1970 % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  return FileTime{seconds, static_cast<std::uint32_t>(rest * 100)};
}

// True for a time that a tick count holds exactly: from 1601 on (up to
// the year 30828), in whole ticks.
constexpr bool is_whole_ticks(FileTime time) {
  constexpr std::int64_t first_second = -ticks_before_1970 / 10000000;
  constexpr std::int64_t last_second = INT64_MAX / 10000000 + first_second;
  if (time.nanos % 100 != 0 || time.nanos >= 1000000000) return false;
  if (time.seconds < first_second || time.seconds > last_second) return false;
  return time.seconds < last_second || time.nanos / 100 <= INT64_MAX % 10000000;
}

// The tick count of a time for which is_whole_ticks holds.
constexpr std::int64_t ticks_of_time(FileTime time) {
  return time.seconds * 10000000 + static_cast<std::int64_t>(time.nanos / 100) + ticks_before_1970;
}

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
  bool link = false;  // a symbolic link (on Windows also a junction or another name-surrogate)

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
  second,       // exfat-fuse
  two_seconds,  // FAT
};

}  // namespace kelvane
