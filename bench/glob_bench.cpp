// Time of one selection-rule judgement (Filter::accepts) on realistic
// relative paths, for the rule sets users write most, and of single patterns
// by each matching route.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "platform/native_path.h"

namespace kelvane {
namespace {

constexpr std::size_t path_count = 100000;

// Paths one to eight names deep, from a fixed seed so every run judges the
// same ones; one name in sixteen is a hidden folder, one in sixteen is Chinese.
std::vector<std::string> sample_texts(char separator) {
  static constexpr const char* folders[] = {"src",   "docs", "node_modules", ".git",  "target", "release",
                                            "debug", "lib",  "tests",        "中文",  "build",  "assets",
                                            ".svn",  "objects", "packages",  "2024-06"};
  static constexpr const char* files[] = {"a.rs",        "README.md",  "中文.txt",    "main.cpp",
                                          "index.js",    "app.exe",    "report.docx", "data.xlsx",
                                          "notes.txt",   "config",     ".gitignore",  "Cargo.toml",
                                          "slides.pptx", "logo.png",   "lib.rs",      "package.json"};
  std::mt19937 engine(12345);
  const auto below = [&](std::size_t n) { return engine() % n; };
  std::vector<std::string> texts;
  texts.reserve(path_count);
  for (std::size_t i = 0; i < path_count; ++i) {
    std::string text;
    for (std::size_t depth = 1 + below(8); depth > 1; --depth) {
      text += folders[below(std::size(folders))];
      text += separator;
    }
    text += files[below(std::size(files))];
    texts.push_back(std::move(text));
  }
  return texts;
}

const std::vector<Path>& sample_paths(char separator) {
  static std::vector<Path> slashed, backslashed;
  std::vector<Path>& paths = separator == '/' ? slashed : backslashed;
  if (paths.empty())
    for (const std::string& text : sample_texts(separator)) paths.push_back(path_from_utf8(text));
  return paths;
}

// Each iteration judges the next path, so the time per iteration is the time of one call.
void judge(benchmark::State& state, std::vector<std::string> rules, char separator) {
  auto built = build_filter(std::move(rules));
  if (!built) {
    const std::string why = built.error().error.text();
    state.SkipWithError(why.c_str());
    return;
  }
  const Filter& filter = built.value();
  const std::vector<Path>& paths = sample_paths(separator);
  std::size_t i = 0, accepted = 0;
  for (auto _ : state) {
    bool verdict = filter.accepts(paths[i]);
    benchmark::DoNotOptimize(verdict);
    accepted += verdict ? 1 : 0;
    if (++i == paths.size()) i = 0;
  }
  state.counters["accepted"] =
      benchmark::Counter(static_cast<double>(accepted) / static_cast<double>(state.iterations()));
}

// No rules at all: what turning a path into the text the rules see costs.
void BM_NoRules(benchmark::State& state) { judge(state, {}, '/'); }
// The default template's ignore_dir and accept_file.
void BM_TemplateRules(benchmark::State& state) { judge(state, {"!**/.*/**", "**/*"}, '/'); }
void BM_OfficeDocuments(benchmark::State& state) { judge(state, {"**/*.{pptx,xlsx,docx,txt}"}, '/'); }
void BM_ReleaseExecutables(benchmark::State& state) {
  judge(state, {"**/target/release/*.exe", "!**/target/**"}, '/');
}
// Backslash separators: each path is first copied with "/" in their place.
void BM_TemplateRulesBackslashed(benchmark::State& state) { judge(state, {"!**/.*/**", "**/*"}, '\\'); }

BENCHMARK(BM_NoRules);
BENCHMARK(BM_TemplateRules);
BENCHMARK(BM_OfficeDocuments);
BENCHMARK(BM_ReleaseExecutables);
BENCHMARK(BM_TemplateRulesBackslashed);

// One pattern on the path texts by one route: what the shortcuts and the
// deterministic table save over the step-by-step simulation.
void BM_Route(benchmark::State& state, const char* pattern, GlobRoute route) {
  GlobPattern glob = GlobPattern::compile(pattern).value();
  static const std::vector<std::string> texts = sample_texts('/');
  std::size_t i = 0;
  for (auto _ : state) {
    bool verdict = glob.matches(texts[i], route);
    benchmark::DoNotOptimize(verdict);
    if (++i == texts.size()) i = 0;
  }
}

BENCHMARK_CAPTURE(BM_Route, hidden_folder_fastest, "**/.*/**", GlobRoute::fastest);
BENCHMARK_CAPTURE(BM_Route, hidden_folder_automaton, "**/.*/**", GlobRoute::automaton);
BENCHMARK_CAPTURE(BM_Route, hidden_folder_simulation, "**/.*/**", GlobRoute::simulation);
BENCHMARK_CAPTURE(BM_Route, target_folder_fastest, "**/target/**", GlobRoute::fastest);
BENCHMARK_CAPTURE(BM_Route, target_folder_automaton, "**/target/**", GlobRoute::automaton);
BENCHMARK_CAPTURE(BM_Route, office_endings_fastest, "**/*.{pptx,xlsx,docx,txt}", GlobRoute::fastest);
BENCHMARK_CAPTURE(BM_Route, office_endings_automaton, "**/*.{pptx,xlsx,docx,txt}", GlobRoute::automaton);
BENCHMARK_CAPTURE(BM_Route, release_exe_fastest, "**/target/release/*.exe", GlobRoute::fastest);
BENCHMARK_CAPTURE(BM_Route, release_exe_automaton, "**/target/release/*.exe", GlobRoute::automaton);
BENCHMARK_CAPTURE(BM_Route, everything_fastest, "**/*", GlobRoute::fastest);

}  // namespace
}  // namespace kelvane

BENCHMARK_MAIN();
