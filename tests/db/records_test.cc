/*
 * Checks how records are written to JSON and to the log, and the path helpers that build a file's
 * path from a stored folder and name. In JSON, hidden fields such as a file's realname and
 * database link, a folder's path and a user's password are left out on writing and ignored on
 * reading. Zero values are still written, and an unset nested record is written as null. CleanPath
 * and JoinPath are checked with tables of cases. File::Path goes through the database: it reads
 * the folder row named by folder_id and joins that row's path with realname, so it needs db set
 * and the row present.
 */
#include "db/records.h"

#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/log.h"
#include "db/temp_db.h"

namespace db {
namespace {

// Every field is set, password included, so its absence from the JSON shows the field is hidden
// rather than empty.
User SampleUser() {
  User u;
  u.id = 3;
  u.username = "bob";
  u.password = "$2a$04$hash";
  u.role = 2;
  u.active = true;
  u.avatar_id = 0;
  return u;
}

// The hidden fields are filled and realname differs from filename, so the expected JSON shows
// exactly which fields are dropped.
File SampleFile() {
  File f;
  f.db = reinterpret_cast<Database*>(0x1);  // never dereferenced here
  f.id = 42;
  f.folder_id = 7;
  f.foldername = "Album";
  f.realname = "01 intro.flac";
  f.filename = "Intro";
  f.filesize = 1234;
  return f;
}

// Each expected string ends in a newline, so ToJson appends one after the object.
TEST(RecordsJsonTest, HiddenFieldsNeverLeave) {
  Folder folder;
  folder.id = 7;
  folder.folder = "/srv/music/Album/";
  folder.foldername = "Album";
  EXPECT_EQ(core::ToJson(SampleFile()),
            "{\"id\":42,\"folder_id\":7,\"foldername\":\"Album\",\"filename\":\"Intro\","
            "\"filesize\":1234}\n");
  EXPECT_EQ(core::ToJson(folder), "{\"id\":7,\"foldername\":\"Album\"}\n");
  EXPECT_EQ(core::ToJson(SampleUser()),
            "{\"id\":3,\"username\":\"bob\",\"role\":2,\"active\":true,\"avatar_id\":0}\n");
}

// These are default-constructed records: numbers come out as 0 and strings as "". Each unset
// optional nested record is written as null rather than left out.
TEST(RecordsJsonTest, ZeroValuesAndAbsentRecordsAreWritten) {
  EXPECT_EQ(core::ToJson(Tag{}),
            "{\"id\":0,\"name\":\"\",\"description\":\"\",\"created_by_user_id\":0,"
            "\"created_by_user\":null}\n");
  EXPECT_EQ(core::ToJson(Review{}),
            "{\"id\":0,\"file_id\":0,\"file\":null,\"user_id\":0,\"user\":null,"
            "\"created_at\":0,\"updated_at\":0,\"content\":\"\"}\n");
  EXPECT_EQ(core::ToJson(Feedback{}),
            "{\"id\":0,\"user_id\":0,\"user\":null,\"content\":\"\",\"header\":\"\","
            "\"time\":0}\n");
  EXPECT_EQ(core::ToJson(File{}),
            "{\"id\":0,\"folder_id\":0,\"foldername\":\"\",\"filename\":\"\",\"filesize\":0}\n");
}

TEST(RecordsJsonTest, NestedRecordsInOrder) {
  Tag tag;
  tag.id = 5;
  tag.name = "rock";
  tag.description = "loud";
  tag.created_by_user = SampleUser();
  EXPECT_EQ(core::ToJson(tag),
            "{\"id\":5,\"name\":\"rock\",\"description\":\"loud\",\"created_by_user_id\":0,"
            "\"created_by_user\":{\"id\":3,\"username\":\"bob\",\"role\":2,\"active\":true,"
            "\"avatar_id\":0}}\n");

  Review review;
  review.id = 9;
  review.file = SampleFile();
  review.user = SampleUser();
  review.created_at = 100;
  review.updated_at = 200;
  review.content = "<b>nice</b>";
  EXPECT_EQ(core::ToJson(review),
            "{\"id\":9,\"file_id\":0,\"file\":{\"id\":42,\"folder_id\":7,\"foldername\":\"Album\","
            "\"filename\":\"Intro\",\"filesize\":1234},\"user_id\":0,\"user\":{\"id\":3,"
            "\"username\":\"bob\",\"role\":2,\"active\":true,\"avatar_id\":0},"
            "\"created_at\":100,\"updated_at\":200,\"content\":\"\\u003cb\\u003enice\\u003c/b"
            "\\u003e\"}\n");

  Feedback feedback;
  feedback.id = 1;
  feedback.user = SampleUser();
  feedback.content = "hi";
  feedback.header = "Host: x\n";
  feedback.time = 1700000000;
  EXPECT_EQ(core::ToJson(feedback),
            "{\"id\":1,\"user_id\":0,\"user\":{\"id\":3,\"username\":\"bob\",\"role\":2,"
            "\"active\":true,\"avatar_id\":0},\"content\":\"hi\",\"header\":\"Host: x\\n\","
            "\"time\":1700000000}\n");
}

// Hidden keys in the input are accepted without error but leave their fields empty, while visible
// ones such as role are set. A null user leaves the optional empty.
TEST(RecordsJsonTest, DecodingCannotSetHiddenFields) {
  File file;
  ASSERT_TRUE(core::DecodeJson(R"({"id":4,"realname":"../etc/passwd","filename":"f"})", file).ok());
  EXPECT_EQ(file.id, 4);
  EXPECT_EQ(file.realname, "");
  EXPECT_EQ(file.filename, "f");

  User user;
  ASSERT_TRUE(core::DecodeJson(R"({"username":"eve","password":"x","role":1})", user).ok());
  EXPECT_EQ(user.username, "eve");
  EXPECT_EQ(user.password, "");
  EXPECT_EQ(user.role, 1);

  Review review;
  ASSERT_TRUE(
      core::DecodeJson(R"({"file_id":2,"user_id":7,"content":"ok","user":null})", review).ok());
  EXPECT_EQ(review.file_id, 2);
  EXPECT_EQ(review.user_id, 7);
  EXPECT_EQ(review.content, "ok");
  EXPECT_FALSE(review.user.has_value());
}

// The log form is &{...}, with the fields separated by spaces in declaration order and the
// password included.
TEST(RecordsLogTest, UserLogFormShowsEveryFieldInOrder) {
  User user = SampleUser();
  user.password.clear();
  std::string line;
  core::AppendLogOperand(line, user);
  // The empty password still takes its place: two blanks between name and role.
  EXPECT_EQ(line, "&{3 bob  2 true 0}");
}

// The results follow from the text alone: the paths need not exist. For an absolute path, .. above
// the root is dropped, while a relative path keeps leading .. elements.
TEST(CleanPathTest, Cases) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"a/b/c.mp3", "a/b/c.mp3"},
      {"a//b///c", "a/b/c"},  // repeated separators
      {"a/./b/.", "a/b"},     // . elements
      {"a/b/../c", "a/c"},    // .. removes the element before it
      {"a/b/", "a/b"},        // trailing separator
      {"/../..", "/"},        // never above the root
      {"/a/../../b", "/b"},
      {"../a", "../a"},  // a relative path keeps leading ..
      {"a/../../b", "../b"},
      {"../../x/..", "../.."},
      {"a/..", "."},
      {"//srv//music/", "/srv/music"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << "input: " << in;
}

// The joined result is cleaned the way CleanPath cleans. For example, "./music/" plus "x.mp3"
// loses the "./", "a/b/" plus "../c.mp3" climbs to "a/c.mp3", and an empty name drops the trailing
// separator.
TEST(JoinPathTest, Cases) {
  const struct {
    std::string_view dir, name, want;
  } cases[] = {
      {"a/b/", "c.mp3", "a/b/c.mp3"},  // the stored folder ends in a separator
      {"/srv/music/Album/", "01.flac", "/srv/music/Album/01.flac"},
      {"a/b", "c.mp3", "a/b/c.mp3"},
      {"", "c.mp3", "c.mp3"},  // a file indexed without a folder part
      {"a/b/", "", "a/b"},
      {"", "", "."},
      {"./music/", "x.mp3", "music/x.mp3"},
      {"a/b/", "../c.mp3", "a/c.mp3"},
      {"/", "x", "/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
  }
}

// Folder rows are written straight into the database. Row 2's foldername differs from the last
// element of its path, so a test can tell which column a result came from.
class FilePathTest : public testing::DbTest {
 protected:
  void SetUp() override {
    testing::DbTest::SetUp();
    testing::RawDb raw(path_);
    ASSERT_TRUE(raw.Exec("INSERT INTO folders (id, folder, foldername) VALUES "
                         "(1, 'a/b/', 'b'), (2, '/srv/music/Album/', 'Shown')")
                    .ok());
  }
};

// Path joins the stored folder column with realname; filename plays no part.
TEST_F(FilePathTest, JoinsStoredFolderAndRealname) {
  File file;
  file.db = db_.get();
  file.folder_id = 1;
  file.realname = "c.mp3";
  file.filename = "display name is not used";
  core::Result<std::string> path = file.Path();
  ASSERT_TRUE(path.ok()) << path.outcome().text();
  EXPECT_EQ(*path, "a/b/c.mp3");

  file.folder_id = 2;
  file.realname = "01 intro.flac";
  path = file.Path();
  ASSERT_TRUE(path.ok()) << path.outcome().text();
  EXPECT_EQ(*path, "/srv/music/Album/01 intro.flac");
}

// A folder_id with no row yields kNoRows with the SQL no-rows text.
TEST_F(FilePathTest, MissingFolderRowGivesNoRows) {
  File file;
  file.db = db_.get();
  file.folder_id = 99;
  file.realname = "c.mp3";
  core::Result<std::string> path = file.Path();
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.outcome().code(), core::Code::kNoRows);
  EXPECT_EQ(path.outcome().text(), "sql: no rows in result set");
}

// With no database set, Path reports failure; only ok() is checked.
TEST_F(FilePathTest, FileWithoutDatabaseIsAnError) {
  File file;
  file.folder_id = 1;
  file.realname = "c.mp3";
  EXPECT_FALSE(file.Path().ok());
}

// GetFolder sets db and the folder path but leaves id at 0 and foldername empty, even though row 2
// has both.
TEST_F(FilePathTest, GetFolderFillsOnlyThePath) {
  core::Result<Folder> folder = db_->GetFolder(2);
  ASSERT_TRUE(folder.ok()) << folder.outcome().text();
  EXPECT_EQ(folder->db, db_.get());
  EXPECT_EQ(folder->id, 0);
  EXPECT_EQ(folder->folder, "/srv/music/Album/");
  EXPECT_EQ(folder->foldername, "");
}

}  // namespace
}  // namespace db
