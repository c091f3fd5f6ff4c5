// The few calls of ntdll that KERNEL32 has no form of, taken from the ntdll
// every process has loaded, so that the program imports nothing more.
// Included by the *_windows.cpp files only.
#pragma once

#include <windows.h>
#include <winternl.h>

namespace kelvane::windows_fs {

struct NtCalls {
  // Opens a stream relative to its file's handle.
  NTSTATUS(NTAPI* create_file)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG,
                               ULONG, ULONG, PVOID, ULONG) = nullptr;
  // Asks a handle for what the Win32 calls ask only with more (its file's
  // number without its volume's).
  NTSTATUS(NTAPI* query_information_file)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS) = nullptr;
  ULONG(NTAPI* status_to_error)(NTSTATUS) = nullptr;
};

// Looked up once; a call not found stays null.
const NtCalls& nt_calls();

}  // namespace kelvane::windows_fs
