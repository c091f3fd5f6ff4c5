/*
 * Turns the text of a configuration file into an account of what a run would do with it, without
 * copying anything. The text goes through parse_jobs twice, at the given instant and at one that
 * differs in every date and time field, and an observer records what the parser meets; comparing
 * the two passes shows which targets hold placeholders. One explainer object then takes the
 * recorded jobs in file order, compiles their rules, judges the asked paths and gathers warnings.
 * Findings about lines or the whole file stay apart from those of a job. explain_file adds reading
 * the file and the checks made on disk, which need the finished explanation of the text.
 */
#include "explain/explain.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "explain/folder_checks.h"
#include "explain/rule_checks.h"
#include "filter/filter.h"
#include "jobs/config_file.h"
#include "jobs/config_naming.h"
#include "jobs/job_grammar.h"
#include "platform/native_path.h"
#include "platform/unicode.h"
#include "sync/disk_file_ops.h"
#include "sync/job_report.h"

namespace kelvane {

// Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about
// "literal" + std::string.
std::string in_quotes(std::string_view text) {
  std::string out(1, '"');
  out.append(text);
  out += '"';
  return out;
}

// Counts the file's own findings and those held by its jobs, since a finding is stored in one
// place or the other. Notes have no part in it, so they cannot change the exit status.
std::size_t Explanation::count(Severity severity) const {
  std::size_t n = 0;
  for (const Finding& finding : findings) n += finding.severity == severity;
  for (const ExplainedJob& job : jobs)
    for (const Finding& finding : job.findings) n += finding.severity == severity;
  return n;
}

// Errors are looked at first, so a file with one error and three warnings gives 2 whether strict
// is set or not; the same file without the error gives 1 when strict and 0 otherwise.
int exit_status(const Explanation& explanation, bool strict) {
  if (explanation.count(Severity::error) > 0) return 2;
  if (strict && explanation.count(Severity::warning) > 0) return 1;
  return 0;
}

namespace {

// Copies the viewed texts, so that a record does not depend on how long the text behind the
// parser's views lives.
std::vector<std::string> owned(const std::vector<std::string_view>& views) {
  return std::vector<std::string>(views.begin(), views.end());
}

// Everything the parser tells its observer in one pass, kept as owned text,
// and the reports it returns.
struct ParseRecord final : ParseObserver {
  struct Macro {
    std::size_t line;
    std::string name;
  };
  struct Made {
    std::size_t line;
    Job job;
    std::vector<ExplainedOption> options;  // in expansion order
    // Lets check_rules tell a job that took the default and still has no rules from one that found
    // no default to take.
    bool took_default;
  };
  struct Dropped {
    std::size_t line;
    ExplainedOption option;
    Drop why;
  };

  // The third argument stays unnamed and is not kept: the hints and findings need no more than a
  // macro's name and line.
  void macro_defined(std::size_t line, std::string_view name, std::string_view) override {
    macros.push_back({line, std::string(name)});
  }
  void job_made(std::size_t line, const Job& job, const std::vector<Option>& options, bool took_default) override {
    // Made starts with an empty option list because the parser's options hold views; the loop
    // below fills it with owned copies.
    Made made{line, job, {}, took_default};
    for (const Option& option : options) made.options.push_back({std::string(option.text), owned(option.macros)});
    jobs.push_back(std::move(made));
  }
  void option_dropped(std::size_t line, const Option& option, Drop why) override {
    dropped.push_back({line, {std::string(option.text), owned(option.macros)}, why});
  }

  std::vector<Macro> macros;
  std::vector<Made> jobs;
  // The drops of all jobs in one list; check_drops picks out a job's own by line number.
  std::vector<Dropped> dropped;
  // Filled from the value parse_jobs returns, not by an observer call.
  std::vector<LineReport> reported;
};

ParseRecord parse_recorded(std::string_view text, const LocalDateTime& now) {
  ParseRecord record;
  // The returned jobs are let go: the observer has kept its own copies, together with the macro
  // chains that a plain Job does not carry here.
  record.reported = parse_jobs(text, now, &record).reports;
  return record;
}

// An instant that differs from now in every field a placeholder can show
// (the quarter too), so a target that changes between the two readings is
// exactly one written with placeholders.
LocalDateTime other_instant(const LocalDateTime& now) {
  LocalDateTime other = now;
  other.year = now.year + 1;
  // Half a year on, counted from zero for the remainder: October gives (10 - 1 + 6) % 12 + 1 = 4,
  // so the fourth quarter becomes the second.
  other.month = (now.month - 1 + 6) % 12 + 1;
  // The result lies between 1 and 28, a day that every month has, and it differs from the given
  // day: 28 gives 1, 29 gives 2 and 31 gives 4.
  other.day = now.day % 28 + 1;
  other.hour = (now.hour + 1) % 24;
  other.minute = (now.minute + 1) % 60;
  other.second = (now.second + 1) % 60;
  return other;
}

// A path given as text (the configuration file, a path asked about) as
// kelvane's messages show paths.
std::string shown_path(std::string_view text) { return path_display(path_from_utf8(text)); }

// The index counts from zero and the shown number from one: index 0 with the text *.txt reads rule
// 1 "*.txt".
std::string rule_name(std::size_t index, const ExplainedRule& rule) {
  return "rule " + std::to_string(index + 1) + " " + in_quotes(rule.option.text);
}

std::string chain_text(const std::vector<std::string>& macros) {
  std::string out;
  // The separator goes in front of every name but the first, so docs and office give "docs >
  // office", and an empty chain gives an empty text.
  for (const std::string& macro : macros) out += (out.empty() ? "" : " > ") + macro;
  return out;
}

// A folder as written, for comparing two of them: separators as "/", no
// repeated or trailing separator, and letter case ignored when it starts
// with a drive (Windows folders are case-insensitive).
std::string folder_key(std::string_view folder) {
  std::string key;
  for (char c : folder) {
    char d = c == '\\' ? '/' : c;
    // Compares with what is already in the key, so a run of mixed separators also shrinks to one
    // "/".
    if (d == '/' && !key.empty() && key.back() == '/') continue;
    key += d;
  }
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  if (key.size() >= 2 && key[1] == ':') key = ascii_lower(key);
  return key;
}

// Takes two results of folder_key; outer must not be empty, since its last character is read.
// Equal folders give false. The character after the shared start has to be a separator, so
// /data/old lies inside /data but /database does not; an outer of "/" already ends in one.
bool lies_inside(const std::string& inner, const std::string& outer) {
  if (inner.size() <= outer.size() || inner.compare(0, outer.size(), outer) != 0) return false;
  return outer.back() == '/' || inner[outer.size()] == '/';
}

// The folders of target above its first component that differs from
// other, the same target at another instant: the part of the target that
// every run shares. All of target when the two are one.
Path fixed_part(const Path& target, const Path& other) {
  // For /backup/2026-10/docs and /backup/2027-04/docs the shared start is /backup/202, 11
  // characters. Walking back to just after a separator leaves /backup/, and trimming gives
  // /backup. Without the walk back, half a folder name would pass for a folder.
  std::size_t same = 0;
  while (same < target.size() && same < other.size() && target[same] == other[same]) ++same;
  // Both lengths are compared, because one target may be just the start of the other, and then the
  // last component still differs.
  if (same == target.size() && same == other.size()) return target;
  while (same > 0 && !is_path_separator(target[same - 1])) --same;
  Path fixed = target.substr(0, same);
  while (fixed.size() > 1 && is_path_separator(fixed.back())) {
    Path shorter = fixed.substr(0, fixed.size() - 1);
    if (is_absolute_path(fixed) && !is_absolute_path(shorter)) break;
    fixed = std::move(shorter);
  }
  return fixed;
}

// Explains one job after another with the same object. The macro lines are built once for the
// file; everything else is state of the current job and is reset on each call of explain. The
// record and the paths are held by reference and must outlive the object.
class JobExplainer {
 public:
  JobExplainer(const ParseRecord& record, const std::vector<std::string>& paths) : record_(record), paths_(paths) {
    for (const ParseRecord::Macro& macro : record.macros) macro_lines_[macro.name].push_back(macro.line);
  }

  // other_target is the job's target at another instant, when the line made a job then.
  ExplainedJob explain(const ParseRecord::Made& made, const Path* other_target) {
    // The last call moved job_ out, which leaves its contents unspecified, so a fresh value has to
    // come before the first field is set.
    job_ = ExplainedJob{};
    job_.line = made.line;
    job_.source = path_display(made.job.source);
    job_.target = path_display(made.job.target);
    // With no target from the other instant there is nothing to compare: the job counts as having
    // no placeholders, and its whole target as fixed.
    job_.target_has_placeholders = other_target && path_display(*other_target) != job_.target;
    job_.fixed_target = other_target ? fixed_part(made.job.target, *other_target) : made.job.target;
    job_.job = made.job;
    job_.took_default = made.took_default;

    // The job's own lists decide which option is a rule and which a switch;
    // the observer's list only says where each text came from (texts are
    // unique within a job).
    std::unordered_map<std::string, const std::vector<std::string>*> origin;
    // Points into made.options rather than copying the chains; made outlives this call, so the
    // pointers hold.
    for (const ExplainedOption& option : made.options) origin.emplace(option.text, &option.macros);
    const auto option_for = [&](const std::string& text) {
      auto found = origin.find(text);
      return ExplainedOption{text, found == origin.end() ? std::vector<std::string>{} : *found->second};
    };
    // The true is a provisional polarity. compile_rules sets the real one for a valid rule, while
    // an invalid rule keeps it and is known by its message instead.
    for (const std::string& text : made.job.filter_rules) job_.rules.push_back({option_for(text), true, {}});
    for (const std::string& text : made.job.strategy_options) job_.strategy_options.push_back(option_for(text));
    job_.strategy = resolve_strategy(made.job.strategy_options);

    // compile_rules has to come before check_rules, which reads patterns_ by rule index. The
    // strategy and the placeholder flag are already set above because the later checks read them.
    compile_rules();
    judge_paths(made.job.filter_rules);
    check_rules();
    check_strategy();
    check_drops();
    check_folders();
    // A member is not moved by a plain return; without std::move the whole job would be copied.
    return std::move(job_);
  }

 private:
  void add(Severity severity, std::string text) { job_.findings.push_back({severity, job_.line, std::move(text)}); }
  void warn(std::string text) { add(Severity::warning, std::move(text)); }

  // Each rule compiled on its own, by the program's own build_filter, to
  // learn its polarity and the message an invalid one makes the program print.
  void compile_rules() {
    // Both branches below push one entry for a rule, so patterns_[i] belongs to job_.rules[i]; an
    // invalid rule holds its place with an empty entry.
    patterns_.clear();
    for (std::size_t i = 0; i < job_.rules.size(); ++i) {
      ExplainedRule& rule = job_.rules[i];
      Expected<Filter, RuleError> single = build_filter({rule.option.text});
      if (single) {
        rule.accept = single.value().rules().front().accept;
        patterns_.push_back(rule.accept ? rule.option.text : rule.option.text.substr(1));
      } else {
        rule.invalid = invalid_pattern_line(rule.option.text, single.error().error);
        patterns_.push_back(std::nullopt);
        add(Severity::error, rule_name(i, rule) + " is no valid pattern; kelvane prints: " + *rule.invalid);
      }
    }
  }

  void judge_paths(const std::vector<std::string>& rule_texts) {
    // All rules are built together here, so one bad pattern leaves the job unjudged and without
    // verdicts. explain_text later looks for the first such job to tell where the run stops.
    Expected<Filter, RuleError> filter = build_filter(rule_texts);
    job_.judged = filter.ok();
    if (!filter) return;
    std::string scratch;
    for (const std::string& path_text : paths_) {
      Path path = path_from_utf8(path_text);
      PathVerdict verdict;
      verdict.path = path_text;
      // An absolute path is tried below the source and then below the target, and the first folder
      // that holds it wins. Rules see relative paths, so the part below that folder is what gets
      // judged.
      if (is_absolute_path(path)) {
        const std::pair<const char*, const Path*> folders[] = {{"source", &job_.job.source},
                                                               {"target", &job_.job.target}};
        for (const auto& [name, folder] : folders) {
          if (auto below = path_below(path, absolute_folder(*folder))) {
            verdict.below = std::move(below);
            verdict.below_folder = name;
            break;
          }
        }
        if (!verdict.below) {
          // A path in neither folder still gets its verdict entry, marked as outside, with no rule
          // applied to it.
          verdict.outside = true;
          job_.verdicts.push_back(std::move(verdict));
          continue;
        }
        path = path_from_utf8(*verdict.below);
      }
      verdict.accepted = filter.value().accepts(path);
      // The deciding rule, found the way accepts finds it: the first whose
      // pattern matches the path's rule text.
      const std::string_view text = rule_text(PathView(path), scratch);
      const std::vector<FilterRule>& rules = filter.value().rules();
      for (std::size_t i = 0; i < rules.size(); ++i) {
        // Stops at the first match because a later matching rule has no say. When no pattern
        // matches, verdict.rule stays unset.
        if (rules[i].pattern.matches(text)) {
          verdict.rule = i;
          break;
        }
      }
      job_.verdicts.push_back(std::move(verdict));
    }
  }

  void check_rules() {
    const std::vector<ExplainedRule>& rules = job_.rules;
    if (rules.empty()) {
      std::string text = "the job has no filter rules, so it selects no file and does nothing";
      if (!job_.took_default && job_.strategy_options.empty())
        text += " (a line with no options takes the macro default, but none is defined above it)";
      warn(text);
      return;
    }
    // An invalid rule counts here as one that might accept, since its polarity was never learnt;
    // its own error already tells the user what to mend.
    if (std::none_of(rules.begin(), rules.end(), [](const ExplainedRule& rule) { return rule.accept || rule.invalid; }))
      warn("every rule of the job ignores (\"!\"), so it selects no file and does nothing");

    // Rule indexes start again with each job, so entries left from the previous one would point at
    // the wrong rules.
    first_with_text_.clear();
    spanning_.clear();
    for (std::size_t i = 0; i < rules.size(); ++i) {
      // An invalid rule has no pattern to examine and got its error in compile_rules. Skipping it
      // also keeps it out of the search for covering rules.
      if (!patterns_[i]) continue;
      const std::string& pattern = *patterns_[i];
      // Done before any warning, so that later rules can find this one whatever is said about it.
      // covering_rule leaves out rule i itself.
      remember_for_covering(i);
      const std::string name = rule_name(i, rules[i]);
      if (auto mark = full_width_mark(rules[i].option.text)) warn(name + " holds " + *mark);
      // A pattern that can match nothing gets that reason alone; asking whether an earlier rule
      // covers it would add nothing.
      if (auto why = never_matches(pattern)) {
        warn(name + " " + *why);
      } else if (auto earlier = covering_rule(i)) {
        if (matches_every_path(*patterns_[*earlier]))
          warn(name + " never decides: " + rule_name(*earlier, rules[*earlier]) + " before it matches every path");
        else
          warn(name + " never decides: " + rule_name(*earlier, rules[*earlier]) +
               " before it matches every path it matches");
      }
      // The three cases of this chain exclude each other, the most specific first: +dry-run would
      // otherwise be described as a misspelt switch or as a plain file name.
      if (rules[i].option.text == "+dry-run" || rules[i].option.text == "-dry-run") {
        // kelvane refuses such a job; a recipe that checks first stops here.
        add(Severity::error, name + " is dry-run written with a sign, which kelvane does not read: kelvane refuses "
                                    "to run this job (write dry-run, without a sign, to rehearse it)");
      } else if (auto keyword = resembles_switch(rules[i].option.text)) {
        warn(name + " is no strategy switch (they are written exactly, as in \"" + *keyword +
             "\"), so it is a filter rule for a file of that name");
      } else if (!has_glob_character(pattern) && pattern.find_first_of("/\\") == std::string::npos &&
                 !pattern.empty()) {
        warn(name + " names no macro and has no glob character, so it " + (rules[i].accept ? "keeps" : "ignores") +
             " only a file named " + in_quotes(pattern) + " at the top of the folders" + macro_hint(rules[i].option.text));
      }
      // This and the two checks after it stand outside the chain, so one rule can draw several
      // warnings.
      if (auto blank = stray_blank(pattern)) warn(name + " has " + *blank + "; blanks are matched as written");
      if (auto mark = missing_bar(rules[i].option.text))
        warn(name + " has a blank and then \"" + *mark + "\": a missing \"|\"? As written it is one pattern, " +
             "blank and \"" + *mark + "\" included");
      if (top_level_only(pattern))
        warn(name + " matches at the top level only: did you mean " +
             in_quotes((rules[i].accept ? "**/" : "!**/") + pattern) + "?");
    }
  }

  // The first valid rule before rule i that matches every path rule i
  // matches. Only an earlier rule with "**" in it, or one with the same
  // text, can (see covers), so a long list of plain rules costs no more
  // than one pass.
  std::optional<std::size_t> covering_rule(std::size_t i) const {
    const std::string& pattern = *patterns_[i];
    std::optional<std::size_t> found;
    auto same = first_with_text_.find(pattern);
    // The first rule with a text finds itself in the map, hence the comparison with i.
    if (same != first_with_text_.end() && same->second < i) found = same->second;
    for (std::size_t e : spanning_) {
      if (e >= i || (found && e > *found)) break;
      if (covers(*patterns_[e], pattern)) return e;
    }
    return found;
  }

  void remember_for_covering(std::size_t i) {
    const std::string& pattern = *patterns_[i];
    // emplace leaves an existing entry alone, so the map keeps the earliest rule with a given
    // pattern.
    first_with_text_.emplace(pattern, i);
    if (pattern.find("**") != std::string::npos) spanning_.push_back(i);
  }

  // What may have been meant by an option that names no macro.
  std::string macro_hint(const std::string& text) const {
    if (text.size() > 1 && text.front() == '!') {
      auto negated = macro_lines_.find(text.substr(1));
      // The front entry is the earliest definition, so this asks whether at least one of them lies
      // above the job.
      if (negated != macro_lines_.end() && negated->second.front() < job_.line)
        return "; \"!\" in front of a macro name does not turn the macro around";
    }
    auto named = macro_lines_.find(text);
    if (named != macro_lines_.end()) {
      // Defined, yet not expanded: every definition lies below this job.
      return "; a macro of that name is defined at line " + std::to_string(named->second.front()) +
             ", below this job, and a job sees only the macros above it";
    }
    // A close name among the macros above; not looked for in files with
    // very many macros, where it would cost too much.
    const ParseRecord::Macro* closest = nullptr;
    // Starting at 3 lets through names one or two edits away.
    std::size_t best = 3;
    if (record_.macros.size() <= max_macros_for_hints) {
      for (const ParseRecord::Macro& macro : record_.macros) {
        if (macro.line > job_.line) break;
        std::size_t distance = edit_distance(macro.name, text);
        // The distance must also be smaller than the text, or a two-letter option would resemble
        // any two-letter macro. Since it must beat the best so far, the first of equally close
        // names stays.
        if (distance > 0 && distance < best && distance < text.size()) {
          best = distance;
          closest = &macro;
        }
      }
    }
    if (closest)
      return "; did you mean the macro " + in_quotes(closest->name) + " (line " + std::to_string(closest->line) + ")?";
    // "!node_modules": a folder to leave out, wherever it lies.
    if (text.size() > 1 && text.front() == '!')
      return "; to ignore a folder of that name wherever it lies, write " + in_quotes("!**/" + text.substr(1) + "/**");
    return "; a misspelt macro name?";
  }

  void check_strategy() {
    // The checks do not exclude each other, so one job may get several of these warnings.
    const Strategy& s = job_.strategy;
    if (!s.add && !s.delete_ && !s.update && !s.replace)
      warn("no strategy switch is on (+add, +delete, +update, +replace), so the job changes nothing");
    if (s.replace)
      warn("\"+replace\" is on: every file both folders hold whose source copy is not newer (older, or of the same "
           "time) is overwritten on every run, a newer copy in the target included");
    if (s.versions && !s.delete_ && !s.update && !s.replace)
      warn("\"+versions\" keeps the old copies of files the job overwrites or deletes, but with +update, "
           "+replace and +delete off it overwrites and deletes nothing");
    if (s.versions && job_.target_has_placeholders)
      warn("\"+versions\" into a target with date and time placeholders: each snapshot folder keeps its own "
           "earlier versions, and a snapshot that is new at every run has none to keep");
    if (s.delete_ && job_.target_has_placeholders)
      warn("\"+delete\" into a target with date and time placeholders: every new snapshot folder starts empty and "
           "older ones are never visited, so delete acts only within the current snapshot");
  }

  void check_drops() {
    for (const ParseRecord::Dropped& drop : record_.dropped) {
      if (drop.line != job_.line) continue;
      const std::vector<std::string>& chain = drop.option.macros;
      const std::string through = chain.empty() ? "" : " (through " + chain_text(chain) + ")";
      // The reasons are told apart in this order: too deep, a macro found in its own chain, and a
      // repeated switch. Other repeats change nothing worth a warning and pass silently.
      if (drop.why == ParseObserver::Drop::too_deep) {
        warn("macro " + in_quotes(drop.option.text) + through + " lies deeper than " + std::to_string(max_macro_depth) +
             " levels and is dropped with everything it holds");
      } else if (std::find(chain.begin(), chain.end(), drop.option.text) != chain.end()) {
        warn("macro " + in_quotes(drop.option.text) + " names itself" + through + "; the inner use gives nothing");
      } else if (const StrategyKeyword* keyword = find_strategy_keyword(drop.option.text);
                 keyword && keyword->which != Switch::dry_run && job_.strategy.on(keyword->which) != keyword->on) {
        // Reached when the dropped switch says the opposite of what the job ends up with. In
        // +delete, -delete, +delete the last is a repeat; if delete then resolves to off, the
        // user's final word was lost, and the message says so.
        warn(in_quotes(drop.option.text) + through +
             " is dropped: the job met it before and keeps only an option's first occurrence, so " +
             std::string(switch_name(keyword->which)) + " ends up " + (keyword->on ? "off" : "on"));
      }
    }
  }

  void check_folders() {
    const std::string source = folder_key(job_.source);
    const std::string target = folder_key(job_.target);
    // Equality is asked first, since lies_inside gives false for equal folders and they would go
    // unnoticed.
    if (source == target) {
      warn("source and target are the same folder");
    } else if (lies_inside(target, source)) {
      warn("the target lies inside the source, so the source scan also sees the files copied before");
    } else if (lies_inside(source, target)) {
      warn(std::string("the source lies inside the target, so the target scan also sees the source's own files") +
           (job_.strategy.delete_ ? ", and \"+delete\" deletes them" : ""));
    }
    // Goes over pointers so that the address tells which of the two fields is at hand, even when
    // both hold the same text.
    for (const std::string* folder : {&job_.source, &job_.target}) {
      if (folder->find("\xEF\xBD\x9C") != std::string::npos)  // U+FF5C
        warn(std::string(folder == &job_.source ? "the source" : "the target") + " " + in_quotes(*folder) +
             " holds a full-width \"｜\" (U+FF5C), which does not separate fields as \"|\" does");
    }
  }

  static constexpr std::size_t max_macros_for_hints = 1000;

  const ParseRecord& record_;
  const std::vector<std::string>& paths_;
  std::unordered_map<std::string, std::vector<std::size_t>> macro_lines_;  // name to its definition lines, in order
  ExplainedJob job_;
  std::vector<std::optional<std::string>> patterns_;  // each rule's pattern; none when it does not compile
  std::unordered_map<std::string, std::size_t> first_with_text_;  // pattern to the first rule with it
  std::vector<std::size_t> spanning_;                             // the rules whose pattern holds "**"
};

// Adds the findings that belong to a line rather than to a job: lines the parser rejected, macros
// that were probably meant as something else, and a byte-order mark.
void explain_lines(std::string_view text, const ParseRecord& record, Explanation& explanation) {
  for (const LineReport& report : record.reported) {
    std::string finding = "kelvane skips this line and prints: " + report.message;
    if (report.message.find("\xEF\xBD\x9C") != std::string::npos)
      finding += " (the full-width \"｜\", U+FF5C, does not separate fields as \"|\" does)";
    explanation.findings.push_back({Severity::error, report.line, std::move(finding)});
  }
  for (const ParseRecord::Macro& macro : record.macros) {
    // A bar in a macro's name suggests a job line in which a "=" turned everything before it into
    // a name.
    if (macro.name.find('|') != std::string::npos)
      explanation.findings.push_back(
          {Severity::warning, macro.line,
           "this line holds \"=\", so it defines a macro named " + in_quotes(macro.name) +
               " and makes no job; a job line cannot hold \"=\""});
    else if (macro.name.empty())
      explanation.findings.push_back(
          {Severity::warning, macro.line, "this line defines a macro with an empty name, which no option can name"});
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    // Notepad writes UTF-8 with this mark; kelvane keeps it as text.
    std::string finding = "the file starts with a byte-order mark, which kelvane reads as part of this line";
    if (!record.macros.empty() && record.macros.front().line == 1)
      finding += ": the macro it defines is named \"\xEF\xBB\xBF" + record.macros.front().name.substr(3) +
                 "\" with the mark in front, and no option names it";
    else if (!record.jobs.empty() && record.jobs.front().line == 1)
      finding += ": the job's source folder begins with it";
    explanation.findings.push_back({Severity::warning, 1, std::move(finding)});
  }
  // The findings were added kind by kind, so they are sorted back into file order; the stable sort
  // keeps the order of adding among those on one line.
  std::stable_sort(explanation.findings.begin(), explanation.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
}

Finding not_utf8_finding() {
  return {Severity::error, 0,
          "the file is not valid UTF-8; kelvane prints \"failed: " + std::string(not_utf8_text) +
              "\" and runs none of its jobs"};
}

}  // namespace

Explanation explain_text(std::string_view text, const LocalDateTime& now, const std::vector<std::string>& paths) {
  Explanation explanation;
  // Text that is not UTF-8 is not parsed at all, so the explanation holds this one finding and no
  // jobs.
  if (!is_valid_utf8(text)) {
    explanation.findings.push_back(not_utf8_finding());
    return explanation;
  }
  const ParseRecord record = parse_recorded(text, now);
  const ParseRecord probe = parse_recorded(text, other_instant(now));
  // Keyed by line, not by position: a line may make a job at one instant and not at the other,
  // which would shift positions against each other.
  std::map<std::size_t, Path> probe_targets;
  for (const ParseRecord::Made& made : probe.jobs) probe_targets[made.line] = made.job.target;

  explanation.paths = paths;
  for (const std::string& path : paths) {
    // A pattern that can match no path is exactly one shaped like no path
    // the scan gives. An absolute path is judged below each job's folders.
    if (never_matches(path) && !is_absolute_path(path_from_utf8(path)))
      explanation.notes.push_back("the path " + in_quotes(shown_path(path)) +
                                  " is unlike any path kelvane judges: those are relative to a job's folders, with no "
                                  "leading \"/\" or \"./\" and no trailing \"/\" (docs/a.txt)");
  }
  JobExplainer explainer(record, paths);
  for (const ParseRecord::Made& made : record.jobs) {
    auto other = probe_targets.find(made.line);
    explanation.jobs.push_back(explainer.explain(made, other == probe_targets.end() ? nullptr : &other->second));
  }
  explain_lines(text, record, explanation);

  // Only the first unjudged job gets the stop finding, because the run does not reach a later one.
  // The jobs behind it are still explained in full.
  for (std::size_t i = 0; i < explanation.jobs.size(); ++i) {
    ExplainedJob& job = explanation.jobs[i];
    if (job.judged) continue;
    explanation.stops_at = i;
    job.findings.push_back({Severity::error, job.line,
                            "kelvane stops at this job with exit status 101: neither it nor any job after it runs, "
                            "in this file or in the files named after it"});
    break;
  }
  return explanation;
}

Explanation explain_file(std::string_view config_path, const LocalDateTime& now,
                         const std::vector<std::string>& paths, bool outcome) {
  Expected<std::string, ConfigReadError> content = read_config_file(config_path);
  Explanation explanation;
  if (content) {
    explanation = explain_text(content.value(), now, paths);
    DiskFileOps disk;
    const Path config = path_from_utf8(config_path);
    // Runs on the finished explanation, as the folders to look at come from its jobs.
    check_folders(explanation, disk, RunFiles{config, log_path_for(config)}, outcome);
  } else if (content.error().reason == ConfigReadError::Reason::not_utf8) {
    explanation.findings.push_back(not_utf8_finding());
  } else {
    if (content.error().reason == ConfigReadError::Reason::missing)
      explanation.findings.push_back(
          {Severity::error, 0,
           "the file does not exist; kelvane would write its commented template there and run no job"});
    else
      explanation.findings.push_back(
          {Severity::error, 0,
           "kelvane cannot read the file and runs none of its jobs; it prints: # Reading jobs from " +
               shown_path(config_path) + ", failed: " + read_failure_text(content.error())});
    // Returns before the check of the argument's name. A file that was read but is not UTF-8 does
    // go on to that check, and so may get both findings.
    return explanation;
  }
  // kelvane refuses such an argument and runs nothing: a recipe that
  // checks first stops as kelvane would.
  if (!is_config_argument(config_path))
    explanation.findings.insert(
        explanation.findings.begin(),
        {Severity::error, 0,
         "kelvane takes an argument for a configuration file only when it ends in \"txt\", so it would refuse " +
             in_quotes(shown_path(config_path)) + " and run nothing (exit status 2)"});
  return explanation;
}

}  // namespace kelvane
