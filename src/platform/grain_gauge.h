// How finely a volume keeps modification times: the steps of each known
// kind, and for a volume whose type says nothing (a FUSE mount, a share),
// a judgement from the times the volume itself holds and stamps, read
// without writing anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/file_stamp.h"

namespace kelvane {

// The step, in nanoseconds, in which a volume of this grain keeps times (1
// for exact).
std::int64_t grain_step(TimeGrain grain);

// The grain a Windows volume's file-system name tells ("NTFS", "FAT32",
// "exFAT"; any case), or none. A remote volume's name tells nothing: a share
// names itself NTFS unless its administrator says otherwise, whatever its
// server's disk keeps.
std::optional<TimeGrain> grain_of_named_volume(std::string_view name, bool remote);

// Gathers the times one volume shows and judges its grain from them. A time
// the volume holds shows that it keeps at least that finely; only the times
// it stamps by itself at the moment of a change can show that it keeps no
// finer. So the judgement is the coarsest step that every time seen is a
// whole multiple of, once a stamp of the volume's own shows it, and exact
// while there is none: a volume that cannot tell yet has unchanged files
// copied again rather than changes missed. Two-second steps are told from
// whole seconds by the parity of many stamps (min_seconds_for_two distinct
// seconds, all even); until then such a volume is taken to keep seconds.
// A volume reached through a protocol that carries no finer times than a
// step (sshfs: SFTP version 3, whole seconds) keeps no finer than that
// step whatever it shows: before any stamp it is judged so, as long as
// every time it showed fits that step.
class GrainGauge {
 public:
  static constexpr std::size_t min_seconds_for_two = 16;

  // A time the volume holds, whoever chose it: a file's modification and
  // access times (a copy's are its source's), a creation time.
  void held(FileTime time);
  // A time the volume chose itself when something changed: a folder's
  // modification and change times, a file's change time where it differs
  // from its modification time.
  void stamped(FileTime time);
  // A file's times as the system shows them: its change time counts as the
  // volume's own stamp where it differs from the modification time (some
  // file systems show the modification time for both).
  void file_times(FileTime modified, FileTime accessed, FileTime changed);
  // The volume's protocol carries no times finer than grain's step.
  void keeps_no_finer_than(TimeGrain grain);

  TimeGrain grain() const;
  // True when no time the volume can show would change the judgement any
  // more: every step coarser than the finest it can keep was ruled out by
  // a time seen (only a time finer than its protocol carries could still
  // change it). No more of its times need be read.
  // (Two-second steps are never settled: the stamps of many seconds tell
  // them.)
  bool settled() const;

 private:
  // Index into the steps, coarsest first: every time seen so far is a whole
  // multiple of that step.
  std::size_t fits_ = 0;
  bool stamped_any_ = false;
  std::optional<std::size_t> finest_;  // index into the steps: none finer can pass the protocol
  std::vector<std::int64_t> stamped_seconds_;  // distinct, up to min_seconds_for_two
};

}  // namespace kelvane
