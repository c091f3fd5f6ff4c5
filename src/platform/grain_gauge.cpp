#include "platform/grain_gauge.h"

#include <algorithm>
#include <array>

namespace kelvane {

namespace {

constexpr std::int64_t second = 1000000000;

struct Level {
  TimeGrain grain;
  // In nanoseconds. Each step is a whole multiple of the next, so a time that fits one fits all
  // finer ones.
  std::int64_t step;
};

// Coarsest first.
constexpr std::array<Level, 5> levels = {{
    {TimeGrain::two_seconds, 2 * second},
    {TimeGrain::second, second},
    {TimeGrain::ten_ms, 10000000},
    {TimeGrain::hundred_ns, 100},
    {TimeGrain::exact, 1},
}};

bool fits(FileTime time, std::int64_t step) {
  // Steps below a second divide it evenly, so the seconds cannot matter: 30000000 ns fits ten_ms,
  // 35000000 does not.
  if (step < second) return time.nanos % step == 0;
  if (time.nanos != 0) return false;
  const std::int64_t seconds = step / second;
  return time.seconds % seconds == 0;  // negative seconds too: the remainder is 0 or not, either sign
}

// A time that was never set (some volumes show 0 for their root folder)
// tells nothing of the volume.
bool unset(FileTime time) { return time.seconds == 0 && time.nanos == 0; }

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<TimeGrain> grain_of_named_volume(std::string_view name, bool remote) {
  if (remote) return std::nullopt;
  if (same_letters(name, "FAT") || same_letters(name, "FAT32")) return TimeGrain::two_seconds;
  if (same_letters(name, "exFAT")) return TimeGrain::ten_ms;
  // 100-nanosecond ticks, which is how finely Windows reads any time.
  if (same_letters(name, "NTFS") || same_letters(name, "ReFS")) return TimeGrain::exact;
  return std::nullopt;
}

std::int64_t grain_step(TimeGrain grain) {
  for (const Level& level : levels)
    if (level.grain == grain) return level.step;
  return 1;
}

// A first time of 7 s and 0 ns moves fits_ from 0 to 1, as 7 is odd; 100 ns more would move it to
// 3.
void GrainGauge::held(FileTime time) {
  if (unset(time)) return;
  while (fits_ + 1 < levels.size() && !fits(time, levels[fits_].step)) ++fits_;
}

void GrainGauge::stamped(FileTime time) {
  if (unset(time)) return;
  held(time);
  stamped_any_ = true;
  // An odd second may be stored too: held() has then already moved fits_ past two_seconds, so the
  // count no longer matters.
  if (stamped_seconds_.size() < min_seconds_for_two &&
      std::find(stamped_seconds_.begin(), stamped_seconds_.end(), time.seconds) == stamped_seconds_.end())
    stamped_seconds_.push_back(time.seconds);
}

void GrainGauge::file_times(FileTime modified, FileTime accessed, FileTime changed) {
  held(modified);
  held(accessed);
  if (changed != modified)
    stamped(changed);
  else
    held(changed);
}

void GrainGauge::keeps_no_finer_than(TimeGrain grain) {
  for (std::size_t i = 0; i < levels.size(); ++i)
    if (levels[i].grain == grain) finest_ = i;
}

bool GrainGauge::settled() const {
  return (fits_ + 1 == levels.size() || (finest_ && fits_ == *finest_)) && levels[fits_].grain != TimeGrain::two_seconds;
}

TimeGrain GrainGauge::grain() const {
  // Without a stamp the protocol's step where every time seen fits it:
  // the step a first stamp would show; a time finer than it shows the
  // protocol is not what it was taken for.
  if (!stamped_any_) return finest_ && fits_ <= *finest_ ? levels[*finest_].grain : TimeGrain::exact;
  const TimeGrain grain = levels[fits_].grain;
  if (grain == TimeGrain::two_seconds && stamped_seconds_.size() < min_seconds_for_two) return TimeGrain::second;
  return grain;
}

}  // namespace kelvane
