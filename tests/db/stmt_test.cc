/*
 * Checks the statement set that NewPreparedStatement and PrepareStatements build on a connection.
 * NewPreparedStatement is the start-up sequence: on a new file it creates the tables, writes an
 * anonymous user into an empty users table, and returns a Stmt whose members are prepared
 * statements. PrepareStatements prepares the same set for another connection, but it expects the
 * tables to exist already and writes nothing. The tests compare each member's SQL text and the
 * schema SQLite stores, and they check what each call leaves in the file.
 */
#include "db/stmt.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "db/temp_db.h"

namespace db {
namespace {

using testing::RawDb;
using testing::TempDir;

// The statement text with each line break (and the tab after it) turned into one blank.
std::string OneLine(std::string_view sql) {
  // Example: "a (\n\tb\n)" becomes "a ( b )". A newline without a tab after it also becomes one
  // blank, and a tab anywhere else is kept.
  std::string out;
  for (size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] == '\n') {
      out += ' ';
      // The index check stops a newline in the last position from reading past the end.
      if (i + 1 < sql.size() && sql[i + 1] == '\t') ++i;
    } else {
      out += sql[i];
    }
  }
  // The prepared text has one definition per line, each indented by a tab, while the expected
  // strings below are written on one line. This function is what lets the two be compared.
  return out;
}

// The fixture creates no tables, so each test starts from an empty file and runs the start-up
// sequence itself if it needs the schema.
class StmtTest : public ::testing::Test {
 protected:
  // The test stops if the temporary directory could not be made.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_;
  // Declared after dir_, so the directory exists before this connection opens its file inside it.
  RawDb raw_{dir_.File("stmt.sqlite3")};
};

// The table pairs each Stmt member with its expected text, so one loop checks every statement, and
// a member added without an entry here goes unchecked.
TEST_F(StmtTest, EveryFieldIsPreparedWithItsText) {
  const struct {
    // A pointer to a StmtPtr member, applied to the built Stmt with .* below.
    StmtPtr Stmt::*field;
    // The expected text in the form OneLine produces, including the spacing and the trailing
    // semicolon.
    const char* sql;
  } kWant[] = {
      {&Stmt::initFilesTable,
       "CREATE TABLE IF NOT EXISTS files ( id INTEGER PRIMARY KEY, folder_id INTEGER NOT "
       "NULL, realname TEXT NOT NULL, filename TEXT NOT NULL, filesize INTEGER NOT NULL, "
       "FOREIGN KEY(folder_id) REFERENCES folders(id) );"},
      {&Stmt::initFoldersTable,
       "CREATE TABLE IF NOT EXISTS folders ( id INTEGER PRIMARY KEY, folder TEXT NOT NULL, "
       "foldername TEXT NOT NULL );"},
      {&Stmt::initFeedbacksTable,
       "CREATE TABLE IF NOT EXISTS feedbacks ( id INTEGER PRIMARY KEY, time INTEGER NOT NULL, "
       "content TEXT NOT NULL, user_id INTEGER NOT NULL, header TEXT NOT NULL );"},
      {&Stmt::initUsersTable,
       "CREATE TABLE IF NOT EXISTS users ( id INTEGER PRIMARY KEY AUTOINCREMENT, username "
       "TEXT NOT NULL UNIQUE, password TEXT NOT NULL, role INTEGER NOT NULL, active BOOLEAN "
       "NOT NULL, avatar_id INTEGER NOT NULL, FOREIGN KEY(avatar_id) REFERENCES avatars(id) );"},
      {&Stmt::initAvatarsTable,
       "CREATE TABLE IF NOT EXISTS avatars ( id INTEGER PRIMARY KEY, avatarname TEXT NOT "
       "NULL, avatar BLOB NOT NULL );"},
      {&Stmt::initTagsTable,
       "CREATE TABLE IF NOT EXISTS tags ( id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT "
       "NULL UNIQUE, description TEXT NOT NULL, created_by_user_id INTEGER NOT NULL, FOREIGN "
       "KEY(created_by_user_id) REFERENCES users(id) );"},
      {&Stmt::initFileHasTag,
       "CREATE TABLE IF NOT EXISTS file_has_tag ( file_id INTEGER NOT NULL, tag_id INTEGER "
       "NOT NULL, user_id INTEGER NOT NULL, PRIMARY KEY (file_id, tag_id), FOREIGN "
       "KEY(user_id) REFERENCES users(id) FOREIGN KEY (file_id) REFERENCES files(id), FOREIGN "
       "KEY (tag_id) REFERENCES tags(id) );"},
      {&Stmt::initLikesTable,
       "CREATE TABLE IF NOT EXISTS likes ( user_id INTEGER NOT NULL, file_id INTEGER NOT "
       "NULL, PRIMARY KEY (user_id, file_id), FOREIGN KEY (user_id) REFERENCES users(id), "
       "FOREIGN KEY (file_id) REFERENCES files(id) );"},
      {&Stmt::initReviewsTable,
       "CREATE TABLE IF NOT EXISTS reviews ( id INTEGER PRIMARY KEY, user_id INTEGER NOT "
       "NULL, file_id INTEGER NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT "
       "NULL DEFAULT 0, content TEXT NOT NULL, FOREIGN KEY (user_id) REFERENCES users(id), "
       "FOREIGN KEY (file_id) REFERENCES files(id) );"},
      {&Stmt::initPlaybacksTable,
       "CREATE TABLE IF NOT EXISTS playbacks ( id INTEGER PRIMARY KEY, user_id INTEGER NOT "
       "NULL, file_id INTEGER NOT NULL, time INTEGER NOT NULL, mothod INTEGER NOT NULL, "
       "FOREIGN KEY (user_id) REFERENCES users(id), FOREIGN KEY (file_id) REFERENCES "
       "files(id) );"},
      {&Stmt::initLogsTable,
       "CREATE TABLE IF NOT EXISTS logs ( id INTEGER PRIMARY KEY, time INTEGER NOT NULL, "
       "message TEXT NOT NULL, user_id INTEGER NOT NULL, FOREIGN KEY (user_id) REFERENCES "
       "users(id) );"},
      {&Stmt::initTmpfsTable,
       "CREATE TABLE IF NOT EXISTS tmpfs ( id INTEGER PRIMARY KEY, path TEXT NOT NULL, size "
       "INTEGER NOT NULL, file_id INTEGER NOT NULL, ffmpeg_config TEXT NOT NULL, created_time "
       "INTEGER NOT NULL, accessed_time INTEGER NOT NULL, FOREIGN KEY (file_id) REFERENCES "
       "files(id) );"},
      {&Stmt::insertFolder, "INSERT INTO folders (folder, foldername) VALUES (?, ?);"},
      {&Stmt::insertFile,
       "INSERT INTO files (folder_id, realname, filename, filesize) VALUES (?, ?, ?, ?);"},
      {&Stmt::findFolder, "SELECT id FROM folders WHERE folder = ? LIMIT 1;"},
      {&Stmt::findFile, "SELECT id FROM files WHERE folder_id = ? AND realname = ? LIMIT 1;"},
      {&Stmt::searchFiles,
       "SELECT files.id, files.folder_id, files.filename, folders.foldername, files.filesize "
       "FROM files JOIN folders ON files.folder_id = folders.id WHERE filename LIKE ? ORDER "
       "BY folders.foldername, files.filename LIMIT ? OFFSET ?;"},
      {&Stmt::getFolder, "SELECT folder FROM folders WHERE id = ? LIMIT 1;"},
      {&Stmt::dropFiles, "DROP TABLE files;"},
      {&Stmt::dropFolder, "DROP TABLE folders;"},
      {&Stmt::getFile,
       "SELECT files.id, files.folder_id, files.realname, files.filename, folders.foldername, "
       "files.filesize FROM files JOIN folders ON files.folder_id = folders.id WHERE files.id "
       "= ? LIMIT 1;"},
      {&Stmt::searchFolders,
       "SELECT id, folder, foldername FROM folders WHERE foldername LIKE ? ORDER BY "
       "foldername LIMIT ? OFFSET ?;"},
      {&Stmt::getFilesInFolder,
       "SELECT files.id, files.filename, files.filesize, folders.foldername FROM files JOIN "
       "folders ON files.folder_id = folders.id WHERE folder_id = ? ORDER BY files.filename "
       "LIMIT ? OFFSET ?;"},
      {&Stmt::getRandomFiles,
       "SELECT files.id, files.folder_id, files.filename, folders.foldername, files.filesize "
       "FROM files JOIN folders ON files.folder_id = folders.id ORDER BY RANDOM() LIMIT ?;"},
      {&Stmt::getRandomFilesWithTag,
       "SELECT files.id, files.folder_id, files.filename, folders.foldername, files.filesize "
       "FROM file_has_tag JOIN files ON file_has_tag.file_id = files.id JOIN folders ON "
       "files.folder_id = folders.id WHERE file_has_tag.tag_id = ? ORDER BY RANDOM() LIMIT ?;"},
      {&Stmt::insertFeedback,
       "INSERT INTO feedbacks (time, content, user_id, header) VALUES (?, ?, ?, ?);"},
      {&Stmt::getFeedbacks,
       "SELECT feedbacks.id, feedbacks.time, feedbacks.content, feedbacks.header, users.id, "
       "users.username, users.role, users.active, users.avatar_id FROM feedbacks JOIN users "
       "ON feedbacks.user_id = users.id ORDER BY feedbacks.time ;"},
      {&Stmt::deleteFeedback, "DELETE FROM feedbacks WHERE id = ?;"},
      {&Stmt::insertUser,
       "INSERT INTO users (username, password, role, active, avatar_id) VALUES (?, ?, ?, ?, "
       "?);"},
      {&Stmt::countUser, "SELECT count(*) FROM users;"},
      {&Stmt::countAdmin, "SELECT count(*) FROM users WHERE role= 1;"},
      {&Stmt::getUser,
       "SELECT id, username, password, role, active, avatar_id FROM users WHERE username = ? "
       "LIMIT 1;"},
      {&Stmt::getUsers, "SELECT id, username, role, active, avatar_id FROM users;"},
      {&Stmt::getUserById,
       "SELECT id, username, role, active, avatar_id FROM users WHERE id = ? LIMIT 1;"},
      {&Stmt::updateUserActive, "UPDATE users SET active = ? WHERE id = ?;"},
      {&Stmt::updateUsername, "UPDATE users SET username = ? WHERE id = ?;"},
      {&Stmt::updateUserPassword, "UPDATE users SET password = ? WHERE id = ?;"},
      {&Stmt::getAnonymousUser,
       "SELECT id, username, role, avatar_id FROM users WHERE role = 0 LIMIT 1;"},
      {&Stmt::insertTag,
       "INSERT INTO tags (name, description, created_by_user_id) VALUES (?, ?, ?);"},
      {&Stmt::deleteTag, "DELETE FROM tags WHERE id = ?;"},
      {&Stmt::getTag,
       "SELECT tags.id, tags.name, tags.description, users.id, users.username, users.role, "
       "users.avatar_id FROM tags JOIN users ON tags.created_by_user_id = users.id WHERE "
       "tags.id = ? LIMIT 1;"},
      {&Stmt::getTags,
       "SELECT tags.id, tags.name, tags.description, users.id, users.username, users.role, "
       "users.avatar_id FROM tags JOIN users ON tags.created_by_user_id = users.id ORDER BY "
       "tags.name ;"},
      {&Stmt::updateTag, "UPDATE tags SET name = ?, description = ? WHERE id = ?;"},
      {&Stmt::putTagOnFile,
       "INSERT OR IGNORE INTO file_has_tag (tag_id, file_id, user_id) VALUES (?, ?, ?);"},
      {&Stmt::getTagsOnFile,
       "SELECT tags.id, tags.name, tags.description, tags.created_by_user_id FROM "
       "file_has_tag JOIN tags ON file_has_tag.tag_id = tags.id WHERE file_has_tag.file_id = "
       "? ORDER BY tags.name ;"},
      {&Stmt::deleteTagOnFile, "DELETE FROM file_has_tag WHERE tag_id = ? AND file_id = ?;"},
      {&Stmt::deleteTagReferenceInFileHasTag, "DELETE FROM file_has_tag WHERE tag_id = ?;"},
      {&Stmt::updateFoldername, "UPDATE folders SET foldername = ? WHERE id = ?;"},
      {&Stmt::insertReview,
       "INSERT INTO reviews (user_id, file_id, created_at, content) VALUES (?, ?, ?, ?);"},
      {&Stmt::getReviewsOnFile,
       "SELECT reviews.id, reviews.created_at, reviews.updated_at, reviews.content, users.id, "
       "users.username, users.role, users.avatar_id, files.id, files.filename FROM reviews "
       "JOIN users ON reviews.user_id = users.id JOIN files ON reviews.file_id = files.id "
       "WHERE reviews.file_id = ? ORDER BY reviews.created_at ;"},
      {&Stmt::getReview,
       "SELECT id, file_id, user_id, created_at, updated_at, content FROM reviews WHERE id = "
       "? LIMIT 1;"},
      {&Stmt::updateReview, "UPDATE reviews SET content = ?, updated_at = ? WHERE id = ?;"},
      {&Stmt::deleteReview, "DELETE FROM reviews WHERE id = ?;"},
      {&Stmt::getReviewsByUser,
       "SELECT reviews.id, reviews.created_at, reviews.updated_at, reviews.content, users.id, "
       "users.username, users.role, users.avatar_id, files.id, files.filename FROM reviews "
       "JOIN users ON reviews.user_id = users.id JOIN files ON reviews.file_id = files.id "
       "WHERE reviews.user_id = ? ORDER BY reviews.created_at ;"},
      {&Stmt::deleteFile, "DELETE FROM files WHERE id = ?;"},
      {&Stmt::deleteFileReferenceInFileHasTag, "DELETE FROM file_has_tag WHERE file_id = ?;"},
      {&Stmt::deleteFileReferenceInReviews, "DELETE FROM reviews WHERE file_id = ?;"},
      {&Stmt::updateFilename, "UPDATE files SET filename = ? WHERE id = ?;"},
      {&Stmt::resetFilename, "UPDATE files SET filename = realname WHERE id = ?;"},
  };
  // Runs on the empty file, so this call both creates the schema and prepares the statements.
  core::Result<Stmt> stmt = NewPreparedStatement(raw_.get());
  // On failure, the message shows SQLite's text for the first statement that would not prepare.
  ASSERT_TRUE(stmt.ok()) << stmt.outcome().text();
  for (const auto& want : kWant) {
    // The member pointer picks that member out of the Stmt held in the result.
    const StmtPtr& s = (*stmt).*want.field;
    // A null member stops the test, and the message names the SQL that was expected for it.
    ASSERT_NE(s, nullptr) << want.sql;
    // sqlite3_sql returns the text as it was prepared; OneLine flattens its line breaks before the
    // comparison.
    EXPECT_EQ(OneLine(sqlite3_sql(s.get())), want.sql);
  }
}

// Reads back the CREATE text that SQLite stores for three tables. It keeps the line layout of the
// statement but begins with plain CREATE TABLE and has no trailing semicolon.
TEST_F(StmtTest, SchemaKeepsOneDefinitionPerLine) {
  // The start-up sequence must have created the tables before sqlite_master has anything to read.
  ASSERT_TRUE(NewPreparedStatement(raw_.get()).ok());
  // Each column or constraint sits on its own line after a tab, which is the layout OneLine undoes
  // in the previous test.
  EXPECT_EQ(raw_.Text("SELECT sql FROM sqlite_master WHERE name = 'users'"),
            "CREATE TABLE users (\n"
            "\tid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
            "\tusername TEXT NOT NULL UNIQUE,\n"
            "\tpassword TEXT NOT NULL,\n"
            "\trole INTEGER NOT NULL,\n"
            "\tactive BOOLEAN NOT NULL,\n"
            "\tavatar_id INTEGER NOT NULL,\n"
            "\tFOREIGN KEY(avatar_id) REFERENCES avatars(id)\n"
            ")");
  // Table constraints without a comma between them are accepted and kept as written.
  EXPECT_EQ(raw_.Text("SELECT sql FROM sqlite_master WHERE name = 'file_has_tag'"),
            "CREATE TABLE file_has_tag (\n"
            "\tfile_id INTEGER NOT NULL,\n"
            "\ttag_id INTEGER NOT NULL,\n"
            "\tuser_id INTEGER NOT NULL,\n"
            "\tPRIMARY KEY (file_id, tag_id),\n"
            "\tFOREIGN KEY(user_id) REFERENCES users(id)\n"
            "\tFOREIGN KEY (file_id) REFERENCES files(id),\n"
            "\tFOREIGN KEY (tag_id) REFERENCES tags(id)\n"
            ")");
  // The last column has no trailing comma, and the closing parenthesis stands alone on the final
  // line.
  EXPECT_EQ(raw_.Text("SELECT sql FROM sqlite_master WHERE name = 'folders'"),
            "CREATE TABLE folders (\n"
            "\tid INTEGER PRIMARY KEY,\n"
            "\tfolder TEXT NOT NULL,\n"
            "\tfoldername TEXT NOT NULL\n"
            ")");
}

// PrepareStatements runs on a file that was never set up, so it must fail and leave the file as it
// found it.
TEST_F(StmtTest, PreparingForAnotherConnectionCreatesNothing) {
  // Without the start-up sequence no table exists, so the first statement naming one fails.
  core::Result<Stmt> stmt = PrepareStatements(raw_.get());
  // A failed preparation yields an error result, not a Stmt with some members left null.
  ASSERT_FALSE(stmt.ok());
  EXPECT_EQ(stmt.outcome().code(), core::Code::kSql);
  // The message names folders, so the first statement that needs a table refers to that one.
  EXPECT_EQ(stmt.outcome().text(), "no such table: folders");
  // sqlite_master is still empty, so PrepareStatements made no table before failing.
  EXPECT_EQ(raw_.Int("SELECT count(*) FROM sqlite_master"), 0);
}

TEST_F(StmtTest, PreparingForAnotherConnectionWritesNoUser) {
  // The first connection creates the schema and the anonymous user.
  ASSERT_TRUE(NewPreparedStatement(raw_.get()).ok());
  // Emptying users sets up the condition under which the start-up sequence would write a user.
  ASSERT_TRUE(raw_.Exec("DELETE FROM users").ok());
  // A second connection on the same file, standing in for another connection of the same database.
  RawDb second(dir_.File("stmt.sqlite3"));
  core::Result<Stmt> stmt = PrepareStatements(second.get());
  // The tables now exist, so every statement prepares on the second connection.
  ASSERT_TRUE(stmt.ok()) << stmt.outcome().text();
  // Counted through the first connection, which reads the same file. users is still empty, so
  // PrepareStatements wrote no row.
  EXPECT_EQ(raw_.Int("SELECT count(*) FROM users"), 0);
  // The start-up sequence, by contrast, bootstraps the anonymous user into the empty table.
  ASSERT_TRUE(NewPreparedStatement(second.get()).ok());
  // The start-up sequence on the second connection writes exactly one role 0 row into the empty
  // table.
  EXPECT_EQ(raw_.Int("SELECT count(*) FROM users WHERE role = 0"), 1);
}

}  // namespace
}  // namespace db
