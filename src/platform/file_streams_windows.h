// The named data streams of a file on Windows (a download's mark of the web,
// Zone.Identifier, say), which a copy carries over as the system copy does.
// Included by the *_windows.cpp files and the Windows platform tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file_tree_windows.h"

namespace kelvane::windows_fs {

struct NamedStream {
  Path name;  // as the listing spells it: ":Zone.Identifier:$DATA"
  std::uint64_t size;
};

// The streams a FILE_STREAM_INFO listing of bytes bytes names besides the
// file's own data ("::$DATA").
std::vector<NamedStream> named_data_streams(const void* listing, std::size_t bytes);

// The named data streams of the open file, by one query of its handle;
// none on a file system that keeps no streams (FAT, exFAT, Wine's drives),
// which answers the query with an error of its own.
Result<std::vector<NamedStream>> list_named_streams(HANDLE file);

// The stream of that name of the open file, reached through the file's
// handle and not by path: opened to be read, or made new to be written.
// Kind(Unsupported) where the file system keeps no streams.
Result<Handle> open_stream(HANDLE file, PathView stream, bool make);

}  // namespace kelvane::windows_fs
