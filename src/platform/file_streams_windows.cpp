#include "platform/file_streams_windows.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/ntdll_windows.h"

namespace kelvane::windows_fs {

namespace {

// The answers of a file system that keeps no streams: to the query of a
// handle's streams, and to the making of one.
bool keeps_no_streams(DWORD code) {
  return code == ERROR_INVALID_FUNCTION || code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_NAME || code == ERROR_CALL_NOT_IMPLEMENTED;
}

constexpr ULONG create_new_disposition = 2;  // FILE_CREATE
constexpr ULONG open_disposition = 1;        // FILE_OPEN
constexpr ULONG synchronous_file = 0x20 | 0x40;  // FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE

}  // namespace

std::vector<NamedStream> named_data_streams(const void* listing, std::size_t bytes) {
  std::vector<NamedStream> names;
  const auto* at = static_cast<const unsigned char*>(listing);
  const PathView suffix = L":$DATA";
  for (std::size_t offset = 0; offset + sizeof(FILE_STREAM_INFO) <= bytes;) {
    FILE_STREAM_INFO entry;
    std::memcpy(&entry, at + offset, sizeof entry);
    const std::size_t name_at = offset + offsetof(FILE_STREAM_INFO, StreamName);
    if (name_at + entry.StreamNameLength > bytes) break;
    Path name(entry.StreamNameLength / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), at + name_at, name.size() * sizeof(wchar_t));
    // ":NAME:$DATA"; the file's own data is the stream without a name.
    const bool data = name.size() > suffix.size() && PathView(name).substr(name.size() - suffix.size()) == suffix;
    if (data && name.size() > suffix.size() + 1 && name[0] == L':')
      names.push_back(NamedStream{std::move(name), static_cast<std::uint64_t>(entry.StreamSize.QuadPart)});
    if (entry.NextEntryOffset == 0) break;
    offset += entry.NextEntryOffset;
  }
  return names;
}

Result<std::vector<NamedStream>> list_named_streams(HANDLE file) {
  // Room for a file's own data and a few streams beside it; a listing that
  // does not fit is asked for again with room for all of it.
  std::vector<std::uint64_t> room(128);
  for (;;) {
    const DWORD bytes = static_cast<DWORD>(room.size() * sizeof(std::uint64_t));
    if (GetFileInformationByHandleEx(file, FileStreamInfo, room.data(), bytes)) return named_data_streams(room.data(), bytes);
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) return std::vector<NamedStream>{};  // no stream at all, not even the data's (a folder)
    if (keeps_no_streams(code)) return std::vector<NamedStream>{};
    if (code != ERROR_MORE_DATA || room.size() >= (std::size_t{1} << 20)) return failure(os_error(code));
    room.resize(room.size() * 4);
  }
}

Result<Handle> open_stream(HANDLE file, PathView stream, bool make) {
  const NtCalls& nt = nt_calls();
  if (!nt.create_file || !nt.status_to_error) return failure(FsError::bare(ErrorKind::Unsupported));
  UNICODE_STRING name;
  name.Buffer = const_cast<wchar_t*>(stream.data());
  name.Length = static_cast<USHORT>(stream.size() * sizeof(wchar_t));
  name.MaximumLength = name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, file, nullptr);
  IO_STATUS_BLOCK status;
  HANDLE opened = INVALID_HANDLE_VALUE;
  const ACCESS_MASK access = (make ? GENERIC_WRITE : GENERIC_READ) | SYNCHRONIZE;
  const NTSTATUS result = nt.create_file(&opened, access, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
                                    make ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    make ? create_new_disposition : open_disposition, synchronous_file, nullptr, 0);
  if (result < 0) {
    const DWORD code = nt.status_to_error(result);
    if (make && keeps_no_streams(code)) return failure(FsError::bare(ErrorKind::Unsupported));
    return failure(os_error(code));
  }
  return Handle(opened);
}

}  // namespace kelvane::windows_fs
