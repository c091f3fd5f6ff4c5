// The case table against the Unicode Character Database it is made from
// (Debian's unicode-data), and the folding of names built on it.
#include "platform/unicode_case_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/name_case.h"
#include "platform/native_path.h"
#include "support/system_tool.h"

namespace kelvane {
namespace {

// Both database tests below skip when this file is absent, so a machine without the package
// reports a skip, not a failure.
const std::filesystem::path database = "/usr/share/unicode/UnicodeData.txt";

// Reads in binary so that the comparison below is byte for byte; a file that cannot be opened
// gives an empty string, not an error.
std::string contents_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs the generator on the installed database and compares its whole output with the checked-in
// source, so a hand edit to the table or a database of other content fails here.
TEST(UnicodeCaseTable, IsWhatItsGeneratorMakesOfTheDatabase) {
  if (!std::filesystem::exists(database)) GTEST_SKIP() << database << " is missing (Debian package unicode-data)";
  testing::ToolRun run = testing::run_tool({KELVANE_CASE_TABLE_GEN, database.string()});
  ASSERT_EQ(run.status, 0) << run.output;
  // EXPECT_TRUE on the comparison, since EXPECT_EQ would print both texts in full on a mismatch.
  EXPECT_TRUE(run.output == contents_of(std::filesystem::path(KELVANE_SOURCE_DIR) / "src/platform/unicode_case_table.cpp"))
      << "src/platform/unicode_case_table.cpp differs from what unicode_case_table_gen makes of " << database;
}

// Every code point, mapped by the lookup, against the database's fields.
TEST(UnicodeCaseTable, MapsEveryCodePointAsTheDatabaseSays) {
  if (!std::filesystem::exists(database)) GTEST_SKIP() << database << " is missing (Debian package unicode-data)";
  // Only code points with a mapping get an entry; one that is absent is expected to map to itself.
  std::map<char32_t, char32_t> upper, lower;
  std::ifstream in(database);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    // getline gives no field after a final semicolon, so a record whose last field is empty comes
    // out one shorter; hence the size checks before indexing.
    for (std::string field; std::getline(split, field, ';');) fields.push_back(field);
    const char32_t code = static_cast<char32_t>(std::stoul(fields.at(0), nullptr, 16));
    // Fields 12 and 13 are the simple uppercase and lowercase mappings, in hex. The record of
    // U+0041 has an empty field 12 and 0061 in field 13, so it adds only lower[0x41] = 0x61.
    if (fields.size() > 12 && !fields[12].empty()) upper[code] = static_cast<char32_t>(std::stoul(fields[12], nullptr, 16));
    if (fields.size() > 13 && !fields[13].empty()) lower[code] = static_cast<char32_t>(std::stoul(fields[13], nullptr, 16));
  }
  // Stops if parsing yielded too few mappings, which would otherwise show up as errors in the
  // table.
  ASSERT_GT(upper.size(), 1400u);
  int wrong = 0;
  for (char32_t c = 0; c <= 0x10FFFF && wrong < 10; ++c) {
    // count comes before the subscript because map's operator[] would insert a zero for a missing
    // code point.
    const char32_t up = upper.count(c) ? upper[c] : c, low = lower.count(c) ? lower[c] : c;
    if (simple_upper(c) != up || simple_lower(c) != low) {
      ++wrong;
      ADD_FAILURE() << std::hex << "U+" << unsigned(c) << ": upper " << unsigned(simple_upper(c)) << " for "
                    << unsigned(up) << ", lower " << unsigned(simple_lower(c)) << " for " << unsigned(low);
    }
  }
  // Names fold by the same table wherever the volumes do: a letter whose
  // folding differs from Unicode's is kept as it is, never mapped elsewhere.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are halves of UTF-16 pairs, not characters, so nothing is asked of name_upper for
    // them.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const char32_t folded = name_upper(c);
    // Two answers pass: the code point itself or its simple uppercase. Dotless i (U+0131), for
    // instance, may stay as it is or become I, but nothing else.
    if (folded != c && folded != simple_upper(c)) ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c);
  }
}

// Letters of each script as exFAT and NTFS file them (measured on both;
// see name_case.cpp), and spellings made for asking a folder whether it folds.
TEST(NameCase, LettersOfEveryScriptFoldWhereTheVolumesFoldThem) {
  // one says whether a and b must count as the same name.
  struct Case { const char* a; const char* b; bool one; const char* script; };
  const Case cases[] = {
      {"\xc8\x98", "\xc8\x99", true, "Romanian \xc8\x98/\xc8\x99"},
      {"\xc6\xa0", "\xc6\xa1", true, "Vietnamese \xc6\xa0/\xc6\xa1"},
      {"\xe1\xbb\x86", "\xe1\xbb\x87", true, "Vietnamese \xe1\xbb\x86/\xe1\xbb\x87"},
      {"\xc7\x8d", "\xc7\x8e", true, "pinyin \xc7\x8d/\xc7\x8e"},
      {"\xd2\x90", "\xd2\x91", true, "Ukrainian \xd2\x90/\xd2\x91"},
      {"\xd3\x98", "\xd3\x99", true, "Kazakh \xd3\x98/\xd3\x99"},
      {"\xd4\xb1", "\xd5\xa1", true, "Armenian \xd4\xb1/\xd5\xa1"},
      {"\xe1\xbc\x88", "\xe1\xbc\x80", true, "polytonic Greek \xe1\xbc\x88/\xe1\xbc\x80"},
      {"\xe1\x82\xa0", "\xe2\xb4\x80", true, "Georgian Asomtavruli/Nuskhuri"},
      {"\xe1\xb2\x90", "\xe1\x83\x90", false, "Georgian Mtavruli/Mkhedruli: neither volume"},
      {"\xe2\xb0\x80", "\xe2\xb0\xb0", true, "Glagolitic"},
      {"\xe2\x85\xa0", "\xe2\x85\xb0", true, "Roman numeral one"},
      {"\xe2\x92\xb6", "\xe2\x93\x90", true, "circled A"},
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8", false, "Deseret: beyond U+FFFF"},
      {"\xce\x9c", "\xc2\xb5", false, "micro sign"},
      {"\xce\xa3", "\xcf\x82", false, "final sigma: NTFS keeps it apart"},
      {"\xce\xa3", "\xcf\x83", true, "sigma"},
      {"I", "\xc4\xb1", false, "dotless i"},
      {"S", "\xc5\xbf", false, "long s"},
      {"\xc7\x84", "\xc7\x85", false, "titlecase dz"},
      {"\xc7\x84", "\xc7\x86", true, "dz"},
      {"\xe1\x8e\xa0", "\xea\xad\xb0", false, "Cherokee"},
      {"K", "\xe2\x84\xaa", false, "Kelvin sign"},
      {"\xc3\x9f", "\xe1\xba\x9e", false, "sharp s"},
  };
  for (const Case& c : cases) {
    const Path a = path_from_utf8(std::string(c.a) + ".txt"), b = path_from_utf8(std::string(c.b) + ".txt");
    EXPECT_EQ(fold_name(a) == fold_name(b), c.one) << c.script;
    // Equal names must hash alike or a lookup by hash would miss them; that the other pairs differ
    // is asked of these rows only, as hashes in general may collide.
    EXPECT_EQ(fold_hash(a) == fold_hash(b), c.one) << c.script;
    // A folder that holds only such names can still be asked.
    const Path variant = case_variant(path_from_utf8(std::string(c.a) + c.a));
    // Rows with one false are not checked, since a may still have another partner: S does not fold
    // with long s, yet it does have s.
    if (c.one) {
      EXPECT_FALSE(variant.empty()) << c.script;
      EXPECT_EQ(fold_name(variant), fold_name(path_from_utf8(std::string(c.a) + c.a))) << c.script;
    }
  }
}

}  // namespace
}  // namespace kelvane
