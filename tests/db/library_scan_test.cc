// The library scan and the reset: which files are recorded, what their rows hold, rescans that
// keep ids and names, tags put by a scan, errors that stop a scan and keep what was written,
// concurrent scans of one tree, and the reset of the index.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/temp_db.h"

namespace db {
namespace {

class LibraryScanTest : public testing::DbTest {
 protected:
  void SetUp() override {
    testing::DbTest::SetUp();
    ASSERT_TRUE(db_->Register("alice", "pw", 2).ok());  // id 2
  }

  // Writes a file of size bytes at dir/rel, creating its directories.
  void Write(const std::string& rel, size_t size = 1) {
    std::filesystem::path p = dir_.File(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << std::string(size, 'x');
  }
  int64_t NewTag(const std::string& name) {
    Tag tag;
    tag.name = name;
    tag.created_by_user_id = 2;
    core::Result<int64_t> id = db_->InsertTag(tag);
    EXPECT_TRUE(id.ok()) << id.outcome().text();
    return id.ok() ? *id : 0;
  }
  core::Outcome Scan(const std::string& root, const std::vector<std::string>& pattern,
                     const std::vector<int64_t>& tags = {}, int64_t user = 2) {
    return db_->Walk(root, pattern, tags, user);
  }
  // Every files row as "id folder realname filename filesize", by id.
  std::vector<std::string> Files() {
    std::vector<std::string> rows;
    StmtPtr s = raw_.Prepare(
        "SELECT files.id || ' ' || folder || ' ' || realname || ' ' || filename || ' ' || "
        "filesize FROM files JOIN folders ON folders.id = folder_id ORDER BY files.id");
    while (s && sqlite3_step(s.get()) == SQLITE_ROW) rows.push_back(ColumnText(s.get(), 0));
    return rows;
  }
  int64_t Count(const std::string& table) { return raw_.Int("SELECT count(*) FROM " + table); }

  testing::RawDb raw_{dir_.File("test.sqlite3")};
};

TEST_F(LibraryScanTest, PatternPicksFilesByExactExtensionNeverDirectories) {
  Write("music/a.mp3");
  Write("music/b.MP3");
  Write("music/c.flac");
  Write("music/notes");
  Write("music/d.mp3/inside.txt");  // a directory whose name ends in .mp3
  const std::string root = dir_.File("music");
  const struct {
    std::vector<std::string> pattern;
    std::vector<std::string> want;  // realnames
  } cases[] = {
      {{".mp3"}, {"a.mp3"}},
      {{".mp3", ".MP3", ""}, {"a.mp3", "b.MP3", "notes"}},
      {{"mp3"}, {}},  // no leading dot: never matches
      {{".mp3", ".mp3"}, {"a.mp3"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db_->Reset().ok());
    ASSERT_TRUE(Scan(root, c.pattern).ok());
    std::vector<std::string> names;
    StmtPtr s = raw_.Prepare("SELECT realname FROM files ORDER BY id");
    while (sqlite3_step(s.get()) == SQLITE_ROW) names.push_back(ColumnText(s.get(), 0));
    EXPECT_EQ(names, c.want) << c.pattern.size();
  }
}

TEST_F(LibraryScanTest, RowsHoldFolderPathBaseNameNameAndSize) {
  Write("music/Album/01 Intro.flac", 5);
  Write("music/Album/02.flac", 7);
  Write("music/Single.flac", 3);
  const std::string root = dir_.File("music");
  ASSERT_TRUE(Scan(root + "/", {".flac"}).ok());
  EXPECT_EQ(Files(), (std::vector<std::string>{
                         "1 " + root + "/Album/ 01 Intro.flac 01 Intro.flac 5",
                         "2 " + root + "/Album/ 02.flac 02.flac 7",
                         "3 " + root + "/ Single.flac Single.flac 3",
                     }));
  EXPECT_EQ(raw_.Text("SELECT group_concat(foldername, '|') FROM (SELECT foldername FROM folders "
                      "ORDER BY id)"),
            "Album|music");
}

TEST_F(LibraryScanTest, RescanKeepsRowsIdsDisplayNamesAndSizes) {
  Write("music/A/1.mp3", 10);
  Write("music/A/2.mp3", 10);
  Write("music/B/3.mp3", 10);
  const std::string root = dir_.File("music");
  ASSERT_TRUE(Scan(root, {".mp3"}).ok());
  ASSERT_TRUE(db_->UpdateFilename(2, "Second").ok());
  ASSERT_TRUE(db_->UpdateFoldername(2, "Bee").ok());
  Write("music/A/1.mp3", 500);  // grown on disk
  Write("music/A/0.mp3", 4);    // new
  ASSERT_TRUE(Scan(root, {".mp3"}).ok());
  EXPECT_EQ(Files(), (std::vector<std::string>{
                         "1 " + root + "/A/ 1.mp3 1.mp3 10",
                         "2 " + root + "/A/ 2.mp3 Second 10",
                         "3 " + root + "/B/ 3.mp3 3.mp3 10",
                         "4 " + root + "/A/ 0.mp3 0.mp3 4",
                     }));
  EXPECT_EQ(Count("folders"), 2);
  EXPECT_EQ(raw_.Text("SELECT foldername FROM folders WHERE id = 2"), "Bee");
}

TEST_F(LibraryScanTest, ScanPutsTagsOnNewAndEarlierFilesKeepingFirstUser) {
  Write("music/1.mp3");
  Write("music/2.mp3");
  const std::string root = dir_.File("music");
  ASSERT_TRUE(Scan(root, {".mp3"}).ok());
  EXPECT_EQ(Count("file_has_tag"), 0);
  int64_t jazz = NewTag("jazz");
  int64_t live = NewTag("live");
  ASSERT_TRUE(db_->PutTagOnFile(jazz, 1, 1).ok());
  Write("music/3.mp3");
  // A repeated id is put once per file; the link that existed keeps its user.
  ASSERT_TRUE(Scan(root, {".mp3"}, {jazz, live, jazz}).ok());
  EXPECT_EQ(Count("file_has_tag"), 6);
  EXPECT_EQ(raw_.Int("SELECT user_id FROM file_has_tag WHERE file_id = 1 AND tag_id = 1"), 1);
  EXPECT_EQ(raw_.Int("SELECT count(*) FROM file_has_tag WHERE user_id = 2"), 5);
  EXPECT_EQ(raw_.Int("SELECT count(*) FROM file_has_tag WHERE file_id = 3"), 2);
}

TEST_F(LibraryScanTest, UnknownTagIdFailsBeforeAnythingIsWritten) {
  Write("music/1.mp3");
  int64_t good = NewTag("good");
  core::Outcome r = Scan(dir_.File("music"), {".mp3"}, {good, good + 100});
  EXPECT_EQ(r.text(), "sql: no rows in result set");
  EXPECT_EQ(Count("files"), 0);
  EXPECT_EQ(Count("folders"), 0);
}

TEST_F(LibraryScanTest, RelativeAndAbsoluteRootsAreDifferentFolders) {
  Write("music/a.mp3");
  Write("music/b.mp3");
  const std::string absolute = dir_.File("music");
  const std::string relative =
      std::filesystem::relative(absolute, std::filesystem::current_path()).string();
  ASSERT_NE(relative, absolute);
  ASSERT_TRUE(Scan(absolute, {".mp3"}).ok());
  ASSERT_TRUE(Scan(relative, {".mp3"}).ok());
  EXPECT_EQ(Count("folders"), 2);
  EXPECT_EQ(Count("files"), 4);
  EXPECT_EQ(raw_.Text("SELECT folder FROM folders WHERE id = 2"), relative + "/");
}

TEST_F(LibraryScanTest, FileRootRecordsThatFileAlone) {
  Write("music/a.mp3", 6);
  Write("music/b.mp3");
  const std::string root = dir_.path() + "//music/a.mp3";  // the folder part is kept as written
  ASSERT_TRUE(Scan(root, {".mp3"}).ok());
  EXPECT_EQ(Files(), (std::vector<std::string>{"1 " + dir_.path() + "//music/ a.mp3 a.mp3 6"}));
}

TEST_F(LibraryScanTest, LinksAreRecordedAsThemselvesAndNeverEntered) {
  Write("elsewhere/inside.mp3");
  Write("music/real.mp3", 2);
  ASSERT_EQ(::symlink(dir_.File("elsewhere").c_str(), dir_.File("music/dir.mp3").c_str()), 0);
  ASSERT_EQ(::symlink("/no/where.mp3", dir_.File("music/link.mp3").c_str()), 0);
  ASSERT_TRUE(Scan(dir_.File("music"), {".mp3"}).ok());
  // Both links are entries of their own, with the length of their target text as size.
  const std::string music = dir_.File("music") + "/";
  EXPECT_EQ(Files(),
            (std::vector<std::string>{
                "1 " + music + " dir.mp3 dir.mp3 " + std::to_string(dir_.File("elsewhere").size()),
                "2 " + music + " link.mp3 link.mp3 13",
                "3 " + music + " real.mp3 real.mp3 2",
            }));
}

TEST_F(LibraryScanTest, MissingRootFailsWithThePathAndWritesNothing) {
  const std::string root = dir_.File("none");
  EXPECT_EQ(Scan(root, {".mp3"}).text(), "lstat " + root + ": No such file or directory");
  EXPECT_EQ(Count("files"), 0);
}

TEST_F(LibraryScanTest, FailedWriteStopsTheScanKeepingEarlierRows) {
  // More files than one write transaction holds (10000), with one folder split between the
  // first and the second transaction, and the failure in the second.
  for (int i = 0; i < 10050; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "music/d%03d/%05d.mp3", i / 67, i);
    Write(name);
  }
  ASSERT_TRUE(raw_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON files "
                        "WHEN NEW.realname = '10020.mp3' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                  .ok());
  int64_t tag = NewTag("t");
  EXPECT_EQ(Scan(dir_.File("music"), {".mp3"}, {tag}).text(), "refused");
  // Every file before the refused one stays, with its tag; nothing after it was written, and
  // the split folder has one row.
  EXPECT_EQ(Count("files"), 10020);
  EXPECT_EQ(Count("file_has_tag"), 10020);
  EXPECT_EQ(raw_.Text("SELECT max(realname) FROM files"), "10019.mp3");
  EXPECT_EQ(Count("folders"), 150);
  EXPECT_EQ(raw_.Int("SELECT count(DISTINCT folder) FROM folders"), 150);
}

TEST_F(LibraryScanTest, InsertFindsOrCreatesFolderAndFile) {
  core::Result<int64_t> first = db_->Insert("/m/Album/a.mp3", 3);
  core::Result<int64_t> again = db_->Insert("/m/Album/a.mp3", 99);
  ASSERT_TRUE(first.ok() && again.ok());
  EXPECT_EQ(*first, *again);
  core::Result<int64_t> bare = db_->Insert("b.mp3", 1);  // no separator: empty folder part
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(raw_.Text("SELECT folder || '|' || foldername FROM folders WHERE id = 2"), "|.");
  EXPECT_EQ(*db_->FindFolder("/m/Album/"), 1);
  EXPECT_EQ(db_->FindFolder("/m/Album").outcome().text(), "sql: no rows in result set");
  EXPECT_EQ(*db_->FindFile(1, "a.mp3"), *first);
  EXPECT_EQ(db_->FindFile(2, "a.mp3").outcome().text(), "sql: no rows in result set");
  core::Result<int64_t> root = db_->InsertFolder("/");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(raw_.Text("SELECT foldername FROM folders WHERE id = " + std::to_string(*root)), "/");
  core::Result<int64_t> file = db_->InsertFile(*root, "x.ogg", 12);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(raw_.Text("SELECT filename FROM files WHERE id = " + std::to_string(*file)), "x.ogg");
}

TEST_F(LibraryScanTest, ResetEmptiesTheIndexWithItsTagLinksAndReviews) {
  Write("music/A/1.mp3");
  Write("music/B/2.mp3");
  const std::string root = dir_.File("music");
  int64_t tag = NewTag("kept");
  ASSERT_TRUE(Scan(root, {".mp3"}, {tag}).ok());
  ASSERT_TRUE(raw_.Exec("INSERT INTO reviews (user_id, file_id, created_at, content) "
                        "VALUES (2, 1, 1, 'good')")
                  .ok());
  ASSERT_TRUE(db_->Reset().ok());
  EXPECT_EQ(Count("files"), 0);
  EXPECT_EQ(Count("folders"), 0);
  EXPECT_EQ(Count("file_has_tag"), 0);
  EXPECT_EQ(Count("reviews"), 0);
  EXPECT_EQ(Count("tags"), 1);   // tags themselves stay
  EXPECT_EQ(Count("users"), 2);  // and so does everything else
  EXPECT_EQ(raw_.Int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                     "('folders_folder', 'files_folder_id_realname', 'file_has_tag_tag_id', "
                     "'reviews_file_id', 'reviews_user_id')"),
            5);
  // The next scan creates everything anew, with ids from 1.
  ASSERT_TRUE(Scan(root + "/B", {".mp3"}).ok());
  EXPECT_EQ(Files(), (std::vector<std::string>{"1 " + root + "/B/ 2.mp3 2.mp3 1"}));
  EXPECT_EQ(raw_.Int("SELECT id FROM folders"), 1);
}

TEST_F(LibraryScanTest, FailedResetChangesNothing) {
  Write("music/1.mp3");
  ASSERT_TRUE(Scan(dir_.File("music"), {".mp3"}, {NewTag("t")}).ok());
  // Without a reviews table the last steps fail, after both tables were dropped.
  ASSERT_TRUE(raw_.Exec("ALTER TABLE reviews RENAME TO old_reviews;").ok());
  core::Outcome r = db_->Reset();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.text().find("reviews"), std::string::npos) << r.text();
  EXPECT_EQ(Count("files"), 1);
  EXPECT_EQ(Count("folders"), 1);
  EXPECT_EQ(Count("file_has_tag"), 1);
}

// Two scans of one tree at once: finding and inserting a folder or a file is one step, so each
// folder and file gets one row.
class LibraryConcurrentScanTest : public LibraryScanTest,
                                  public ::testing::WithParamInterface<bool> {
 protected:
  bool SingleThread() const override { return GetParam(); }
};

TEST_P(LibraryConcurrentScanTest, TwoScansOfOneTreeLeaveNoDuplicates) {
  for (int i = 0; i < 600; ++i)
    Write("music/d" + std::to_string(i % 30) + "/" + std::to_string(i) + ".mp3");
  const std::string root = dir_.File("music");
  int64_t tag = NewTag("both");
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(db_->Reset().ok());
    core::Outcome a, b;
    std::thread first([&] { a = Scan(root, {".mp3"}, {tag}); });
    std::thread second([&] { b = Scan(root, {".mp3"}, {tag}); });
    first.join();
    second.join();
    ASSERT_TRUE(a.ok()) << a.text();
    ASSERT_TRUE(b.ok()) << b.text();
    EXPECT_EQ(Count("folders"), 30);
    EXPECT_EQ(Count("files"), 600);
    EXPECT_EQ(Count("file_has_tag"), 600);
    EXPECT_EQ(raw_.Int("SELECT count(*) FROM (SELECT DISTINCT folder_id, realname FROM files)"),
              600);
  }
}

INSTANTIATE_TEST_SUITE_P(LockModes, LibraryConcurrentScanTest, ::testing::Bool());

}  // namespace
}  // namespace db
