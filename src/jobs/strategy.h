// The strategy of a job: the switches that decide which differences it acts
// on, and the keywords of the configuration language that set them. The
// grammar, the engine and kelvane-explain all read the one table below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

enum class Switch : std::uint8_t {
  add,      // copy files only the source has
  delete_,  // remove files only the target has ("delete" is a C++ keyword)
  update,   // overwrite a target file when the source file is newer
  replace,  // overwrite a target file when the source file is not newer
  dry_run,  // decide and report everything, change nothing
  versions,  // keep the old copy of every file overwritten or deleted
};

// Every switch, in the order the program names them.
inline constexpr Switch all_switches[] = {Switch::add, Switch::delete_, Switch::update, Switch::replace,
                                          Switch::dry_run, Switch::versions};

// "add", "delete", "update", "replace", "dry-run" or "versions".
std::string_view switch_name(Switch which);

struct StrategyKeyword {
  std::string_view text;  // exactly as a job's options hold it
  Switch which;
  bool on;  // what the keyword sets the switch to
};

// The strategy keywords; every other option text is a filter rule. Nothing
// turns dry-run off: "-dry-run" is a command-line word, not an option.
inline constexpr StrategyKeyword strategy_keywords[] = {
    {"+add", Switch::add, true},         {"-add", Switch::add, false},
    {"+delete", Switch::delete_, true},  {"-delete", Switch::delete_, false},
    {"+update", Switch::update, true},   {"-update", Switch::update, false},
    {"+replace", Switch::replace, true}, {"-replace", Switch::replace, false},
    {"dry-run", Switch::dry_run, true},  {"+versions", Switch::versions, true},
    {"-versions", Switch::versions, false},
};

// "+versions:N" keeps the old copies for N days (whole days, 1 to
// max_version_days, decimal digits only); "+versions" keeps them all.
inline constexpr std::uint32_t max_version_days = 99999;

// The days that a text of the form "+versions:N" names; 0 for any other
// text, "+versions" included.
std::uint32_t version_days(std::string_view text);

// The keyword that the text is, compared exactly (case-sensitive, nothing
// trimmed); nullptr for any other text. A text "+versions:N" is the keyword
// "+versions" (with the days that version_days reads).
const StrategyKeyword* find_strategy_keyword(std::string_view text);

// True exactly for the texts of strategy_keywords and "+versions:N".
bool is_strategy_keyword(std::string_view text);

struct Strategy {
  bool add = false;
  bool delete_ = false;
  bool update = false;
  bool replace = false;
  bool dry_run = false;
  bool versions = false;
  // With versions on: how many days the kept copies stay; 0 keeps them all.
  std::uint32_t version_days = 0;

  bool on(Switch which) const;
  void set(Switch which, bool value);
};

// All switches start off; the keywords among the texts are applied left to
// right (the right one wins, the days of "+versions:N" included). Other
// texts change nothing.
Strategy resolve_strategy(const std::vector<std::string>& options);

// The first of a job's filter rules that is "dry-run" with a sign before
// it ("+dry-run", "-dry-run"): the grammar reads it as a glob rule, but
// nobody writes a file named so; whoever wrote it meant a rehearsal. None
// when the rules hold neither.
const std::string* signed_dry_run(const std::vector<std::string>& filter_rules);

// Appends "dry-run" to a job's strategy options when dry_run is set (the
// command line's "-dry-run") and the options do not hold "dry-run" already.
void apply_dry_run_switch(std::vector<std::string>& options, bool dry_run);

}  // namespace kelvane
