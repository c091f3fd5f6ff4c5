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

}  // namespace kelvane
