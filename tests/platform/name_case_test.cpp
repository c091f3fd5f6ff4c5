// Letter case as exFAT and NTFS volumes take it, against name_upper: every
// pair of Unicode's simple case mappings tried on real volumes (through
// exfat-fuse and lowntfs-3g -o ignore_case), which is how the letters that
// name_case.cpp keeps apart were found.
#include "platform/name_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <variant>

#include "platform/native_path.h"
#include "platform/unicode.h"
#include "platform/unicode_case_table.h"
#include "support/fuse_volume.h"
#include "support/temp_dir.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

TEST(NameCase, EveryPairOfUnicodesCaseMappingsFoldsOnTheVolumesWhereTheNamesSay) {
  // A file made under one spelling is looked up under the other, for every
  // pair of Unicode's simple case mappings. Where fold_name takes the two
  // for one, the volume finds it; where the volume finds it, Unicode folds
  // the two alike. (Letters that one of exFAT and NTFS folds and the other
  // keeps apart are kept apart by fold_name; the volume's own answer covers
  // them.)
  std::vector<std::pair<char32_t, char32_t>> pairs;
  for (std::size_t i = 0; i < simple_upper_table_size; ++i)
    pairs.emplace_back(simple_upper_table[i].from, simple_upper_table[i].to);
  for (std::size_t i = 0; i < simple_lower_table_size; ++i)
    pairs.emplace_back(simple_lower_table[i].to, simple_lower_table[i].from);
  struct Place {
    const char* name;
    VolumeKind kind;
    bool ignore_case;
  };
  const Place places[] = {{"exFAT", VolumeKind::exfat, false}, {"NTFS, ignore_case", VolumeKind::ntfs, true}};
  int measured = 0;
  std::string why;
  for (const Place& place : places) {
    auto made = FuseVolume::make(place.kind, std::max<std::size_t>(40, smallest_megabytes(place.kind)),
                                 {.ignore_case = place.ignore_case});
    if (auto* reason = std::get_if<std::string>(&made)) {
      why = *reason;
      continue;
    }
    ++measured;
    [&](const fs::path& root) {
      int wrong = 0, folded = 0, beyond = 0;
      for (const auto& [a, b] : pairs) {
        char tag[32];
        std::snprintf(tag, sizeof tag, "p%X-%X-", unsigned(a), unsigned(b));
        std::string first = tag, second = tag;
        append_utf8(first, a);
        append_utf8(second, b);
        write_file(root / first, "");
        const bool found = fs::exists(root / second);
        const bool one = fold_name(path_from_utf8(first)) == fold_name(path_from_utf8(second));
        folded += found;
        beyond += found && !one;
        if (one && !found && ++wrong < 20) ADD_FAILURE() << place.name << " keeps apart " << first << " and " << second;
        if (found && simple_upper(a) != simple_upper(b) && ++wrong < 20)
          ADD_FAILURE() << place.name << " folds " << first << " and " << second << ", which Unicode keeps apart";
      }
      EXPECT_GT(folded, 800) << place.name;
      std::cout << place.name << ": " << folded << " of " << pairs.size() << " pairs fold, " << beyond
                << " of them beyond the names' folding\n";
    }(std::get<std::unique_ptr<FuseVolume>>(made)->path());
  }
  if (measured == 0) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace kelvane::testing
