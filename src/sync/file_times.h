// Comparing a source file's time with its copy's, at the precision that the
// copy's file system keeps.
#pragma once

#include "platform/file_stamp.h"

namespace kelvane {

// The step, in nanoseconds, in which a copy's time is taken as kept: the
// grain's own, or for judged_per_time the coarsest of 2 s, 1 s, 10 ms and
// 100 ns that the time is a whole multiple of (1 when none).
std::int64_t kept_step(FileTime copy_time, TimeGrain grain);

// True when the source is newer than its copy. The copy's time counts as
// equal to the source's where it is the source's time as the copy's file
// system keeps it, rounded down or up; a file system that keeps nanoseconds
// compares exactly, so a source 1 ns newer is newer.
bool is_newer(FileTime source, FileTime copy, TimeGrain copy_grain);

}  // namespace kelvane
