#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/file_streams_windows.h"
#include "platform/file_tree_windows.h"
#include "platform/reparse_windows.h"
#include "platform/temp_name.h"

namespace kelvane {

using windows_fs::final_path_of;
using windows_fs::Handle;
using windows_fs::last_error;
using windows_fs::os_error;
using windows_fs::share_all;

namespace {

// Refuses a replacement before anything is written where the target's
// attributes tell, with the system copy's answer: a folder or a read-only
// file is denied (5); the replacement by renaming would itself overwrite a
// read-only file. A missing target is no refusal. One query of the name
// and no open: a target that another program holds open without sharing
// is told apart when its replacement is refused (busy_answer).
Result<void> check_copy_target(const Path& target) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return {};
    return failure(os_error(code));
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return failure(os_error(ERROR_ACCESS_DENIED));
  return {};
}

// True when the target is busy: held open by another program without
// sharing, which the system copy answers with 32 and a rename over it
// with 5. One open for writing tells.
bool held_without_sharing(const Path& target) {
  Handle probe(CreateFileW(target.c_str(), GENERIC_WRITE | DELETE, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return !probe.valid() && GetLastError() == ERROR_SHARING_VIOLATION;
}

// A temporary's make failed because a file of that name stands there.
bool name_taken(const FsError& error) { return windows_fs::has_os_code(error, ERROR_FILE_EXISTS); }

// What stands at the target's name where an exclusive move found it taken:
// a file or a folder (or a link to one), which stay, or something
// replaceable (a link to a file).
enum class Occupant { file, folder, replaceable };

Occupant occupant_at(const Path& target) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(target.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return Occupant::file;
  FindClose(search);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Occupant::folder;
  // For a listing entry, dwReserved0 holds the reparse tag.
  return is_link_entry(found.dwFileAttributes, found.dwReserved0) ? Occupant::replaceable : Occupant::file;
}

// Gives a complete temporary the target's name by rename(replace), which
// returns ERROR_SUCCESS or the system's answer. Without replacing, the
// rename fails on any entry at the name, whatever its spelling there: the
// file systems of Windows match names without regard to case and give
// files short 8.3 names too, and an add must never replace a file that
// another spelling names. A refused rename is most likely a virus scanner
// or indexer looking at the fresh temporary for a moment; it is tried again
// a few times before it counts.
template <typename Rename>
Result<void> publish(Rename rename, const Path& to, CopyMode mode) {
  bool replace = mode == CopyMode::replace;
  for (DWORD attempt = 1;; ++attempt) {
    const DWORD code = rename(replace);
    if (code == ERROR_SUCCESS) return {};
    if (!replace && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
      // A link to a file holds no one's data and is replaced (the link
      // itself, never what it points to); a folder answers as the system
      // copy does onto one.
      const Occupant occupant = occupant_at(to);
      if (occupant == Occupant::replaceable) {
        replace = true;
        --attempt;
        continue;
      }
      return failure(os_error(occupant == Occupant::folder ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS));
    }
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) return failure(os_error(code));
    // A target held open by another program stays so: refused at once, as
    // the system copy refuses it.
    if (replace && held_without_sharing(to)) return failure(os_error(ERROR_SHARING_VIOLATION));
    if (attempt == 4) return failure(os_error(code));
    Sleep(25 * attempt);
  }
}

// The temporary of a system copy, known by its path alone (the system copy
// makes it and lets go of it): removed when the copy ends unless it took
// the target's name. The name is this copy's own, so what stands there is
// what the copy made.
class CopiedTemporary {
 public:
  CopiedTemporary() = default;
  CopiedTemporary(const CopiedTemporary&) = delete;
  CopiedTemporary& operator=(const CopiedTemporary&) = delete;
  ~CopiedTemporary() {
    if (state_ == State::none) return;
    if (state_ == State::perhaps && GetFileAttributesW(path_.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    (void)windows_fs::delete_any_file(path_);
  }

  // The name for the system copy to try, in the folder the chain reached.
  const Path& try_name(FileTree::State& s, PathView name) {
    path_ = s.entry_path(name);
    return path_;
  }
  const Path& path() const { return path_; }
  // The system copy made the temporary.
  void made() { state_ = State::made; }
  // The system copy failed otherwise than on a file standing at the name:
  // whatever stands there now, it made.
  void perhaps_made() { state_ = State::perhaps; }
  // The temporary took the target's name: it is not removed.
  void published() { state_ = State::none; }

 private:
  enum class State { none, perhaps, made };
  Path path_;
  State state_ = State::none;
};

DWORD rename_to(FileTree::State& s, HANDLE temp, const Path& to, bool replace);

// The copy by the system: the data, the attributes and the last-write time
// go to a temporary of a name no one else uses, by path, while the source
// is held; CopyFileW fails rather than write over a file that stands there,
// which is then left alone. The temporary then takes the target's name as
// a copy through handles gives it (rename_to), through a handle of its own.
Result<void> system_copy(FileTree::State& s, const Path& from, const Path& to, Handle in, CopyMode mode,
                         const std::function<Result<void>(HANDLE)>& stayed_still) {
  CopiedTemporary temp;
  auto copy = [&](const Path& name) -> Result<void> {
    if (CopyFileW(from.c_str(), temp.try_name(s, name).c_str(), TRUE)) return {};
    return failure(last_error());
  };
  if (Result<void> copied = make_under_fresh_name(copy, name_taken); !copied) {
    if (!name_taken(copied.error())) temp.perhaps_made();
    return copied;
  }
  temp.made();
  if (Result<void> still = stayed_still(in.get()); !still) return still;  // the temporary goes with temp
  // Let go before the rename, which may replace another name of this file.
  in.reset();
  Handle made(CreateFileW(temp.path().c_str(), DELETE | FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!made.valid()) return failure(last_error());
  return publish(
      [&](bool replace) {
        const DWORD code = rename_to(s, made.get(), to, replace);
        if (code == ERROR_SUCCESS) temp.published();
        return code;
      },
      to, mode);
}

// What the system copy gives that a copy through handles would have to
// give itself: the server's own copy on a share (the data never crosses
// the network), large transfers tuned by the system, and files whose form
// on the disk is more than their data (sparse, compressed, encrypted). For
// the rest, most files of a backup, the handles the copy holds anyway do
// the work in a third of the system's trips.
constexpr std::uint64_t system_copy_size = 16ULL << 20;
constexpr DWORD system_copy_attributes =
    FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED;
// The attributes a copy carries over, as the system copy does.
constexpr DWORD carried_attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A temporary made by this copy, removed through its own handle unless it
// took its name: nothing else can be removed in its place.
class Temporary {
 public:
  explicit Temporary(HANDLE handle) : handle_(handle) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (!handle_.valid() || published_) return;
    // A read-only file refuses to be removed; the attribute it was given
    // is taken back first.
    if (read_only_) {
      FILE_BASIC_INFO writable{};
      writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      (void)SetFileInformationByHandle(handle_.get(), FileBasicInfo, &writable, sizeof writable);
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    (void)SetFileInformationByHandle(handle_.get(), FileDispositionInfo, &disposition, sizeof disposition);
  }

  HANDLE get() const { return handle_.get(); }
  void made_read_only() { read_only_ = true; }
  // The temporary took the target's name: it is not removed.
  void published() { published_ = true; }

 private:
  Handle handle_;
  bool read_only_ = false;
  bool published_ = false;
};

// Writes the source's first size bytes (fewer if it has shrunk since) to
// the temporary.
Result<void> copy_data(HANDLE from, HANDLE to, std::uint64_t size, std::vector<char>& buffer) {
  constexpr std::size_t chunk = 1 << 20;
  constexpr std::size_t small = 64 * 1024;
  if (size == 0) return {};
  // Small files need no more than a small buffer; the first larger one
  // grows it to a whole chunk, kept for the rest of the job.
  if (buffer.size() < size && buffer.size() < chunk) buffer.resize(size <= small ? small : chunk);
  for (std::uint64_t left = size; left > 0;) {
    const DWORD want = static_cast<DWORD>(left < buffer.size() ? left : buffer.size());
    DWORD got = 0;
    if (!ReadFile(from, buffer.data(), want, &got, nullptr)) return failure(last_error());
    if (got == 0) break;
    for (DWORD written = 0; written < got;) {
      DWORD step = 0;
      if (!WriteFile(to, buffer.data() + written, got - written, &step, nullptr)) return failure(last_error());
      written += step;
    }
    left -= got;
  }
  return {};
}

// The source's named data streams (a download's mark of the web, say) go to
// the temporary as the system copy takes them along: listed by one query
// of the source's handle, each read and made through its file's handle,
// never by path. A target whose file system keeps no streams takes the
// data without them.
Result<void> copy_streams(HANDLE from, HANDLE to, std::vector<char>& buffer) {
  Result<std::vector<windows_fs::NamedStream>> streams = windows_fs::list_named_streams(from);
  if (!streams) return failure(streams.error());
  for (const windows_fs::NamedStream& stream : streams.value()) {
    Result<Handle> in = windows_fs::open_stream(from, stream.name, false);
    if (!in) return failure(in.error());
    Result<Handle> out = windows_fs::open_stream(to, stream.name, true);
    if (!out) {
      if (out.error().kind == ErrorKind::Unsupported) return {};
      return failure(out.error());
    }
    if (Result<void> copied = copy_data(in.value().get(), out.value().get(), stream.size, buffer); !copied) return copied;
  }
  return {};
}

// FileRenameInfoEx and its flags, which MinGW's headers may lack.
constexpr int rename_info_ex_class = 22;
constexpr DWORD rename_flag_replace_if_exists = 0x1;
constexpr DWORD rename_flag_posix_semantics = 0x2;

// Gives the temporary the target's name, through the temporary's own
// handle; replace says whether a file there may be replaced. The name is
// the target's whole path (the system turns it into its own form, as for
// any path), which leads through the folders the tree holds. With
// posix_flags, the rename of the extended class with those flags (the
// union of ReplaceIfExists and Flags lies at the record's start).
// ERROR_SUCCESS or the system's answer.
DWORD rename_by_handle(HANDLE temp, const Path& to, bool replace, DWORD posix_flags = 0) {
  const std::size_t bytes = to.size() * sizeof(wchar_t);
  // Room for the name's closing NUL too, which the conversion reads up to.
  std::vector<std::uint64_t> room((sizeof(FILE_RENAME_INFO) + bytes + sizeof(std::uint64_t) - 1) /
                                      sizeof(std::uint64_t) +
                                  1);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(room.data());
  if (posix_flags != 0)
    std::memcpy(info, &posix_flags, sizeof posix_flags);
  else
    info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, to.c_str(), bytes + sizeof(wchar_t));
  const auto info_class = posix_flags != 0 ? static_cast<FILE_INFO_BY_HANDLE_CLASS>(rename_info_ex_class) : FileRenameInfo;
  if (SetFileInformationByHandle(temp, info_class, info, static_cast<DWORD>(room.size() * sizeof(std::uint64_t))))
    return ERROR_SUCCESS;
  return GetLastError();
}

// A replacement of a file that others hold open, sharing delete (a viewer,
// an indexer): a plain rename over it is refused (5). With POSIX semantics
// (Windows 10 1709 and later, on NTFS) the name goes over at once and the
// holders keep reading the old data. Where the system has no such rename,
// the old file is renamed aside to a temporary's name first, the new one
// takes the name, and the old one is deleted (or, while it is still held,
// left for a later run's clearing of temporaries); should the new one's
// rename fail, the old one takes its name back. The name is without a file
// only between the two renames, and never without the data: the source
// still has it.
DWORD rename_to(FileTree::State& s, HANDLE temp, const Path& to, bool replace) {
  if (replace && !s.no_posix_rename) {
    const DWORD code = rename_by_handle(temp, to, true, rename_flag_replace_if_exists | rename_flag_posix_semantics);
    if (code == ERROR_SUCCESS) return code;
    if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED && code != ERROR_INVALID_FUNCTION &&
        code != ERROR_CALL_NOT_IMPLEMENTED)
      return code;
    s.no_posix_rename = true;
  }
  const DWORD code = rename_by_handle(temp, to, replace);
  if (code != ERROR_ACCESS_DENIED || !replace) return code;
  // The old file by a handle of its own, so that what goes aside is that
  // very file: a plain file that is not read-only, never a folder or a link.
  Handle old(CreateFileW(to.c_str(), DELETE | FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  FILE_BASIC_INFO basic;
  if (!old.valid() || !GetFileInformationByHandleEx(old.get(), FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) != 0)
    return code;
  const Path aside = s.entry_path(next_temp_name());
  if (rename_by_handle(old.get(), aside, false) != ERROR_SUCCESS) return code;
  if (const DWORD in = rename_by_handle(temp, to, false); in != ERROR_SUCCESS) {
    (void)rename_by_handle(old.get(), to, false);
    return in;
  }
  // Deleted once its holders let go; until then a temporary's name that a
  // later run clears.
  FILE_DISPOSITION_INFO disposition{TRUE};
  (void)SetFileInformationByHandle(old.get(), FileDispositionInfo, &disposition, sizeof disposition);
  return ERROR_SUCCESS;
}

// Opens a source's file for reading, not followed if it is a link, and
// holds it without FILE_SHARE_DELETE while it is read, so that the name
// cannot be given to another file meanwhile. Without backup semantics a
// folder does not open (5, as the system copy answers).
Handle open_for_reading(const Path& path) {
  return Handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// A source's file is reached through the tree's chain of held folders, or
// else by its whole path from the root, kept only where the system's final
// path for the open file is that very path: then no folder on the way was a
// link when it was opened, and what the handle reads stays that file. That
// costs one query of the handle per copy, where the chain costs an open and
// a close of each folder on the way that it does not hold yet, once. The
// whole path serves as many copies from one folder as the chain lacks
// folders less one, and at least one: copies spread over a tree, an update
// here and there, go by their whole paths; the chain takes over in a folder
// of many copies (an initial copy), and the copies after it cost nothing
// more. A tree that keeps a folder out goes by the chain, which checks each
// folder's identity.
bool by_whole_path(FileTree::State& s, PathView folder_part) {
  if (s.kept_out || !s.root_dir() || s.root_final_path.empty()) return false;
  const std::size_t lacking = s.chain_lacks(folder_part);
  if (lacking == 0) return false;
  if (folder_part != PathView(s.unchained_folder)) {
    s.unchained_folder.assign(folder_part);
    s.unchained_copies = 0;
  }
  return s.unchained_copies++ < std::max<std::size_t>(lacking, 2) - 1;
}

// The source's file at relative, by its whole path where that is sure
// (by_whole_path), else through the chain, which answers as it always does.
Result<Handle> open_source(FileTree::State& s, PathView relative, PathView folder_part, PathView name,
                           bool whole_path) {
  if (whole_path) {
    Path whole = s.root_final_path;
    whole += L'\\';
    whole.append(relative);
    Handle in = open_for_reading(whole);
    if (in.valid() && final_path_of(in.get()) == whole) return in;
    if (Result<void> folder = s.folder(folder_part); !folder) return failure(folder.error());
  }
  Handle in = open_for_reading(s.entry_path(name));
  if (!in.valid()) return failure(last_error());
  return in;
}

// The target's path for the copy of the entry name in the folder
// folder_part, the folder reached and held. A replacement its attributes
// refuse is refused here, before the source is even opened.
Result<Path> reach_target(FileTree::State& s, PathView folder_part, PathView name, CopyMode mode) {
  if (Result<void> folder = s.folder(folder_part); !folder) return failure(folder.error());
  Path to = s.entry_path(name);
  if (mode == CopyMode::replace) {
    if (Result<void> refused = check_copy_target(to); !refused) return failure(refused.error());
  }
  return to;
}

// A source's file held open for the copy, with what the copy takes of it.
struct SourceFile {
  Handle handle;
  FILE_BASIC_INFO info;  // attributes and times
  std::uint64_t size;
};

// What the copy takes of the open source: attributes, times and size, by
// the two plain queries (the one call that gives them all,
// GetFileInformationByHandle, asks the volume for its serial number too,
// which costs more than both). A folder or a link is refused.
Result<SourceFile> read_source(Handle in) {
  SourceFile file{std::move(in), {}, 0};
  if (!GetFileInformationByHandleEx(file.handle.get(), FileBasicInfo, &file.info, sizeof file.info))
    return failure(last_error());
  if (file.info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return failure(os_error(ERROR_ACCESS_DENIED));
  if (file.info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(file.handle.get(), FileAttributeTagInfo, &tag, sizeof tag))
      return failure(last_error());
    if (is_link_entry(tag.FileAttributes, tag.ReparseTag)) return failure(source_not_regular_error());
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.handle.get(), &size)) return failure(last_error());
  file.size = static_cast<std::uint64_t>(size.QuadPart);
  return file;
}

// A source written while it was read gives a copy of neither version, and
// one whose time was put back would look current for ever: the copy is
// published only if the source stayed still, as its change time, which no
// one can set, tells with its size and last write time.
Result<void> stayed_still(HANDLE held, const SourceFile& file) {
  FILE_BASIC_INFO now;
  LARGE_INTEGER now_size;
  if (!GetFileInformationByHandleEx(held, FileBasicInfo, &now, sizeof now) || !GetFileSizeEx(held, &now_size))
    return failure(last_error());
  if (static_cast<std::uint64_t>(now_size.QuadPart) != file.size ||
      now.LastWriteTime.QuadPart != file.info.LastWriteTime.QuadPart ||
      now.ChangeTime.QuadPart != file.info.ChangeTime.QuadPart)
    return failure(source_changed_error());
  return {};
}

bool wants_system_copy(const SourceFile& file, FileTree::State& s, FileTree::State& from) {
  return file.size >= system_copy_size || (file.info.FileAttributes & system_copy_attributes) != 0 ||
         s.on_remote_volume() || from.on_remote_volume();
}

// The copy through the handles: the temporary is made with a name no one
// else uses and opened for this copy alone, so it fails rather than open a
// file that stands there, which is then left alone, and no one else can
// write to it or remove it. Made with the source's attributes (a handle
// that made a file may write it, read-only or not), so that only the time
// is left to set; then it takes the target's name.
Result<void> copy_by_handles(FileTree::State& s, SourceFile in, const Path& to, CopyMode mode) {
  DWORD attributes = in.info.FileAttributes & carried_attributes;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  auto create = [&](const Path& temp_name) -> Result<HANDLE> {
    HANDLE made = CreateFileW(s.entry_path(temp_name).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              attributes | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (made == INVALID_HANDLE_VALUE) return failure(last_error());
    return made;
  };
  Result<HANDLE> made = make_under_fresh_name(create, name_taken);
  if (!made) return failure(made.error());
  Temporary temp(made.value());
  if (attributes & FILE_ATTRIBUTE_READONLY) temp.made_read_only();
  if (Result<void> copied = copy_data(in.handle.get(), temp.get(), in.size, s.copy_buffer); !copied) return copied;
  if (Result<void> streams = copy_streams(in.handle.get(), temp.get(), s.copy_buffer); !streams) return streams;
  if (Result<void> still = stayed_still(in.handle.get(), in); !still) return still;
  // Let go before the rename, which may replace another name of this file.
  in.handle.reset();

  // Zeros leave the other times and the attributes as they are.
  FILE_BASIC_INFO basic{};
  basic.LastWriteTime = in.info.LastWriteTime;
  if (!SetFileInformationByHandle(temp.get(), FileBasicInfo, &basic, sizeof basic)) return failure(last_error());

  Result<void> published = publish(
      [&](bool replace) {
        DWORD code = rename_to(s, temp.get(), to, replace);
        if (code == ERROR_SUCCESS) temp.published();
        return code;
      },
      to, mode);
  return published;
}

}  // namespace

Result<void> FileTree::readable(PathView relative) {
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  State& s = *state_;
  if (Result<void> folder = s.folder(folder_part); !folder) return failure(folder.error());
  Handle in = open_for_reading(s.entry_path(name));
  if (!in.valid()) return failure(last_error());
  return {};
}

Result<void> FileTree::copy_in(FileTree& source, PathView relative, CopyMode mode) {
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  // A path ending in a separator names a folder.
  if (name.empty() || (!relative.empty() && is_path_separator(relative.back())))
    return failure(os_error(ERROR_ACCESS_DENIED));

  State& from = *source.state_;
  State& s = *state_;
  // Where either tree lies on a share every copy is the system's, which
  // reads by path through the chain: no whole-path open is tried first.
  const bool whole_path = !s.on_remote_volume() && !from.on_remote_volume() && by_whole_path(from, folder_part);
  if (!whole_path) {
    if (Result<void> folder = from.folder(folder_part); !folder) return failure(folder.error());
  }
  Result<Path> to = reach_target(s, folder_part, name, mode);
  if (!to) return failure(to.error());
  Result<Handle> opened = open_source(from, relative, folder_part, name, whole_path);
  if (!opened) return failure(opened.error());
  Result<SourceFile> in = read_source(std::move(opened).value());
  if (!in) return failure(in.error());
  if (wants_system_copy(in.value(), s, from)) {
    // The system copy reads by path: the folders on the way are held so that
    // the path keeps leading to the file the handle holds.
    if (Result<void> folder = from.folder(folder_part); !folder) return failure(folder.error());
    const SourceFile& file = in.value();
    Result<void> copied =
        system_copy(s, from.entry_path(name), to.value(), std::move(in.value().handle), mode,
                    [&file](HANDLE held) { return stayed_still(held, file); });
    if (copied) s.changed_folder(relative);
    return copied;
  }
  Result<void> copied = copy_by_handles(s, std::move(in).value(), to.value(), mode);
  if (copied) s.changed_folder(relative);
  return copied;
}

}  // namespace kelvane
