// Comparing a source file's time with its copy's, at the precision that the
// copy's file system keeps.
#pragma once

#include "platform/file_stamp.h"

namespace kelvane {

// True when the source is newer than its copy. The copy's time counts as
// equal to the source's where it is the source's time as the copy's file
// system keeps it, rounded down or up; a file system that keeps nanoseconds
// compares exactly, so a source 1 ns newer is newer.
bool is_newer(FileTime source, FileTime copy, TimeGrain copy_grain);

// True when the copy's time is the source's as the copy's file system keeps
// it: the same, or rounded down or up to its step.
bool kept_alike(FileTime source, FileTime copy, TimeGrain copy_grain);

// True when the copy's time is the source's rounded down or up to the copy's
// step and not the source's own: the times cannot tell whether the source
// changed within that step after the copy was made. Never on a file system
// that keeps times exactly.
bool within_one_step(FileTime source, FileTime copy, TimeGrain copy_grain);

// True when the copy's file system cannot hold the source's time at all
// and stores an earlier one for it: FAT and exFAT (the coarse grains) keep
// the years up to 2107, and store a later source time wrapped around (2200
// as 2071), which then tells nothing about the version. (A time before
// 1980 they store as a later one, which never makes the copy look older.)
// A day's margin covers FAT's local time.
bool beyond_volume_range(FileTime source, TimeGrain copy_grain);

}  // namespace kelvane
