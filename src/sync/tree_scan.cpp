#include "sync/tree_scan.h"

#include <optional>

namespace kelvane {

namespace {

// The job's filter, counting what it takes for the progress shown while the
// scan runs (the files found are the files it accepts).
class CountingFilter final : public PathFilter {
 public:
  CountingFilter(const PathFilter& filter, RunProgress& progress) : filter_(filter), progress_(progress) {}
  bool accepts(PathView relative_path) const override {
    if (!filter_.accepts(relative_path)) return false;
    progress_.found(++found_);
    return true;
  }

 private:
  const PathFilter& filter_;
  RunProgress& progress_;
  mutable std::size_t found_ = 0;
};

}  // namespace

FileList scan_tree(RunLog& log, std::string_view label, const Path& root, const PathFilter& filter, FileOps& ops,
                   const Path* leave_out, PathView pass_over) {
  log.write_text(std::string(label) + " " + path_display(root) + ", scanning, ");
  std::optional<CountingFilter> counting;
  if (log.progress().active()) counting.emplace(filter, log.progress());
  FileList files = ops.list_files(root, counting ? static_cast<const PathFilter&>(*counting) : filter, leave_out, pass_over);
  log.write_line(std::to_string(files.size()) + " files found");
  return files;
}

}  // namespace kelvane
