/*
 * Puts a target's old copies into one run folder below the versions folder, can undo that, and
 * removes run folders past a given age. The first set_aside settles the run folder's name in run_,
 * and the keeper's later paths are built from it, so take_back has to follow a set_aside that
 * succeeded. kept_ follows both and decides whether write_kept says anything. prune judges age by
 * folder names alone, reading each run's start back from its name and comparing it with this job's
 * start; file times play no part.
 */
#include "sync/versions.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "filter/path_filter.h"

namespace kelvane {

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(int year, int month, int day) {
  // Years are counted from March, so that a leap day falls at the end of its year. 1970-01-01
  // gives y 1969, era 4, year_of_era 369, day_of_year 306 and day_of_era 135080; 4 * 146097 +
  // 135080 - 719468 is 0.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Division truncates towards zero, so a negative y is shifted first to round down: January of
  // year 0 has y -1 and belongs to era -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

std::int64_t seconds_of(const LocalDateTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// Reads count digits at text[at]; -1 where one is no digit.
int digits_at(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    // No bounds check here: the caller makes sure that at + count stays within text.
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::string files_text(std::uint32_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

class AcceptEvery final : public PathFilter {
 public:
  bool accepts(PathView) const override { return true; }
};

}  // namespace

std::string run_folder_name(const LocalDateTime& start, unsigned sequence) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d-%02d-%02d", start.year, start.month, start.day, start.hour,
                start.minute, start.second);
  if (sequence <= 1) return text;
  std::string name = text;
  name += '_';
  name += std::to_string(sequence);
  return name;
}

std::optional<LocalDateTime> run_folder_time(std::string_view name) {
  // 2027-01-03_23-17-38, then nothing or "_" and a number.
  constexpr std::size_t length = 19;
  if (name.size() < length) return std::nullopt;
  for (std::size_t at : {4u, 7u, 13u, 16u})
    if (name[at] != '-') return std::nullopt;
  if (name[10] != '_') return std::nullopt;
  LocalDateTime t{digits_at(name, 0, 4), digits_at(name, 5, 2),  digits_at(name, 8, 2),
                  digits_at(name, 11, 2), digits_at(name, 14, 2), digits_at(name, 17, 2)};
  // A field with a non-digit came back as -1 and fails its lower bound here. Second 60 passes, as
  // a leap second.
  if (t.year < 0 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 || t.hour > 23 ||
      t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60)
    return std::nullopt;
  if (name.size() > length) {
    // At most nine digits may follow the "_", so the value fits an int.
    if (name[length] != '_' || name.size() == length + 1 || name.size() > length + 10) return std::nullopt;
    if (digits_at(name, length + 1, name.size() - length - 1) < 0) return std::nullopt;
  }
  return t;
}

std::int64_t seconds_between(const LocalDateTime& earlier, const LocalDateTime& later) {
  return seconds_of(later) - seconds_of(earlier);
}

bool lies_in_versions_folder(PathView relative) {
  std::vector<PathView> components;
  if (!split_components(relative, components) || components.empty()) return false;
  return fold_name(components.front()) == fold_name(path_from_utf8(versions_folder_name));
}

// Holds references to ops and both roots, which must outlive the keeper; only start is copied.
VersionKeeper::VersionKeeper(FileOps& ops, const Path& source_root, const Path& target_root,
                             const LocalDateTime& start)
    : ops_(ops), source_root_(source_root), target_root_(target_root), start_(start) {}

Path VersionKeeper::aside_path(PathView relative) const {
  return join_path(join_path(path_from_utf8(versions_folder_name), path_from_utf8(run_)), relative);
}

Result<SetAside> VersionKeeper::set_aside(PathView relative, bool keep) {
  if (run_.empty()) {
    // A run folder of this second may be an earlier job's or run's; each
    // run of a job keeps its own.
    for (unsigned sequence = 1; sequence < 10000; ++sequence) {
      run_ = run_folder_name(start_, sequence);
      // The first name without a stamp in the target is taken. Later calls skip the search, so one
      // run stays in one folder.
      if (!ops_.file_stamp(target_root_, aside_path(Path()))) break;
    }
  }
  const Path aside = aside_path(relative);
  if (Result<void> made = ops_.make_folders(source_root_, target_root_, parent_path(aside)); !made)
    return failure(made.error());
  Result<SetAside> done = ops_.set_aside(target_root_, relative, aside, keep);
  // On AlreadyExists something else stands at aside, perhaps a version kept before, so the
  // clean-up must not touch it.
  if (done) {
    kept_ += 1;
  } else if (done.error().kind != ErrorKind::AlreadyExists) {
    // Nothing stands at aside: the removal finds nothing and only prunes
    // the run's folders that were made for it, so that no empty run
    // folder stays behind.
    (void)ops_.remove_file(target_root_, aside);
  }
  return done;
}

void VersionKeeper::take_back(PathView relative, SetAside how) {
  const Path aside = aside_path(relative);
  if (how == SetAside::moved) {
    // The same operation with the paths swapped. If it fails, the return skips the decrement
    // below, as the copy is still among the versions.
    if (!ops_.set_aside(target_root_, aside, relative, false)) return;
  } else {
    (void)ops_.remove_file(target_root_, aside);
  }
  kept_ -= 1;
}

void VersionKeeper::write_kept(RunLog& log) const {
  if (kept_ == 0) return;
  const Path folder = join_path(target_root_, join_path(path_from_utf8(versions_folder_name), path_from_utf8(run_)));
  log.write_line("# earlier versions kept in " + path_display(folder) + ": " + files_text(kept_));
}

void VersionKeeper::prune(std::uint32_t days, RunLog& log) {
  const Path folder = join_path(target_root_, path_from_utf8(versions_folder_name));
  Result<FileStamp> there = ops_.file_stamp(target_root_, path_from_utf8(versions_folder_name));
  if (!there || !there.value().folder) return;
  AcceptEvery every;
  FileList files = ops_.list_files(folder, every, nullptr);
  // The files of each run folder old enough, oldest run first: the names
  // sort as their times do.
  std::map<std::string, std::vector<Path>> old_runs;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Path relative = files[i];
    std::vector<PathView> components;
    // A file lying directly in the versions folder belongs to no run and stays.
    if (!split_components(relative, components) || components.size() < 2) continue;
    const std::string run = path_display(components.front());
    if (run == run_) continue;
    std::optional<LocalDateTime> time = run_folder_time(run);
    // Exactly days old still stays: with 1 day, 86400 seconds is kept and 86401 goes. The cast
    // comes before the multiplication, which in 32 bits would wrap from 49711 days on.
    if (!time || seconds_between(*time, start_) <= static_cast<std::int64_t>(days) * 86400) continue;
    old_runs[run].push_back(relative);
  }
  std::uint32_t runs = 0, removed = 0;
  for (const auto& [run, paths] : old_runs) {
    bool any = false;
    for (const Path& relative : paths) {
      // A file that cannot be removed is passed over without a message; its run counts only if
      // another of its files went.
      if (!ops_.remove_file(target_root_, join_path(path_from_utf8(versions_folder_name), relative))) continue;
      removed += 1;
      any = true;
    }
    if (any) runs += 1;
  }
  if (runs == 0) return;
  log.write_line("# earlier versions older than " + std::to_string(days) + (days == 1 ? " day" : " days") +
                 " removed from " + path_display(folder) + ": " + std::to_string(runs) +
                 (runs == 1 ? " run, " : " runs, ") + files_text(removed));
}

}  // namespace kelvane
