// The directory walk of the scan and its path rules: extensions, base names, the split of a path
// into folder and name, walk order, links never followed, cleaned child paths, errors per entry.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/temp_db.h"
#include "db/walk.h"

namespace db {
namespace {

using testing::TempDir;

TEST(ExtensionTest, Cases) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"01 Intro.flac", ".flac"},
      {"archive.tar.gz", ".gz"},
      {".mp3", ".mp3"},  // a name that is only an extension
      {"track.", "."},   // a trailing dot is an extension of its own
      {"README", ""},    // none
      {"", ""},
      {"SONG.MP3", ".MP3"},  // case kept: matching is exact
      {"dir.d/name", ""},    // a separator before any dot ends the search
      {"dir.d\\name", ""},   // so does a backslash
      {"a/b.ogg", ".ogg"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(Extension(in), want) << "input: " << in;
}

TEST(BaseNameTest, Cases) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/srv/music/Album/", "Album"},
      {"/srv/music/Album", "Album"},
      {"Album///", "Album"},
      {"/", "/"},  // separators only
      {"///", "/"},
      {"", "."},  // empty
      {"music/", "music"},
      {"a b/c d/", "c d"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(BaseName(in), want) << "input: " << in;
}

TEST(SplitPathTest, Cases) {
  const struct {
    std::string_view in, folder, name;
  } cases[] = {
      {"/srv/music/Album/01.flac", "/srv/music/Album/", "01.flac"},
      {"music/a.mp3", "music/", "a.mp3"},
      {"a.mp3", "", "a.mp3"},  // no separator: empty folder part
      {"/a.mp3", "/", "a.mp3"},
      {"dir/", "dir/", ""},
  };
  for (const auto& c : cases) {
    auto [folder, name] = SplitPath(c.in);
    EXPECT_EQ(folder, c.folder) << "input: " << c.in;
    EXPECT_EQ(name, c.name) << "input: " << c.in;
  }
}

// One call of the step, as the walk made it.
struct Visit {
  std::string path;
  bool is_dir = false;
  int64_t size = -1;  // -1: no entry
  std::string error;
  bool operator==(const Visit&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Visit& v) {
  return os << "{" << v.path << (v.is_dir ? " dir" : "") << " size " << v.size << " error '"
            << v.error << "'}";
}

class WalkTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  void Write(const std::string& rel, const std::string& content = "") {
    std::filesystem::path p = dir_.File(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << content;
  }
  void Mkdir(const std::string& rel) { std::filesystem::create_directories(dir_.File(rel)); }
  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(::symlink(target.c_str(), dir_.File(rel).c_str()), 0);
  }

  // Walks root, recording every call; the step answers with stop_at's error when given.
  std::vector<Visit> WalkAll(const std::string& root, core::Outcome* result = nullptr,
                             const std::string& stop_at = "") {
    std::vector<Visit> seen;
    core::Outcome r = WalkTree(
        root,
        [&](const std::string& path, const WalkEntry* entry,
            const core::Outcome& error) -> core::Outcome {
          Visit v;
          v.path = path;
          if (entry != nullptr) {
            v.is_dir = entry->is_dir;
            v.size =
                entry->is_dir ? 0 : entry->size;  // a directory's size depends on the file system
            EXPECT_EQ(entry->name, BaseName(path));
          }
          v.error = error.text();
          seen.push_back(v);
          if (path == stop_at) return core::Outcome(core::Code::kIo, "stopped here");
          return {};
        });
    if (result != nullptr) *result = r;
    return seen;
  }

  TempDir dir_;
};

TEST_F(WalkTreeTest, VisitsRootFirstThenNamesInByteOrderDepthFirst) {
  Write("music/b", "12");
  Write("music/a.mp3", "123");
  Write("music/a/x.mp3", "1");
  Write("music/B.mp3");
  Mkdir("music/a/empty");
  const std::string root = dir_.File("music");
  core::Outcome r;
  std::vector<Visit> seen = WalkAll(root, &r);
  ASSERT_TRUE(r.ok()) << r.text();
  std::vector<Visit> want = {
      {root, true, 0, ""},
      {root + "/B.mp3", false, 0, ""},  // 'B' sorts before 'a'
      {root + "/a", true, 0, ""},
      {root + "/a/empty", true, 0, ""},
      {root + "/a/x.mp3", false, 1, ""},  // the whole subtree before the next name
      {root + "/a.mp3", false, 3, ""},
      {root + "/b", false, 2, ""},
  };
  EXPECT_EQ(seen, want);
}

TEST_F(WalkTreeTest, LinksAreEntriesOfTheirOwnNeverFollowed) {
  Write("elsewhere/inside.mp3", "data");
  Write("music/song.mp3", "x");
  Link(dir_.File("elsewhere"), "music/dirlink");
  Link("/no/such/target.mp3", "music/dangling.mp3");
  std::vector<Visit> seen = WalkAll(dir_.File("music"));
  ASSERT_EQ(seen.size(), 4u);
  // A link to a directory is not a directory to the walk; its size is the link's own (the
  // length of the target text).
  EXPECT_EQ(seen[1], (Visit{dir_.File("music/dangling.mp3"), false, 19, ""}));
  EXPECT_EQ(seen[2], (Visit{dir_.File("music/dirlink"), false,
                            static_cast<int64_t>(dir_.File("elsewhere").size()), ""}));
  EXPECT_EQ(seen[3].path, dir_.File("music/song.mp3"));

  // A root that is a link to a directory is visited as that single entry.
  std::vector<Visit> root_link = WalkAll(dir_.File("music/dirlink"));
  ASSERT_EQ(root_link.size(), 1u);
  EXPECT_FALSE(root_link[0].is_dir);
}

TEST_F(WalkTreeTest, RootKeptAsGivenChildrenCleaned) {
  Write("music/sub/a.mp3");
  const std::string root = dir_.path() + "//music/./sub/../";
  std::vector<Visit> seen = WalkAll(root);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, root);
  EXPECT_EQ(seen[1].path, dir_.File("music/sub"));
  EXPECT_EQ(seen[2].path, dir_.File("music/sub/a.mp3"));
}

TEST_F(WalkTreeTest, FileRootIsVisitedAlone) {
  Write("music/a.mp3", "abc");
  std::vector<Visit> seen = WalkAll(dir_.File("music/a.mp3"));
  EXPECT_EQ(seen, (std::vector<Visit>{{dir_.File("music/a.mp3"), false, 3, ""}}));
}

TEST_F(WalkTreeTest, MissingRootIsReportedToTheStep) {
  const std::string root = dir_.File("none");
  core::Outcome r;
  std::vector<Visit> seen = WalkAll(root, &r);
  // The step let it pass, so the walk itself succeeds.
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(
      seen,
      (std::vector<Visit>{{root, false, -1, "lstat " + root + ": No such file or directory"}}));
}

TEST_F(WalkTreeTest, StepErrorEndsTheWalkAtOnce) {
  Write("music/a.mp3");
  Write("music/b/c.mp3");
  Write("music/d.mp3");
  core::Outcome r;
  std::vector<Visit> seen = WalkAll(dir_.File("music"), &r, dir_.File("music/b"));
  EXPECT_EQ(r.text(), "stopped here");
  ASSERT_EQ(seen.size(), 3u);  // root, a.mp3, b: nothing below b, nothing after it
  EXPECT_EQ(seen.back().path, dir_.File("music/b"));
}

TEST_F(WalkTreeTest, UnlistableDirectoryIsReportedInPlaceOfItsVisit) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  Write("music/locked/x.mp3");
  Write("music/z.mp3");
  ASSERT_EQ(::chmod(dir_.File("music/locked").c_str(), 0), 0);
  std::vector<Visit> seen = WalkAll(dir_.File("music"));
  ::chmod(dir_.File("music/locked").c_str(), 0755);  // so the fixture can remove it
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].path, dir_.File("music/locked"));
  EXPECT_TRUE(seen[1].is_dir);
  EXPECT_EQ(seen[1].error, "open " + dir_.File("music/locked") + ": Permission denied");
  EXPECT_EQ(seen[2].path, dir_.File("music/z.mp3"));  // the walk goes on after it
}

}  // namespace
}  // namespace db
