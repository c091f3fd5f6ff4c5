// The comparison of a job's two sorted lists and its actions.
#pragma once

#include <string>
#include <vector>

#include "jobs/strategy.h"
#include "output/run_log.h"
#include "platform/file_stamp.h"
#include "platform/native_path.h"
#include "sync/file_list.h"
#include "sync/file_ops.h"
#include "sync/job_report.h"
#include "sync/versions.h"

namespace kelvane {

class OverlappedOps;

// A file of the run that lies in the job's target, which the job leaves alone.
// It is known by its identity, and by its name in its folder, for file
// systems that number each spelling of a name apart.
struct GuardedFile {
  FileStamp stamp;
  const char* what;  // how the line that leaves it alone names it
  FileId folder = {};  // the identity of the folder that holds it
  Path name = {};      // its name there, as the run spells it
  // Its paths below the target where a view shows it, which identity cannot
  // tell (a FUSE view of its folder or of a folder above).
  std::vector<Path> seen_at = {};
  Path path = {};        // as the run names it
  bool written = false;  // the run writes it (the log): its size and time change all along
};

// What the comparison decided for one path, as data: the action, and what
// decided it. kelvane-explain's --outcome asks the engine for these rather
// than reading its lines back.
enum class PathAction { add, update, replace, delete_, nothing, error };
enum class PathReason {
  only_source,           // add; with add off, nothing
  only_target,           // delete; with delete off, nothing
  source_newer,          // update; with update off, nothing
  source_not_newer,      // replace; with replace off, nothing
  no_overwrite,          // both hold it, update and replace off: nothing
  times_unread,          // both hold it, a time could not be read: replace with both on, else nothing
  source_folder_unread,  // only the target holds it, in a source folder not read: nothing
  source_empty,          // only the target holds it, and the source holds no file: nothing
  untold_mount,          // only the target holds it, below a mount that may show the source: nothing
  left_alone,            // a file of the run: nothing; detail says which
  failed,                // error; detail is the failure line
  not_tried,             // error; detail says why no copy was tried
};
struct PathDecision {
  PathAction action = PathAction::nothing;
  PathReason reason = PathReason::only_source;
  std::string detail = {};
};

// Told of every decision, for each path of the two lists (a path may be
// told more than once: a rename to the source's spelling, then its
// comparison).
class DecisionSink {
 public:
  virtual ~DecisionSink() = default;
  virtual void decided(PathView relative, const PathDecision& decision) = 0;
};

// What the comparison and its actions need of a running job.
struct SyncContext {
  Path source;
  Path target;
  FileOps& ops;  // the job's file operations (a DryRunFileOps in a dry run)
  Strategy strategy;
  RunLog& log;
  std::vector<GuardedFile> guarded = {};  // files of the run inside the target
  DecisionSink* decisions = nullptr;      // told of every decision, when given
  // With +versions: where the old copies go before an overwrite or a
  // deletion; none without.
  VersionKeeper* versions = nullptr;
  // The target keeps earlier versions (the job's or an earlier one's): no
  // source file goes into the versions folder's name.
  bool versions_folder_reserved = false;
  // Where the target or the source is remote: ops itself, which runs the
  // copies on threads of their own and keeps the lines in order.
  OverlappedOps* overlapped = nullptr;
};

// Walks both sorted lists once, side by side, and acts on every path by the
// strategy: a path only the source has is added, one only the target has is
// deleted, one in both is updated or replaced by the files' times (read
// only when update or replace is on).
//
// Names go by the target's own rules, never by sizes or times: a source
// path and a target path are one name when they lie in the same folder and
// that target folder takes their spellings for one (letter case, found out
// read-only once per folder, only where a question arises), or when the
// target's look-up of the source's spelling finds that very file. Such a
// pair is never copied over by an add and never deleted; with add on, the
// target's file and folders take the source's spelling by a rename in place
// that never replaces another entry, "add" for each file whose spelling the
// target then lists; then it compares like a path in both trees. Source
// paths that are one name in the target (twins): the one the target holds
// a copy of, else the first in the order, takes the name, and every other
// gets "add failed on {}: ... the target's file system takes this name for
// another file", as does a name the target finds only as another file's
// (through a short name, of the file or of a folder on its way, or where
// the volume folds letters the table keeps apart). The configuration file
// being run and its log are left alone by identity and by the same name
// rule. A copy whose source changed while it was read is not published:
// "{add|update|replace} not done on {path}: {error}", as an error, the
// target left as it was. An add never replaces a file it finds at its path;
// where the folder lists it by this very spelling it is then a path in both
// trees. A path only the target has is not deleted while it lies below a
// mount of the target that may show the source and cannot be told from it
// (a network or FUSE mount of a remote path): "# delete skipped below
// {folder}: a network or FUSE mount that may show the source" says so once
// per mount. Nor is it deleted while it lies in a source folder
// that could not be read: "delete skipped, source not fully read: {folder}:
// {error}" says so once per such folder, as an error. A source read whole
// that holds no file the rules keep deletes nothing of a target that holds
// some: "delete skipped, the source holds no file: {source}: {error}" says
// so once, as an error, with how many files of the target stay. A source root that
// could not be read at all is an error of the job whatever its strategy:
// when no deletion said so, "source not read: {source}: {error}" does, after
// the job's actions.
//
// With versions, each old copy that an update or a replace overwrites, and
// each file a deletion removes, is first set aside among the earlier
// versions; where that fails, the action fails with its own line and the
// old copy stays. A source path in the versions folder's name is refused
// while the target keeps versions there ("add failed on {}: ... the target
// keeps its earlier versions under this name").
void reconcile(SyncContext& context, const FileList& source, const FileList& target, JobCounts& counts);

}  // namespace kelvane
