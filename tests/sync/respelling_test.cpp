#include "sync/respelling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/temp_name.h"
#include "support/fake_file_ops.h"
#include "sync_fixture.h"

namespace kelvane {
namespace {

using testing::denied;
using testing::FakeFileOps;
using testing::FakeOp;
using testing::sorted_listing;

// A source and a target in one fake file system, their sorted lists, and
// the respelling of the target by them.
struct Trees {
  explicit Trees(const std::vector<const char*>& files, bool case_blind = true) {
    fs.add_folder("src");
    fs.add_folder("dst");
    for (const char* file : files) fs.add_file(file, 5);
    if (case_blind) fs.make_case_blind("dst");
    source = sorted_listing(fs, "src");
    target = sorted_listing(fs, "dst");
    fs.clear_record();
  }

  FakeFileOps fs;
  const Path root = path_from_utf8("dst");
  FileList source, target;
  TargetFolding folding{fs, root};
  Respelling respelling{fs, root, source, target, folding};
};

std::string shown(const std::optional<Path>& path) { return path ? path_display(*path) : "(none)"; }

std::string shown(const std::optional<RespellFailure>& failure) {
  return failure ? path_display(failure->path) + ": " + display(failure->error) : "(none)";
}

// The renames the target's folders take on the way to a source path, and
// the spelling of the path's folder the target has afterwards.
TEST(Respelling, FoldersTakeTheSourcesSpellingWhereTheTargetFoldsIt) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    bool case_blind;
    const char* path;  // a source path
    const char* folder;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"a file at the top has no folders", {"src/A.txt", "dst/a.txt"}, true, "A.txt", "", {}},
      {"every folder on the way, the shallower first", {"src/Docs/New/a", "dst/docs/new/a"}, true, "Docs/New/a",
       "Docs/New", {"rename_entry dst/docs -> Docs", "rename_entry dst/Docs/new -> New"}},
      {"a folder spelled alike stays", {"src/docs/New/a", "dst/docs/new/a"}, true, "docs/New/a", "docs/New",
       {"rename_entry dst/docs/new -> New"}},
      {"a folder the target lacks is the source's", {"src/Docs/Fresh/a", "dst/docs/x"}, true, "Docs/Fresh/a",
       "Docs/Fresh", {"rename_entry dst/docs -> Docs"}},
      {"the first source spelling in the order wins", {"src/Docs/x", "src/docs/y", "dst/docs/x"}, true, "docs/y",
       "Docs", {"rename_entry dst/docs -> Docs"}},
      {"a target that tells the spellings apart keeps its folder", {"src/Docs/a", "dst/docs/a"}, false, "Docs/a",
       "Docs", {}},
  };
  for (const Case& c : cases) {
    Trees trees(c.files, c.case_blind);
    const Respelling::Folders done = trees.respelling.folders(path_from_utf8(c.path));
    EXPECT_EQ(shown(done.folder), c.folder) << c.name;
    EXPECT_EQ(shown(done.failed), "(none)") << c.name;
    std::vector<std::string> renames;
    for (const std::string& call : trees.fs.changes())
      if (call.rfind("rename_entry", 0) == 0) renames.push_back(call);
    EXPECT_EQ(renames, c.calls) << c.name;
  }
}

// A folder once renamed is not renamed again for the next path through it,
// and its files are reached under the new spelling.
TEST(Respelling, AFolderIsRenamedOnce) {
  Trees trees({"src/Docs/a", "src/Docs/b", "dst/docs/a", "dst/docs/b"});
  EXPECT_EQ(shown(trees.respelling.folders(path_from_utf8("Docs/a")).folder), "Docs");
  EXPECT_EQ(shown(trees.respelling.folders(path_from_utf8("Docs/b")).folder), "Docs");
  EXPECT_EQ(trees.fs.changes(), std::vector<std::string>{"rename_entry dst/docs -> Docs"});
  EXPECT_TRUE(trees.fs.is_file("dst/Docs/b"));
}

// A refused rename of a folder is said once, as the path it was to give;
// every later path through that folder gets no folder and no failure.
TEST(Respelling, AFolderWhoseRenameFailedIsLeftAndSaidOnce) {
  Trees trees({"src/Docs/a", "src/Docs/b", "dst/docs/a"});
  trees.fs.fail(FakeOp::rename_entry, "dst/docs", denied);
  const Respelling::Folders first = trees.respelling.folders(path_from_utf8("Docs/a"));
  EXPECT_EQ(shown(first.folder), "(none)");
  EXPECT_EQ(shown(first.failed), "Docs: " + display(denied));
  const Respelling::Folders second = trees.respelling.folders(path_from_utf8("Docs/b"));
  EXPECT_EQ(shown(second.folder), "(none)");
  EXPECT_EQ(shown(second.failed), "(none)");
  EXPECT_EQ(trees.fs.calls(), std::vector<std::string>{"rename_entry dst/docs -> Docs"});
}

TEST(Respelling, AFileTakesTheSourcesSpellingAfterItsFolders) {
  struct Case {
    const char* name;
    const char* refused;  // the rename that fails, if any
    const char* path;
    std::string folders_failed;
    std::string failed;
    const char* target;  // the target's tree afterwards
  };
  const std::string refused = display(denied);
  const Case cases[] = {
      {"both renamed", nullptr, "Docs/A", "(none)", "(none)", "d dst\nd dst/Docs\nf dst/Docs/A @5\n"},
      {"the file refused", "dst/Docs/a", "(none)", "(none)", "Docs/A: " + refused,
       "d dst\nd dst/Docs\nf dst/Docs/a @5\n"},
      {"the folder refused", "dst/docs", "(none)", "Docs: " + refused, "(none)",
       "d dst\nd dst/docs\nf dst/docs/a @5\n"},
  };
  for (const Case& c : cases) {
    Trees trees({"src/Docs/A", "dst/docs/a"});
    if (c.refused) trees.fs.fail(FakeOp::rename_entry, c.refused, denied);
    const Respelling::File done = trees.respelling.file(path_from_utf8("Docs/A"), path_from_utf8("docs/a"));
    EXPECT_EQ(shown(done.path), c.path) << c.name;
    EXPECT_EQ(shown(done.folders.failed), c.folders_failed) << c.name;
    EXPECT_EQ(shown(done.failed), c.failed) << c.name;
    EXPECT_EQ(trees.fs.tree(), c.target + std::string("d src\nd src/Docs\nf src/Docs/A @5\n")) << c.name;
  }
}

// A file spelled alike keeps its name without a rename of its own.
TEST(Respelling, AFileSpelledAlikeIsNotRenamed) {
  Trees trees({"src/Docs/a", "dst/docs/a"});
  const Respelling::File done = trees.respelling.file(path_from_utf8("Docs/a"), path_from_utf8("docs/a"));
  EXPECT_EQ(shown(done.path), "Docs/a");
  EXPECT_EQ(trees.fs.changes(), std::vector<std::string>{"rename_entry dst/docs -> Docs"});
}

// A killed run may leave a file or folder under the name it goes by halfway
// through a rename; the next run gives it the name it was going to where
// the source still has that name there, and the target's list follows.
TEST(Respelling, AnEntryLeftHalfwayThroughARenameGetsTheNameItWasGoingTo) {
  auto halfway = [](const char* name) { return path_display(halfway_name(path_from_utf8(name))); };
  const std::string docs = halfway("Docs"), old = halfway("Old"), report = halfway("Report.txt");
  std::string copies_form = docs;
  copies_form.replace(copies_form.size() - 4, 4, ".tmp");
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string listed;  // the target's list afterwards
    std::vector<std::string> renames;
  };
  const Case cases[] = {
      {"a folder", {"src/Docs/a", "dst/" + docs + "/a"}, "Docs/a\n", {"rename_entry dst/" + docs + " -> Docs"}},
      {"a file", {"src/sub/Report.txt", "dst/sub/" + report}, "sub/Report.txt\n",
       {"rename_entry dst/sub/" + report + " -> Report.txt"}},
      {"a folder in one", {"src/Docs/Old/a", "src/Docs/b", "dst/" + docs + "/" + old + "/a", "dst/" + docs + "/b"},
       "Docs/Old/a\nDocs/b\n", {"rename_entry dst/" + docs + " -> Docs", "rename_entry dst/Docs/" + old + " -> Old"}},
      {"the spelling is the source's", {"src/DOCS/a", "dst/" + docs + "/a"}, "DOCS/a\n",
       {"rename_entry dst/" + docs + " -> DOCS"}},
      {"a folder in the copies' form", {"src/Docs/a", "dst/" + copies_form + "/a"}, "Docs/a\n",
       {"rename_entry dst/" + copies_form + " -> Docs"}},
      {"the source has the name no more", {"src/Other/a", "dst/" + docs + "/a"}, docs + "/a\n", {}},
      {"the source has a file of that name", {"src/Docs", "dst/" + docs + "/a"}, docs + "/a\n", {}},
      {"the name is another folder's", {"src/Docs/a", "dst/" + docs + "/a", "dst/Docs/b"}, docs + "/a\nDocs/b\n",
       {"rename_entry dst/" + docs + " -> Docs"}},
      {"a file in the copies' form is a copy's", {"src/Docs", "dst/" + copies_form}, copies_form + "\n", {}},
  };
  for (const Case& c : cases) {
    FakeFileOps fs;
    fs.add_folder("src");
    fs.add_folder("dst");
    for (const std::string& file : c.files) fs.add_file(file, 5);
    FileList source = sorted_listing(fs, "src");
    FileList target = sorted_listing(fs, "dst");
    fs.clear_record();
    finish_halfway_renames(fs, path_from_utf8("dst"), source, target);
    std::string listed;
    for (std::size_t t = 0; t < target.size(); ++t) listed += path_display(target[t]) + "\n";
    EXPECT_EQ(listed, c.listed) << c.name;
    std::vector<std::string> renames;
    for (const std::string& call : fs.calls())
      if (call.rfind("rename_entry", 0) == 0) renames.push_back(call);
    EXPECT_EQ(renames, c.renames) << c.name;
  }
}

}  // namespace
}  // namespace kelvane
