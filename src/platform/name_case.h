// Letter case as the file systems that take it for nothing compare names:
// exFAT (USB drives, SD cards) and NTFS, and the Windows drives on them. Each
// folds a name by its own up-case table, written onto the volume when it is
// formatted; those tables follow Unicode's simple upper-case mapping, but
// not all of it. This file is the one place that says where they differ.
#pragma once

namespace kelvane {

// The letter a volume that takes letter case for nothing files c under:
// Unicode's simple upper case of c, except where those volumes keep c
// apart from it (see name_case.cpp). Two names are one name there when
// their letters fold alike one by one.
char32_t name_upper(char32_t c);

// Another spelling of c that name_upper folds alike: its upper case, or
// for a capital its small letter. c itself where there is none.
char32_t other_case(char32_t c);

// True for the letters that every such volume, of any age, folds: ASCII.
constexpr bool folds_everywhere(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

}  // namespace kelvane
