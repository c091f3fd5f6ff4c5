// How the Windows walk tells links from files and folders. Included by the
// *_windows.cpp files and the Windows platform tests only.
#pragma once

#include <cstdint>

namespace kelvane {

// True for a listing entry that the walk passes over as a link: a reparse
// point whose tag is a name surrogate (symbolic links, junctions), or one
// with tag 0, which is how Wine shows a Linux link to a folder and which
// Windows never reports. Other reparse points (cloud placeholders,
// deduplicated files) are ordinary files and folders.
bool is_link_entry(std::uint32_t attributes, std::uint32_t reparse_tag);

}  // namespace kelvane
