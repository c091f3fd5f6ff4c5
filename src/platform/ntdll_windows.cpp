/*
 * Looks up three ntdll functions by name on the first call of nt_calls and shares the table from
 * then on; callers must test a pointer before using it.
 */
#include "platform/ntdll_windows.h"

namespace kelvane::windows_fs {

namespace {

template <typename Call>
void take(HMODULE ntdll, const char* name, Call& call) {
  call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

}  // namespace

const NtCalls& nt_calls() {
  static const NtCalls calls = [] {
    NtCalls found;
    // This handle adds no reference to the library, so nothing is released.
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
      take(ntdll, "NtCreateFile", found.create_file);
      take(ntdll, "NtQueryInformationFile", found.query_information_file);
      take(ntdll, "RtlNtStatusToDosError", found.status_to_error);
    }
    return found;
  }();
  return calls;
}

}  // namespace kelvane::windows_fs
