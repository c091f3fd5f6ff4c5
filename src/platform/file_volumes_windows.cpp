#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

#include "platform/file_tree_windows.h"
#include "platform/long_path_windows.h"

namespace kelvane {

using windows_fs::same_ignoring_case;

namespace {

bool is_unc(PathView base) { return base.size() >= 8 && same_ignoring_case(base.substr(0, 8), L"\\\\?\\UNC\\"); }

// The drive letter an extended path starts with, upper case, or 0.
wchar_t drive_letter(PathView base) {
  if (base.size() < 6 || base.substr(0, 4) != L"\\\\?\\" || base[5] != L':') return L'\0';
  const wchar_t letter = base[4];
  return letter >= L'a' && letter <= L'z' ? static_cast<wchar_t>(letter - L'a' + L'A') : letter;
}

// A share reached through a drive letter mapped to it. Asked once a run
// for each letter: both trees are on one drive as often as not, and each
// answer costs the system a question to its mount manager (under Wine a
// round trip to another process, some twenty server requests).
bool is_remote_drive(wchar_t letter) {
  if (letter < L'A' || letter > L'Z') return false;
  // 0 not asked yet, 1 local, 2 a share; threads that ask at once get the
  // same answer.
  static std::array<std::atomic<unsigned char>, 26> known{};
  std::atomic<unsigned char>& answer = known[static_cast<std::size_t>(letter - L'A')];
  if (const unsigned char seen = answer.load(std::memory_order_relaxed)) return seen == 2;
  const wchar_t drive[] = {letter, L':', L'\\', L'\0'};
  const bool remote = GetDriveTypeW(drive) == DRIVE_REMOTE;
  answer.store(remote ? 2 : 1, std::memory_order_relaxed);
  return remote;
}

}  // namespace

// The root's path as given names a share that its final path may not (Wine
// gives a share's folder its Linux drive's path), so both are asked; a
// drive letter that both start with, once.
bool FileTree::State::on_remote_volume() {
  if (remote) return *remote;
  if (!root_dir()) return false;  // asked again once the root is there
  const Path given = extended_path(root);
  const wchar_t given_drive = drive_letter(given);
  const wchar_t final_drive = drive_letter(base);
  remote = is_unc(given) || is_unc(base) || is_remote_drive(given_drive) ||
           (final_drive != given_drive && is_remote_drive(final_drive));
  return *remote;
}

bool FileTree::on_remote_volume() { return state_->on_remote_volume(); }

// ---------------------------------------------------------------------------

TimeGrain FileTree::time_grain() {
  State& s = *state_;
  if (s.grain) return *s.grain;
  Result<HANDLE> root = s.root_dir();
  if (!root) return TimeGrain::exact;  // nothing there to compare yet; asked again later
  if (!s.root_sampled) {
    s.root_sampled = true;
    // The serial number is not asked for: Wine fails the whole call when it
    // cannot read it from the device.
    wchar_t name[MAX_PATH + 1];
    if (GetVolumeInformationByHandleW(root.value(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1))
      s.grain = grain_of_named_volume(path_display(PathView(name)), s.on_remote_volume());
    if (s.grain) return *s.grain;
    // From now on copies on other threads tell what they see (changed_folder).
    s.changes_wanted->store(true);
    // A folder's last write time is stamped by its volume whenever an
    // entry in it comes, goes or is renamed, but tools set it too: only its
    // change time counts, where the volume keeps it apart.
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(root.value(), FileBasicInfo, &basic, sizeof basic)) {
      auto time = [](LARGE_INTEGER ticks) { return time_of_ticks(ticks.QuadPart); };
      s.gauge.file_times(time(basic.LastWriteTime), time(basic.LastAccessTime), time(basic.ChangeTime));
      s.gauge.held(time(basic.CreationTime));
    }
  }
  // The folders this run changed show the volume's stamps of those
  // changes, read now that they are wanted: once each, as they are now.
  for (const Path& folder : s.changed_folders) {
    FILE_BASIC_INFO basic;
    if (!s.folder(folder) ||
        !GetFileInformationByHandleEx(s.chain_folder(s.chain_depth()), FileBasicInfo, &basic, sizeof basic))
      continue;  // gone since
    s.gauge.stamped(time_of_ticks(basic.LastWriteTime.QuadPart));
    s.gauge.stamped(time_of_ticks(basic.ChangeTime.QuadPart));
  }
  s.changed_folders.clear();
  return s.gauge.grain();
}

void FileTree::State::changed_folder(PathView relative) {
  // Only once the volume is known to be judged by its times: a job that
  // compares no times asks nothing more.
  if (is_view ? !changes_wanted->load() : (!root_sampled || grain)) return;
  if (is_view) {
    changed.paths.emplace_back(relative);
    return;
  }
  changed_folders.emplace(parent_path(relative));
}

bool FileTree::grain_judged(PathView) { return state_->grain.has_value(); }

FileTree::ChangedFolders FileTree::take_changed_folders() { return std::exchange(state_->changed, ChangedFolders{}); }

void FileTree::add_changed_folders(const ChangedFolders& changed) {
  for (const Path& relative : changed.paths) state_->changed_folder(relative);
}

// The walk does not enter a volume mounted below the root (its folder is a
// reparse point it passes over), so every entry is on the root's volume.
TimeGrain FileTree::time_grain_at(PathView) { return time_grain(); }

// Nor does it meet another place's files below the root that way.
std::optional<Path> FileTree::shown_through(PathView, const Path&) { return std::nullopt; }

// Windows itself refuses those characters, whatever the volume.
bool refuses_windows_names(const Path&) { return true; }

}  // namespace kelvane
