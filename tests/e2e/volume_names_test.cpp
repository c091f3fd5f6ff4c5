// Names by the volume's own rules, on real volumes: exFAT through
// exfat-fuse, NTFS through ntfs-3g (POSIX names, case kept apart) and
// through lowntfs-3g -o ignore_case (names taken by the volume's $UpCase,
// every name listed in lower case), and the test's own file system. Letters
// of many scripts, twins, case renames, and siblings that differ in case.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <variant>

#include "e2e/job_runs.h"
#include "support/fuse_volume.h"
#include "support/skipped_rows.h"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

struct Place {
  const char* name;
  VolumeKind kind;
  bool ignore_case;  // lowntfs-3g -o ignore_case
};

const Place folding_places[] = {
    {"exFAT", VolumeKind::exfat, false},
    {"NTFS, ignore_case", VolumeKind::ntfs, true},
    {"NTFS", VolumeKind::ntfs, false},
};

// Runs the case on a fresh volume of the place, or notes in skipped why
// there is none.
void on_volume(const Place& place, SkippedRows& skipped, const std::function<void(const fs::path& root)>& run_case) {
  if (expect_windows()) {
    skipped.skip(place.name, "the Wine runner cannot mount volumes");
    return;
  }
  auto made = FuseVolume::make(place.kind, std::max<std::size_t>(40, smallest_megabytes(place.kind)),
                               {.ignore_case = place.ignore_case});
  if (auto* reason = std::get_if<std::string>(&made)) {
    skipped.skip(place.name, *reason);
    return;
  }
  run_case(std::get<std::unique_ptr<FuseVolume>>(made)->path());
}

// The job's counter line without its cost.
std::string counts_of(const JobRun& run) {
  const std::string out = without_cost(run.run.out);
  const std::size_t at = out.find("# stat:");
  return out.substr(at, out.find('\n', at) - at);
}

std::string counts(int add, int del, int update, int replace, int error) {
  const std::string footer = job_footer(add, del, update, replace, error);
  return footer.substr(footer.find("# stat:"), footer.find('\n', footer.find("# stat:")) - footer.find("# stat:"));
}

// A letter of a script in its two spellings, and which volumes take the
// two for one (measured; see name_case.cpp).
struct Letter {
  const char* script;
  const char* capital;
  const char* small;
  bool exfat_folds;
  bool ntfs_folds;
};
const Letter letters[] = {
    {"Romanian", "\xc8\x98", "\xc8\x99", true, true},                      // Ș ș
    {"Vietnamese", "\xc6\xa0", "\xc6\xa1", true, true},                    // Ơ ơ
    {"pinyin", "\xc7\x8d", "\xc7\x8e", true, true},                        // Ǎ ǎ
    {"Ukrainian", "\xd2\x90", "\xd2\x91", true, true},                     // Ґ ґ
    {"Kazakh", "\xd3\x98", "\xd3\x99", true, true},                        // Ә ә
    {"Armenian", "\xd4\xb1", "\xd5\xa1", true, true},                      // Ա ա
    {"polytonic Greek", "\xe1\xbc\x88", "\xe1\xbc\x80", true, true},       // Ἀ ἀ
    {"Georgian", "\xe1\x82\xa0", "\xe2\xb4\x80", true, true},              // Ⴀ ⴀ
    {"Glagolitic", "\xe2\xb0\x80", "\xe2\xb0\xb0", true, true},            // Ⰰ ⰰ
    {"a Roman numeral", "\xe2\x85\xa0", "\xe2\x85\xb0", true, true},       // Ⅰ ⅰ
    {"Deseret", "\xf0\x90\x90\x80", "\xf0\x90\x90\xa8", false, false},     // 𐐀 𐐨
    {"the micro sign", "\xce\xbc", "\xc2\xb5", false, false},              // μ µ, both Μ in Unicode
    {"final sigma", "\xcf\x83", "\xcf\x82", true, false},                  // σ ς
};

bool folds(const Place& place, const Letter& letter) {
  if (place.kind == VolumeKind::exfat) return letter.exfat_folds;
  return place.ignore_case && letter.ntfs_folds;
}

// The spelling a volume lists: lowntfs-3g with ignore_case lists names in
// lower case, by its own table.
std::string listed(const Place& place, const std::string& name, const Letter& letter) {
  if (!place.ignore_case) return name;
  std::string out;
  for (char c : name) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  if (letter.ntfs_folds && std::string(letter.capital) != letter.small) {
    for (std::size_t at; (at = out.find(letter.capital)) != std::string::npos;)
      out.replace(at, std::string(letter.capital).size(), letter.small);
  }
  return out;
}

std::vector<std::string> sorted_lines(std::vector<std::pair<std::string, std::string>> lines) {
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> out;
  for (auto& [key, line] : lines) out.push_back(line);
  return out;
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

TEST(VolumeNames, TwinsOfEveryScriptGiveTheNameToTheFirstWhereTheVolumeFoldsThem) {
  const std::string refused = "the target's file system takes this name for another file";
  SkippedRows skipped;
  for (const Place& place : folding_places) {
    on_volume(place, skipped, [&](const fs::path& root) {
      for (const char* options : {"+add", "+add | +replace"}) {
        TempDir dir;
        const bool replacing = std::string(options).find("+replace") != std::string::npos;
        const fs::path t = root / (replacing ? "t-replace" : "t-add");
        write_file(t / "keep.txt", "kept");  // a name the target can be asked by
        std::vector<std::string> first_lines, later_lines;
        std::vector<std::pair<std::string, std::string>> run1, run2, err, rehearsal_err;
        std::vector<std::string> tree = {"keep.txt"};
        int added = 0, replaced = 0, errors = 0;
        int number = 0;
        for (const Letter& letter : letters) {
          char prefix[8];
          std::snprintf(prefix, sizeof prefix, "%02d", ++number);
          std::string a = std::string(prefix) + letter.capital + ".txt", b = std::string(prefix) + letter.small + ".txt";
          if (b < a) std::swap(a, b);
          write_file(dir / "src" / a, "first " + a);
          write_file(dir / "src" / b, "second " + b);
          set_mtime_ns(dir / "src" / a, 1600000000000000000);
          set_mtime_ns(dir / "src" / b, 1600000000000000000);
          run1.emplace_back(a, "add\t" + (t / a).string() + "\n");
          ++added;
          tree.push_back(listed(place, a, letter));
          if (folds(place, letter)) {
            err.emplace_back(b, "add failed on " + (t / b).string() + ": Error { kind: AlreadyExists, message: \"" +
                                    refused + "\" }\n");
            // The rehearsal decides by the table: exFAT's folding of final
            // sigma is found only by the real run's create.
            if (std::string(letter.script) != "final sigma") rehearsal_err.push_back(err.back());
            ++errors;
            if (replacing) run2.emplace_back(a, "replace\t" + (t / a).string() + "\n");
          } else {
            run1.emplace_back(b, "add\t" + (t / b).string() + "\n");
            ++added;
            tree.push_back(listed(place, b, letter));
            if (replacing) {
              run2.emplace_back(a, "replace\t" + (t / a).string() + "\n");
              run2.emplace_back(b, "replace\t" + (t / b).string() + "\n");
            }
          }
        }
        write_file(dir / "src/keep.txt", "kept");
        set_mtime_ns(dir / "src/keep.txt", 1600000000000000000);
        set_mtime_ns(t / "keep.txt", 1600000000000000000);
        if (replacing) {
          run2.emplace_back("keep.txt", "replace\t" + (t / "keep.txt").string() + "\n");
          run1.emplace_back("keep.txt", "replace\t" + (t / "keep.txt").string() + "\n");
          replaced = static_cast<int>(run2.size());
        }
        std::sort(tree.begin(), tree.end());
        const std::string config = "src | " + t.string() + " | **/* | " + options + "\n";
        const std::string label = std::string(place.name) + ", " + options;
        JobRun rehearsal = run_jobs(dir, "src | " + t.string() + " | **/* | " + options + " | dry-run\n");
        EXPECT_EQ(rehearsal.run.err, joined_lines(sorted_lines(rehearsal_err))) << label << ", dry run";
        for (int round = 1; round <= 3; ++round) {
          JobRun run = run_jobs(dir, config);
          const std::string round_label = label + ", run " + std::to_string(round);
          const auto& lines = round == 1 ? run1 : run2;
          std::vector<std::pair<std::string, std::string>> wanted = lines;
          if (round == 1 && replacing)
            wanted.erase(std::remove_if(wanted.begin(), wanted.end(),
                                        [](const auto& l) { return l.second.rfind("replace", 0) == 0 && l.first != "keep.txt"; }),
                         wanted.end());
          EXPECT_EQ(actions_of(run), joined_lines(sorted_lines(wanted))) << round_label;
          EXPECT_EQ(run.run.err, joined_lines(sorted_lines(err))) << round_label;
          const int adds = round == 1 ? added : 0;
          const int replaces = replacing ? (round == 1 ? 1 : replaced) : 0;
          EXPECT_EQ(counts_of(run), counts(adds, 0, 0, replaces, errors)) << round_label;
          std::string expected_tree;
          for (const std::string& name : tree) expected_tree += name + "\n";
          EXPECT_EQ(spellings_in(t), expected_tree) << round_label;
        }
        // The first of each pair holds its own content, never the other's.
        number = 0;
        for (const Letter& letter : letters) {
          char prefix[8];
          std::snprintf(prefix, sizeof prefix, "%02d", ++number);
          std::string a = std::string(prefix) + letter.capital + ".txt", b = std::string(prefix) + letter.small + ".txt";
          if (b < a) std::swap(a, b);
          EXPECT_EQ(read_file(t / listed(place, a, letter)), "first " + a) << label << ", " << letter.script;
        }
      }
    });
  }
}

TEST(VolumeNames, OnAVolumeThatListsItsOwnSpellingATwinsCopyIsKnownByItsSizeAndTime) {
  // lowntfs-3g with ignore_case lists every name in lower case, so the
  // listing cannot say which twin's copy the target holds. A twin appears
  // in the source after the other was copied (either way round), or both
  // came together in a letter only the volume folds (Ꙁ ꙁ, which the table
  // keeps apart as exFAT does); the copy stays its own twin's, run after
  // run, and the other is refused. Twins alike in size and time cannot be
  // told apart: from then on neither is written through the name.
  const Place place{"NTFS, ignore_case", VolumeKind::ntfs, true};
  const std::string refused = "the target's file system takes this name for another file";
  struct Case {
    const char* name;
    const char* first;   // copied by the first run
    const char* second;  // in the source from the second run on; empty: with the first
    const char* together;
    const char* first_content;
    const char* second_content;
    bool told_apart;  // else both are refused
  };
  const Case cases[] = {
      {"the small letter first", "\xc8\x99.txt", "\xc8\x98.txt", "", "small", "the capital", true},  // ș, then Ș
      {"the capital first", "\xc8\x98.txt", "\xc8\x99.txt", "", "capital", "the small one", true},   // Ș, then ș
      {"a letter only the volume folds", "\xea\x99\x80.txt", "", "\xea\x99\x81.txt", "capital", "the small one",
       true},
      {"alike in size and time", "\xc8\x98.txt", "\xc8\x99.txt", "", "aaaa", "bbbb", false},
  };
  SkippedRows skipped;
  on_volume(place, skipped, [&](const fs::path& root) {
    int job = 0;
    for (const Case& c : cases) {
      TempDir dir;
      const fs::path t = root / ("t" + std::to_string(++job));
      const std::string later = *c.second ? c.second : c.together;
      write_file(dir / "src" / c.first, c.first_content);
      set_mtime_ns(dir / "src" / c.first, 1600000000000000000);
      if (!*c.second) write_file(dir / "src" / later, c.second_content);
      const std::string config = "src | " + t.string() + " | **/* | +add | +replace\n";
      const std::string refusal = "add failed on " + (t / later).string() +
                                  ": Error { kind: AlreadyExists, message: \"" + refused + "\" }\n";
      JobRun first = run_jobs(dir, config);
      EXPECT_EQ(first.run.err, *c.second ? "" : refusal) << c.name;
      if (*c.second) write_file(dir / "src" / later, c.second_content);
      set_mtime_ns(dir / "src" / later, 1600000000000000000);
      for (int round = 2; round <= 3; ++round) {
        JobRun run = run_jobs(dir, config);
        const std::string label = std::string(c.name) + ", run " + std::to_string(round);
        if (c.told_apart) {
          EXPECT_EQ(run.run.err, refusal) << label;
          EXPECT_EQ(actions_of(run), "replace\t" + (t / c.first).string() + "\n") << label;
          EXPECT_EQ(counts_of(run), counts(0, 0, 0, 1, 1)) << label;
        } else {
          const std::string refused_first = "add failed on " + (t / c.first).string() +
                                            ": Error { kind: AlreadyExists, message: \"" + refused + "\" }\n";
          EXPECT_EQ(run.run.err, later < c.first ? refusal + refused_first : refused_first + refusal) << label;
          EXPECT_EQ(actions_of(run), "") << label;
          EXPECT_EQ(counts_of(run), counts(0, 0, 0, 0, 2)) << label;
        }
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(t)) names.push_back(entry.path().filename().string());
        ASSERT_EQ(names.size(), 1u) << label;
        EXPECT_EQ(read_file(t / names.front()), c.first_content) << label;
      }
    }
  });
}

TEST(VolumeNames, CaseRenamesOfEveryScriptReachTheCopyInPlace) {
  // The source renames files or folders from one spelling to the other
  // after a first run copied them; the next runs, twice each, with and
  // without +delete.
  SkippedRows skipped;
  for (const Place& place : folding_places) {
    on_volume(place, skipped, [&](const fs::path& root) {
      int job = 0;
      for (bool folder : {false, true}) {
        for (bool to_capital : {true, false}) {
          for (const char* options : {"+add", "+add | +delete"}) {
            TempDir dir;
            const fs::path t = root / ("t" + std::to_string(++job));
            const bool deletes = std::string(options).find("+delete") != std::string::npos;
            std::vector<std::pair<std::string, std::string>> lines;
            std::vector<std::string> tree;
            int adds = 0, deletions = 0;
            int number = 0;
            std::vector<std::pair<std::string, std::string>> renames;
            for (const Letter& letter : letters) {
              char prefix[8];
              std::snprintf(prefix, sizeof prefix, "%02d", ++number);
              const std::string before_name = std::string(prefix) + (to_capital ? letter.small : letter.capital) + "x";
              const std::string after_name = std::string(prefix) + (to_capital ? letter.capital : letter.small) + "x";
              const std::string before = folder ? before_name + "/a.txt" : before_name + ".txt";
              const std::string after = folder ? after_name + "/a.txt" : after_name + ".txt";
              // Sizes of their own: a volume that numbers spellings apart
              // tells a file by its stamp.
              write_file(dir / "src" / before, "content " + after + std::string(3 * number, '.'));
              set_mtime_ns(dir / "src" / before, 1600000000000000000);
              renames.emplace_back(folder ? before_name : before, folder ? after_name : after);
              const bool one = folds(place, letter);
              if (one && place.ignore_case) {
                // The volume lists its own spelling: nothing to say, nothing changed.
                tree.push_back(listed(place, before, letter));
                if (folder) tree.push_back(listed(place, before_name, letter) + "/");
              } else if (one) {
                lines.emplace_back(after, "add\t" + (t / after).string() + "\n");
                ++adds;
                tree.push_back(after);
                if (folder) tree.push_back(after_name + "/");
              } else {
                lines.emplace_back(after, "add\t" + (t / after).string() + "\n");
                ++adds;
                tree.push_back(listed(place, after, letter));
                if (folder) tree.push_back(listed(place, after_name, letter) + "/");
                if (deletes) {
                  lines.emplace_back(before, "delete\t" + (t / before).string() + "\n");
                  ++deletions;
                } else {
                  tree.push_back(listed(place, before, letter));
                  if (folder) tree.push_back(listed(place, before_name, letter) + "/");
                }
              }
            }
            const std::string label = std::string(place.name) + (folder ? ", folders" : ", files") +
                                      (to_capital ? " to capitals, " : " to small letters, ") + options;
            JobRun first = run_jobs(dir, "src | " + t.string() + " | **/* | +add\n");
            ASSERT_EQ(first.run.err, "") << label;
            for (const auto& [from, to] : renames) fs::rename(dir / "src" / from, dir / "src" / to);
            std::sort(tree.begin(), tree.end());
            std::string expected_tree;
            for (const std::string& name : tree) expected_tree += name + "\n";
            const std::string config = "src | " + t.string() + " | **/* | " + options + "\n";
            for (int round = 1; round <= 2; ++round) {
              JobRun run = run_jobs(dir, config);
              const std::string round_label = label + ", run " + std::to_string(round);
              EXPECT_EQ(actions_of(run), round == 1 ? joined_lines(sorted_lines(lines)) : "") << round_label;
              EXPECT_EQ(run.run.err, "") << round_label;
              EXPECT_EQ(counts_of(run), round == 1 ? counts(adds, deletions, 0, 0, 0) : counts(0, 0, 0, 0, 0))
                  << round_label;
              EXPECT_EQ(spellings_in(t), expected_tree) << round_label;
            }
            for (const auto& [from, to] : renames) {
              const std::string file = folder ? to + "/a.txt" : to;
              EXPECT_EQ(read_file(t / file).substr(0, 8 + file.size()), "content " + file) << label << ", " << to;
            }
          }
        }
      }
    });
  }
}

TEST(VolumeNames, SiblingsThatDifferInCaseAreNeverRenamedWhereTheFolderTellsThemApart) {
  // A target holding c/X and c/x side by side (empty or not), and a source
  // spelling only one of them: the other is never renamed onto it, whatever
  // the strategy; it is a path of its own.
  struct Pair {
    const char* held;   // in the target, with a file
    const char* other;  // beside it in the target, empty or with a file
  };
  const Pair pairs[] = {{"X", "x"}, {"V2", "v2"}, {"Ab", "ab"}};
  const char* strategies[] = {"+add", "+add | +delete", "+delete", "+add | +update | +replace | +delete"};
  std::vector<std::pair<std::string, std::optional<Place>>> places = {{"the test's own file system", std::nullopt}};
  places.emplace_back("NTFS", Place{"NTFS", VolumeKind::ntfs, false});
  if (expect_windows()) GTEST_SKIP() << "Windows drives take two spellings for one";
  SkippedRows skipped;
  for (const auto& [place_name, place] : places) {
    auto run_on = [&](const fs::path& root) {
      int job = 0;
      for (const Pair& pair : pairs) {
        for (bool other_empty : {true, false}) {
          for (const char* options : strategies) {
            TempDir dir;
            const fs::path t = root / ("t" + std::to_string(++job));
            write_file(t / "c" / pair.held / "a.txt", "held");
            fs::create_directories(t / "c" / pair.other);
            if (!other_empty) write_file(t / "c" / pair.other / "o.txt", "other");
            write_file(dir / "src/c" / pair.other / "B/n.h", "n");
            const std::string label = place_name + ", " + pair.held + "/" + pair.other +
                                      (other_empty ? " empty, " : " full, ") + options;
            const std::string o(options);
            const bool adds = o.find("+add") != std::string::npos, deletes = o.find("+delete") != std::string::npos;
            std::vector<std::pair<std::string, std::string>> lines;
            std::string held = "c/" + std::string(pair.held) + "/a.txt", added = "c/" + std::string(pair.other) + "/B/n.h",
                        other_file = "c/" + std::string(pair.other) + "/o.txt";
            if (adds) lines.emplace_back(added, "add\t" + (t / added).string() + "\n");
            if (deletes) lines.emplace_back(held, "delete\t" + (t / held).string() + "\n");
            if (deletes && !other_empty) lines.emplace_back(other_file, "delete\t" + (t / other_file).string() + "\n");
            const bool replaces = o.find("+replace") != std::string::npos;
            for (int round = 1; round <= 2; ++round) {
              JobRun run = run_jobs(dir, "src | " + t.string() + " | **/* | " + options + "\n");
              const std::string round_label = label + ", run " + std::to_string(round);
              EXPECT_EQ(run.run.err, "") << round_label;
              const std::string again = replaces ? "replace\t" + (t / added).string() + "\n" : "";
              EXPECT_EQ(actions_of(run), round == 1 ? joined_lines(sorted_lines(lines)) : again) << round_label;
            }
            // Nothing renamed: the held folder keeps its spelling and its
            // file, the source's file lies in the other folder.
            EXPECT_EQ(fs::exists(t / held), !deletes) << label << ": " << spellings_in(t);
            EXPECT_EQ(fs::exists(t / added), adds) << label << ": " << spellings_in(t);
            if (adds) {
              EXPECT_EQ(read_file(t / added), "n") << label;
            }
            if (!deletes && !other_empty) {
              EXPECT_EQ(read_file(t / other_file), "other") << label;
            }
            if (!deletes) {
              EXPECT_EQ(read_file(t / held), "held") << label;
            }
          }
        }
      }
    };
    if (!place) {
      TempDir own;
      run_on(own.path());
    } else {
      on_volume(*place, skipped, run_on);
    }
  }
}

}  // namespace
}  // namespace kelvane::testing
