#include <utility>

#include "platform/file_tree_windows.h"
#include "platform/long_path_windows.h"
#include "platform/reparse_windows.h"

namespace kelvane {

using windows_fs::final_path_of;
using windows_fs::folder_access;
using windows_fs::Handle;
using windows_fs::id_of;
using windows_fs::last_error;
using windows_fs::os_error;
using windows_fs::same_ignoring_case;
using windows_fs::share_no_delete;
using windows_fs::volume_root_length;

namespace {

// The extended path without separators at its end; the volume's own root
// keeps none either ("\\?\H:"), and is opened with one (root_open_path).
Path without_trailing_separators(Path path) {
  while (path.size() > 4 && is_path_separator(path.back())) path.pop_back();
  return path;
}

}  // namespace

namespace windows_fs {

std::size_t volume_root_length(PathView path) {
  std::size_t pos;
  int components;
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    pos = 8;
    components = 2;
  } else if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) {
    pos = 4;
    components = 1;
  } else {
    return 0;
  }
  for (int i = 0; i < components; ++i) {
    std::size_t end = path.find(L'\\', pos);
    if (end == PathView::npos) return path.size();
    pos = end + 1;
  }
  return pos;
}

Path final_path_of(HANDLE handle) {
  Path path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return Path();
    if (length < path.size()) {
      path.resize(length);
      return without_trailing_separators(std::move(path));
    }
    path.assign(length + 1, L'\0');
  }
  return Path();
}

namespace {

// The entry at path held as a folder, not followed if it is a link, before
// anything is asked about it.
Result<Handle> hold_entry(const Path& path) {
  Handle folder(CreateFileW(path.c_str(), folder_access, share_no_delete, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) {
    DWORD code = GetLastError();
    return failure(os_error(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code));
  }
  return folder;
}

}  // namespace

Result<Handle> open_folder_level(const Path& path) {
  Result<Handle> held = hold_entry(path);
  if (!held) return held;
  Handle folder = std::move(held).value();
  // Held without FILE_SHARE_DELETE, the name now stays this entry's, so
  // what its path shows is what the handle holds. The path is asked first
  // because Wine shows a Linux link to a folder as a reparse point (tag 0)
  // by path only, and as a plain folder through a handle.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failure(last_error());
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Cloud placeholders and the like are reparse points too, but plain
    // folders all the same; only the tag tells a link.
    FILE_ATTRIBUTE_TAG_INFO tag_info{};
    if (!GetFileInformationByHandleEx(folder.get(), FileAttributeTagInfo, &tag_info, sizeof tag_info))
      return failure(last_error());
    if (is_link_entry(attributes, tag_info.ReparseTag) || is_link_entry(tag_info.FileAttributes, tag_info.ReparseTag))
      return failure(link_on_the_way());
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failure(os_error(ERROR_PATH_NOT_FOUND));
  return folder;
}

Result<Handle> open_listed_folder(const Path& path) {
  Result<Handle> held = hold_entry(path);
  if (!held) return held;
  Handle folder = std::move(held).value();
  FILE_ATTRIBUTE_TAG_INFO tag_info{};
  if (!GetFileInformationByHandleEx(folder.get(), FileAttributeTagInfo, &tag_info, sizeof tag_info))
    return failure(last_error());
  if (is_link_entry(tag_info.FileAttributes, tag_info.ReparseTag)) return failure(link_on_the_way());
  if ((tag_info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failure(os_error(ERROR_PATH_NOT_FOUND));
  return folder;
}

}  // namespace windows_fs

// ---------------------------------------------------------------------------

Path FileTree::State::root_open_path() const {
  // A volume's root opens with its separator: "\\?\H:" alone names the
  // volume itself, not its top folder.
  if (volume_root_length(base) == base.size()) return base + L'\\';
  return base;
}

Result<HANDLE> FileTree::State::root_dir() {
  if (root_handle.valid()) return root_handle.get();
  if (!base_made) {
    base = without_trailing_separators(extended_path(root));
    base_made = true;
    path = base;
  }
  if (base.empty()) return failure(os_error(ERROR_PATH_NOT_FOUND));
  Handle opened(CreateFileW(root_open_path().c_str(), folder_access, share_no_delete, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened.valid()) {
    // For a missing root the system's listing answers "path not found", as
    // it does for every folder below.
    DWORD code = GetLastError();
    return failure(os_error(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code));
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(opened.get(), &info)) return failure(last_error());
  // A file as the root (the run's own files are asked about so) is not
  // held: nothing is done below it.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failure(os_error(ERROR_DIRECTORY));
  root_id = id_of(info);
  root_handle = std::move(opened);
  // Where the root's path leads through a link (or a substituted drive, a
  // mapped share, a short name), the paths below it start from the folder
  // it was found to be, so that a link changed later cannot make them lead
  // elsewhere. The root's own folders above it cannot be renamed while it
  // is open.
  root_final_path = final_path_of(root_handle.get());
  if (!root_final_path.empty() && !same_ignoring_case(root_final_path, base)) {
    base = root_final_path;
    path = base;
  }
  return root_handle.get();
}

std::unique_ptr<FileTree> FileTree::second_view() {
  auto view = std::make_unique<State>(state_->root);
  if (Result<HANDLE> root = state_->root_dir(); root) {
    // The same open folder, whatever its path names by now.
    HANDLE copy = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), root.value(), GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
      view->root_handle = Handle(copy);
      view->base = state_->base;
      view->base_made = true;
      view->path = state_->base;
      view->root_id = state_->root_id;
      view->root_final_path = state_->root_final_path;
      view->remote = state_->remote;
    }
  }
  view->kept_out = state_->kept_out;
  view->is_view = true;
  view->changes_wanted = state_->changes_wanted;
  return std::unique_ptr<FileTree>(new FileTree(std::move(view)));
}

Result<void> FileTree::State::folder(PathView relative_folder) {
  if (!split_components(relative_folder, components)) return failure(parent_component_error());
  Result<HANDLE> at = root_dir();
  if (!at) return failure(at.error());
  const std::size_t shared = keep_shared_chain();
  for (std::size_t depth = shared; depth < components.size(); ++depth) {
    if (Result<void> opened = descend(components[depth]); !opened) return opened;
  }
  return {};
}

std::size_t FileTree::State::chain_lacks(PathView relative_folder) {
  if (!split_components(relative_folder, components)) return 0;  // refused on the way, by the chain
  auto name_at = [this](std::size_t depth) -> const Path& { return chain[depth - 1].name; };
  return components.size() - shared_chain_depth(chain.size(), components, name_at);
}

std::size_t FileTree::State::keep_shared_chain() {
  auto name_at = [this](std::size_t depth) -> const Path& { return chain[depth - 1].name; };
  const std::size_t shared = shared_chain_depth(chain.size(), components, name_at);
  drop_chain(shared);
  return shared;
}

Result<void> FileTree::State::descend(PathView name) {
  const std::size_t parent_end = path.size();
  path += L'\\';
  path.append(name);
  Result<Handle> opened = windows_fs::open_folder_level(path);
  if (opened && kept_out) {
    Result<bool> left_out = windows_fs::is_file(opened.value().get(), *kept_out);
    if (!left_out)
      opened = failure(left_out.error());
    else if (left_out.value())
      opened = failure(kept_out_error());
  }
  if (!opened) {
    path.resize(parent_end);
    return failure(opened.error());
  }
  chain.push_back(Level{Path(name), std::move(opened).value(), path.size()});
  return {};
}

void FileTree::State::drop_chain(std::size_t depth) {
  if (chain.size() <= depth) return;
  chain.resize(depth);
  path.resize(depth == 0 ? base.size() : chain.back().path_end);
}

Result<const Path*> FileTree::State::entry(PathView relative, const FsError& no_name) {
  PathView folder_part, name;
  split_leaf(relative, folder_part, name);
  if (name.empty()) return failure(no_name);
  if (Result<void> reached = folder(folder_part); !reached) return failure(reached.error());
  return &entry_path(name);
}

const Path& FileTree::State::entry_path(PathView name) {
  scratch.assign(path);
  scratch += L'\\';
  scratch.append(name);
  return scratch;
}

}  // namespace kelvane
