// For measuring what a run costs, in the counting build only
// (-DKELVANE_COUNT_CALLS=ON): every file-system call that the Windows
// platform files make is counted by name, and the totals go to standard
// error at exit ("calls NAME COUNT" lines, see bench/wine_calls.sh). No
// source includes this header: that build puts it in front of each counted
// source by a compiler flag (CMakeLists.txt), so it brings <windows.h> in
// itself, before the macros. Without KELVANE_COUNT_CALLS it defines nothing.
#pragma once

#ifdef KELVANE_COUNT_CALLS

#include <windows.h>

namespace kelvane {
void count_call(const char* name);
}  // namespace kelvane

// Each macro counts, then calls the system's function of the same name (a
// macro's own name is not expanded again inside it).
#define KELVANE_COUNTED(name, ...) (::kelvane::count_call(#name), ::name(__VA_ARGS__))
#define CloseHandle(...) KELVANE_COUNTED(CloseHandle, __VA_ARGS__)
#define CopyFileW(...) KELVANE_COUNTED(CopyFileW, __VA_ARGS__)
#define CreateDirectoryW(...) KELVANE_COUNTED(CreateDirectoryW, __VA_ARGS__)
#define CreateFileW(...) KELVANE_COUNTED(CreateFileW, __VA_ARGS__)
#define CreateHardLinkW(...) KELVANE_COUNTED(CreateHardLinkW, __VA_ARGS__)
#define DeleteFileW(...) KELVANE_COUNTED(DeleteFileW, __VA_ARGS__)
#define FindClose(...) KELVANE_COUNTED(FindClose, __VA_ARGS__)
#define FindFirstFileExW(...) KELVANE_COUNTED(FindFirstFileExW, __VA_ARGS__)
#define FindNextFileW(...) KELVANE_COUNTED(FindNextFileW, __VA_ARGS__)
#define GetFileAttributesExW(...) KELVANE_COUNTED(GetFileAttributesExW, __VA_ARGS__)
#define GetFileAttributesW(...) KELVANE_COUNTED(GetFileAttributesW, __VA_ARGS__)
#define GetFileSizeEx(...) KELVANE_COUNTED(GetFileSizeEx, __VA_ARGS__)
#define GetFileInformationByHandle(...) KELVANE_COUNTED(GetFileInformationByHandle, __VA_ARGS__)
#define GetFileInformationByHandleEx(...) KELVANE_COUNTED(GetFileInformationByHandleEx, __VA_ARGS__)
#define GetFinalPathNameByHandleW(...) KELVANE_COUNTED(GetFinalPathNameByHandleW, __VA_ARGS__)
#define GetFullPathNameW(...) KELVANE_COUNTED(GetFullPathNameW, __VA_ARGS__)
#define GetVolumeInformationByHandleW(...) KELVANE_COUNTED(GetVolumeInformationByHandleW, __VA_ARGS__)
#define MoveFileExW(...) KELVANE_COUNTED(MoveFileExW, __VA_ARGS__)
#define ReadFile(...) KELVANE_COUNTED(ReadFile, __VA_ARGS__)
#define RemoveDirectoryW(...) KELVANE_COUNTED(RemoveDirectoryW, __VA_ARGS__)
#define SetFileAttributesW(...) KELVANE_COUNTED(SetFileAttributesW, __VA_ARGS__)
#define SetFileInformationByHandle(...) KELVANE_COUNTED(SetFileInformationByHandle, __VA_ARGS__)
#define WriteFile(...) KELVANE_COUNTED(WriteFile, __VA_ARGS__)

#endif
