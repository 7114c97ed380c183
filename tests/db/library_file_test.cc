// Browsing, search and editing of the library index: search by display name with LIKE, folder
// pages, random draws (with a tag), one file's details, renaming and resetting display names,
// deleting a file with its tag links and reviews.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "db/database.h"
#include "db/temp_db.h"

namespace db {
namespace {

// Fixture built on DbTest. Add indexes a path through Insert, Names turns files into
// "foldername|filename" strings, and Search runs SearchFiles and returns those strings, or a
// single "<error>" entry so that a failure also fails the comparison.
class LibraryFileTest : public testing::DbTest {
 protected:
  int64_t Add(const std::string& path, int64_t size = 100) {
    core::Result<int64_t> id = db_->Insert(path, size);
    EXPECT_TRUE(id.ok()) << id.outcome().text();
    // 0 is returned after a reported failure; ids start at 1, so 0 never matches a real row.
    return id.ok() ? *id : 0;
  }
  static std::vector<std::string> Names(const std::vector<File>& files) {
    std::vector<std::string> out;
    for (const File& f : files) out.push_back(f.foldername + "|" + f.filename);
    return out;
  }
  std::vector<std::string> Search(const std::string& text, int64_t limit = 10, int64_t offset = 0) {
    core::Result<std::vector<File>> files = db_->SearchFiles(text, limit, offset);
    EXPECT_TRUE(files.ok()) << files.outcome().text();
    return files.ok() ? Names(*files) : std::vector<std::string>{"<error>"};
  }
};

TEST_F(LibraryFileTest, SearchMatchesDisplayNamesWithLikeOrderedByFolderThenFile) {
  // The files are added out of order, so the expected order can only come from sorting by folder
  // name and then file name, not from insertion order.
  Add("/m/Zeta/aXb.mp3");
  Add("/m/Alpha/ABC.mp3");
  Add("/m/Alpha/abc.flac");
  Add("/m/Mid/É.mp3");
  Add("/m/Alpha/zz.mp3");
  // _ is any one character, % any run: the client's text is not escaped.
  EXPECT_EQ(Search("a_b"), (std::vector<std::string>{"Zeta|aXb.mp3"}));
  EXPECT_EQ(Search("%"), (std::vector<std::string>{"Alpha|ABC.mp3", "Alpha|abc.flac",
                                                   "Alpha|zz.mp3", "Mid|É.mp3", "Zeta|aXb.mp3"}));
  // ASCII letters fold, other characters must match exactly.
  EXPECT_EQ(Search("abc"), (std::vector<std::string>{"Alpha|ABC.mp3", "Alpha|abc.flac"}));
  // SQLite's LIKE folds case only for ASCII, so lower-case é does not match É.
  EXPECT_EQ(Search("é"), std::vector<std::string>{});
  EXPECT_EQ(Search("É"), (std::vector<std::string>{"Mid|É.mp3"}));
  EXPECT_EQ(Search("nothing like it"), std::vector<std::string>{});
  // Limit 2 and offset 1 over the five sorted rows skip Alpha|ABC.mp3 and return the second and
  // third rows.
  EXPECT_EQ(Search("%", 2, 1), (std::vector<std::string>{"Alpha|abc.flac", "Alpha|zz.mp3"}));
}

TEST_F(LibraryFileTest, SearchUsesTheDisplayNameNotTheNameOnDisk) {
  int64_t id = Add("/m/A/original.mp3");
  // UpdateFilename changes only the display name. realname keeps original.mp3, which the first
  // search below shows is not searched.
  ASSERT_TRUE(db_->UpdateFilename(id, "renamed").ok());
  EXPECT_EQ(Search("original"), std::vector<std::string>{});
  EXPECT_EQ(Search("renamed"), (std::vector<std::string>{"A|renamed"}));
  core::Result<std::vector<File>> files = db_->SearchFiles("renamed", 10, 0);
  ASSERT_TRUE(files.ok());
  // Listing fills no name on disk, but refers to the database for Path.
  EXPECT_EQ((*files)[0].realname, "");
  EXPECT_EQ((*files)[0].db, db_.get());
  // The JSON holds id, folder_id, foldername, filename and filesize only: neither realname nor db
  // appears, and the text ends in a newline.
  EXPECT_EQ(core::ToJson((*files)[0]),
            "{\"id\":1,\"folder_id\":1,\"foldername\":\"A\",\"filename\":\"renamed\","
            "\"filesize\":100}\n");
}

TEST_F(LibraryFileTest, FolderSearchFindsRenamedFoldersByTheirNewNameOnly) {
  Add("/m/Blue/a.mp3");
  Add("/m/Black/b.mp3");
  Add("/m/Red/c.mp3");
  // Folders match on foldername, which starts as the last directory of the path. Blue has id 1,
  // but Black comes first, so the results are sorted by name.
  core::Result<std::vector<Folder>> found = db_->SearchFolders("bl", 10, 0);
  ASSERT_TRUE(found.ok()) << found.outcome().text();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].foldername, "Black");
  // folder keeps the full path with its trailing slash.
  EXPECT_EQ((*found)[0].folder, "/m/Black/");
  EXPECT_EQ(core::ToJson((*found)[1]), "{\"id\":1,\"foldername\":\"Blue\"}\n");
  // Red's folder has id 3 because its file was added third.
  ASSERT_TRUE(db_->UpdateFoldername(3, "Crimson").ok());
  EXPECT_TRUE(db_->SearchFolders("Red", 10, 0)->empty());
  EXPECT_EQ(db_->SearchFolders("crim", 10, 0)->size(), 1u);
}

TEST_F(LibraryFileTest, SearchFailuresCarryTheirPrefix) {
  Add("/m/A/a.mp3");
  ASSERT_TRUE(testing::RawDb(path_).Exec("DROP TABLE files; DROP TABLE folders;").ok());
  core::Result<std::vector<File>> files = db_->SearchFiles("a", 10, 0);
  ASSERT_FALSE(files.ok());
  // rfind with position 0 returns 0 only when the text starts with the prefix, so this checks a
  // prefix, not a match anywhere in the text.
  EXPECT_EQ(files.outcome().text().rfind("Error searching files at query ", 0), 0u)
      << files.outcome().text();
  core::Result<std::vector<Folder>> folders = db_->SearchFolders("a", 10, 0);
  ASSERT_FALSE(folders.ok());
  EXPECT_EQ(folders.outcome().text().rfind("Error searching folders at query ", 0), 0u)
      << folders.outcome().text();
}

TEST_F(LibraryFileTest, FolderPagesCarryTheRequestedFolderId) {
  Add("/m/A/c.mp3");
  Add("/m/B/other.mp3");
  Add("/m/A/a.mp3");
  Add("/m/A/b.mp3");
  // The files are added as c, other, a, b, so folder A gets id 1 and B gets id 2, and each page is
  // sorted by filename. The cases follow SQLite LIMIT and OFFSET: a limit of -1 means no limit,
  // and an offset of -3 acts as 0.
  const struct {
    int64_t folder_id, limit, offset;
    std::vector<std::string> want;
  } cases[] = {
      {1, 10, 0, {"A|a.mp3", "A|b.mp3", "A|c.mp3"}},
      {1, 2, 1, {"A|b.mp3", "A|c.mp3"}},
      {1, -1, 1, {"A|b.mp3", "A|c.mp3"}},  // a negative limit: every row from the offset on
      {1, 0, 0, {}},                       // a missing limit decodes as 0: no rows
      {1, 10, -3, {"A|a.mp3", "A|b.mp3", "A|c.mp3"}},
      {0, 10, 0, {}},  // ids start at 1
  };
  for (const auto& c : cases) {
    core::Result<std::vector<File>> files = db_->GetFilesInFolder(c.folder_id, c.limit, c.offset);
    ASSERT_TRUE(files.ok()) << files.outcome().text();
    EXPECT_EQ(Names(*files), c.want) << c.folder_id << " " << c.limit << " " << c.offset;
    for (const File& f : *files) EXPECT_EQ(f.folder_id, c.folder_id);
  }
}

TEST_F(LibraryFileTest, RandomDrawsAreDistinctFilesOfTheIndex) {
  // An empty index gives an empty list rather than an error. With three files and a limit of 10
  // each file appears once, and a limit of 2 caps the draw.
  core::Result<std::vector<File>> none = db_->GetRandomFiles(10);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  Add("/m/A/1.mp3");
  Add("/m/A/2.mp3");
  Add("/m/B/3.mp3");
  core::Result<std::vector<File>> all = db_->GetRandomFiles(10);
  ASSERT_TRUE(all.ok());
  std::set<int64_t> ids;
  for (const File& f : *all) ids.insert(f.id);
  EXPECT_EQ(ids, (std::set<int64_t>{1, 2, 3}));
  EXPECT_EQ(db_->GetRandomFiles(2)->size(), 2u);
}

TEST_F(LibraryFileTest, RandomWithTagDrawsOnlyTaggedFilesOnce) {
  for (int i = 1; i <= 6; ++i) Add("/m/A/" + std::to_string(i) + ".mp3");
  // The arguments are tag, file and user: tag 7 goes on files 2 and 4, and tag 8 only on file 4.
  ASSERT_TRUE(db_->PutTagOnFile(7, 2, 1).ok());
  ASSERT_TRUE(db_->PutTagOnFile(7, 4, 1).ok());
  ASSERT_TRUE(db_->PutTagOnFile(8, 4, 1).ok());
  for (int round = 0; round < 5; ++round) {
    core::Result<std::vector<File>> files = db_->GetRandomFilesWithTag(7, 10);
    ASSERT_TRUE(files.ok()) << files.outcome().text();
    // A multiset shows repeats, so a file drawn twice, or file 4 returned once for each of its two
    // tags, would fail the comparison.
    std::multiset<int64_t> ids;
    for (const File& f : *files) ids.insert(f.id);
    EXPECT_EQ(ids, (std::multiset<int64_t>{2, 4}));
  }
  // Tag 9 is on no file, which gives an empty list with no error.
  core::Result<std::vector<File>> untagged = db_->GetRandomFilesWithTag(9, 10);
  ASSERT_TRUE(untagged.ok());
  EXPECT_TRUE(untagged->empty());
}

TEST_F(LibraryFileTest, GetFileFillsEveryFieldAndFindsItsPath) {
  Add("/m/Album/01 Intro.flac", 4242);
  // Unlike the listings, GetFile fills realname, and Path joins the folder path with realname to
  // give the location on disk.
  core::Result<File> file = db_->GetFile(1);
  ASSERT_TRUE(file.ok()) << file.outcome().text();
  EXPECT_EQ(file->realname, "01 Intro.flac");
  EXPECT_EQ(core::ToJson(*file),
            "{\"id\":1,\"folder_id\":1,\"foldername\":\"Album\",\"filename\":\"01 Intro.flac\","
            "\"filesize\":4242}\n");
  core::Result<std::string> path = file->Path();
  ASSERT_TRUE(path.ok()) << path.outcome().text();
  EXPECT_EQ(*path, "/m/Album/01 Intro.flac");
  // Only id 1 exists.
  EXPECT_EQ(db_->GetFile(2).outcome().text(), "sql: no rows in result set");
}

TEST_F(LibraryFileTest, RenameAndResetDisplayNames) {
  int64_t id = Add("/srv/music/Album/07.mp3");
  ASSERT_TRUE(db_->UpdateFilename(id, "").ok());  // the empty text is a valid display name
  EXPECT_EQ(db_->GetFile(id)->filename, "");
  // ResetFilename restores the display name to realname, 07.mp3.
  ASSERT_TRUE(db_->ResetFilename(id).ok());
  EXPECT_EQ(db_->GetFile(id)->filename, "07.mp3");

  // Folder 1 is the only folder, the one that holds Album.
  ASSERT_TRUE(db_->UpdateFoldername(1, "Best of").ok());
  EXPECT_EQ(db_->GetFile(id)->foldername, "Best of");
  // The reset returns the last directory of /srv/music/Album/, which is Album.
  ASSERT_TRUE(db_->ResetFoldername(1).ok());
  EXPECT_EQ(db_->GetFile(id)->foldername, "Album");

  // Ids without a row change nothing and are no error, except for the folder reset.
  EXPECT_TRUE(db_->UpdateFilename(99, "x").ok());
  EXPECT_TRUE(db_->ResetFilename(99).ok());
  EXPECT_TRUE(db_->UpdateFoldername(99, "x").ok());
  EXPECT_EQ(db_->ResetFoldername(99).text(), "sql: no rows in result set");
}

TEST_F(LibraryFileTest, DeleteFileRemovesItsTagLinksAndReviewsOnly) {
  int64_t doomed = Add("/m/A/doomed.mp3");
  int64_t kept = Add("/m/A/kept.mp3");
  testing::RawDb raw(path_);
  // Both files get tags 1 and 2 and three reviews each, so the counts after the delete tell the
  // doomed file's 2 links and 3 reviews apart from the kept file's rows.
  for (int64_t file : {doomed, kept}) {
    ASSERT_TRUE(db_->PutTagOnFile(1, file, 1).ok());
    ASSERT_TRUE(db_->PutTagOnFile(2, file, 1).ok());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(raw.Exec("INSERT INTO reviews (user_id, file_id, created_at, content) "
                           "VALUES (1, " +
                           std::to_string(file) + ", 1, 'fine')")
                      .ok());
    }
  }
  ASSERT_TRUE(db_->DeleteFile(doomed).ok());
  EXPECT_EQ(db_->GetFile(doomed).outcome().text(), "sql: no rows in result set");
  EXPECT_EQ(raw.Int("SELECT count(*) FROM file_has_tag WHERE file_id = " + std::to_string(doomed)),
            0);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM reviews WHERE file_id = " + std::to_string(doomed)), 0);
  // What remains are the kept file's 2 links and 3 reviews.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM file_has_tag"), 2);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM reviews"), 3);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM folders"), 1);  // the folder row stays
  EXPECT_TRUE(db_->DeleteFile(doomed).ok());              // again: nothing to do
}

TEST_F(LibraryFileTest, FailedDeleteLeavesFileTagsAndReviews) {
  int64_t id = Add("/m/A/a.mp3");
  ASSERT_TRUE(db_->PutTagOnFile(1, id, 1).ok());
  testing::RawDb raw(path_);
  // The last of the three deletes fails, so the first two must be undone.
  ASSERT_TRUE(raw.Exec("CREATE TRIGGER no_review_delete BEFORE DELETE ON reviews "
                       "BEGIN SELECT RAISE(ABORT, 'reviews are forever'); END;"
                       "INSERT INTO reviews (user_id, file_id, created_at, content) "
                       "VALUES (1, 1, 1, 'x');")
                  .ok());
  // The outcome text is the trigger's RAISE message.
  EXPECT_EQ(db_->DeleteFile(id).text(), "reviews are forever");
  // The file row and its tag link are both still there, so the deletes that ran before the failing
  // review delete were undone with it.
  EXPECT_TRUE(db_->GetFile(id).ok());
  EXPECT_EQ(raw.Int("SELECT count(*) FROM file_has_tag"), 1);
}

}  // namespace
}  // namespace db
