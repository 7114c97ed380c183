/*
 * Prepares the service's whole statement set on one SQLite connection from a single table that
 * pairs each Stmt field with its SQL, and on the first connection also lays down the schema and
 * the first user. PrepareAll walks that table in order and stores each prepared handle in the
 * matching Stmt field. When start-up is on, it runs the CREATE TABLE entries as soon as the last
 * of them is prepared, so every later query compiles against existing tables. It then inserts the
 * anonymous user once the user statements are ready and creates the indexes last.
 * NewPreparedStatement and PrepareStatements differ only in that flag; a failure stops the walk
 * and returns SQLite's error.
 */
#include "db/stmt.h"

#include <cstddef>
#include <iterator>

namespace db {

namespace {

// Links one Stmt field, as a pointer to member, with its SQL text, so one loop can prepare every
// field and the table stays a compile-time constant.
struct StmtText {
  StmtPtr Stmt::*field;
  const char* sql;
};

// Every statement with its SQL text, in the order of preparation: field order, except that
// findFolder and findFile are prepared before insertFile and dropFolder before dropFiles. The
// CREATE texts are stored by SQLite as the schema, so their layout (one definition per line,
// indented by a tab) is part of every database file the service creates.
constexpr StmtText kStmtTexts[] = {
    {&Stmt::initFilesTable,
     "CREATE TABLE IF NOT EXISTS files (\n"
     "\tid INTEGER PRIMARY KEY,\n"
     "\tfolder_id INTEGER NOT NULL,\n"
     "\trealname TEXT NOT NULL,\n"
     "\tfilename TEXT NOT NULL,\n"
     "\tfilesize INTEGER NOT NULL,\n"
     "\tFOREIGN KEY(folder_id) REFERENCES folders(id)\n"
     ");"},
    {&Stmt::initFoldersTable,
     "CREATE TABLE IF NOT EXISTS folders (\n"
     "\tid INTEGER PRIMARY KEY,\n"
     "\tfolder TEXT NOT NULL,\n"
     "\tfoldername TEXT NOT NULL\n"
     ");"},
    {&Stmt::initFeedbacksTable,
     "CREATE TABLE IF NOT EXISTS feedbacks (\n"
     "\tid INTEGER PRIMARY KEY,\n"
     "\ttime INTEGER NOT NULL,\n"
     "\tcontent TEXT NOT NULL,\n"
     "\tuser_id INTEGER NOT NULL,\n"
     "\theader TEXT NOT NULL\n"
     ");"},
    {&Stmt::initUsersTable,
     "CREATE TABLE IF NOT EXISTS users (\n"
     "\tid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "\tusername TEXT NOT NULL UNIQUE,\n"
     "\tpassword TEXT NOT NULL,\n"
     "\trole INTEGER NOT NULL,\n"
     "\tactive BOOLEAN NOT NULL,\n"
     "\tavatar_id INTEGER NOT NULL,\n"
     "\tFOREIGN KEY(avatar_id) REFERENCES avatars(id)\n"
     ");"},
    {&Stmt::initAvatarsTable,
     "CREATE TABLE IF NOT EXISTS avatars (\n"
     "\tid INTEGER PRIMARY KEY,\n"
     "\tavatarname TEXT NOT NULL,\n"
     "\tavatar BLOB NOT NULL\n"
     ");"},
    {&Stmt::initTagsTable,
     "CREATE TABLE IF NOT EXISTS tags (\n"
     "\tid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "\tname TEXT NOT NULL UNIQUE,\n"
     "\tdescription TEXT NOT NULL,\n"
     "\tcreated_by_user_id INTEGER NOT NULL,\n"
     "\tFOREIGN KEY(created_by_user_id) REFERENCES users(id)\n"
     ");"},
    {&Stmt::initFileHasTag,
     "CREATE TABLE IF NOT EXISTS file_has_tag (\n"
     "\tfile_id INTEGER NOT NULL,\n"
     "\ttag_id INTEGER NOT NULL,\n"
     "\tuser_id INTEGER NOT NULL,\n"
     "\tPRIMARY KEY (file_id, tag_id),\n"
     "\tFOREIGN KEY(user_id) REFERENCES users(id)\n"
     "\tFOREIGN KEY (file_id) REFERENCES files(id),\n"
     "\tFOREIGN KEY (tag_id) REFERENCES tags(id)\n"
     ");"},
    {&Stmt::initLikesTable,
     "CREATE TABLE IF NOT EXISTS likes (\n"
     "\tuser_id INTEGER NOT NULL,\n"
     "\tfile_id INTEGER NOT NULL,\n"
     "\tPRIMARY KEY (user_id, file_id),\n"
     "\tFOREIGN KEY (user_id) REFERENCES users(id),\n"
     "\tFOREIGN KEY (file_id) REFERENCES files(id)\n"
     ");"},
    {&Stmt::initReviewsTable,
     "CREATE TABLE IF NOT EXISTS reviews (\n"
     "\tid INTEGER PRIMARY KEY,\n"
     "\tuser_id INTEGER NOT NULL,\n"
     "\tfile_id INTEGER NOT NULL,\n"
     "\tcreated_at INTEGER NOT NULL,\n"
     "\tupdated_at INTEGER NOT NULL DEFAULT 0,\n"
     "\tcontent TEXT NOT NULL,\n"
     "\tFOREIGN KEY (user_id) REFERENCES users(id),\n"
     "\tFOREIGN KEY (file_id) REFERENCES files(id)\n"
     ");"},
    {&Stmt::initPlaybacksTable,
     "CREATE TABLE IF NOT EXISTS playbacks (\n"
     "\tid INTEGER PRIMARY KEY,\n"
     "\tuser_id INTEGER NOT NULL,\n"
     "\tfile_id INTEGER NOT NULL,\n"
     "\ttime INTEGER NOT NULL,\n"
     "\tmothod INTEGER NOT NULL,\n"
     "\tFOREIGN KEY (user_id) REFERENCES users(id),\n"
     "\tFOREIGN KEY (file_id) REFERENCES files(id)\n"
     ");"},
    {&Stmt::initLogsTable,
     "CREATE TABLE IF NOT EXISTS logs (\n"
     "\tid INTEGER PRIMARY KEY,\n"
     "\ttime INTEGER NOT NULL,\n"
     "\tmessage TEXT NOT NULL,\n"
     "\tuser_id INTEGER NOT NULL,\n"
     "\tFOREIGN KEY (user_id) REFERENCES users(id)\n"
     ");"},
    {&Stmt::initTmpfsTable,
     "CREATE TABLE IF NOT EXISTS tmpfs (\n"
     "\tid INTEGER PRIMARY KEY,\n"
     "\tpath TEXT NOT NULL,\n"
     "\tsize INTEGER NOT NULL,\n"
     "\tfile_id INTEGER NOT NULL,\n"
     "\tffmpeg_config TEXT NOT NULL,\n"
     "\tcreated_time INTEGER NOT NULL,\n"
     "\taccessed_time INTEGER NOT NULL,\n"
     "\tFOREIGN KEY (file_id) REFERENCES files(id)\n"
     ");"},
    {&Stmt::insertFolder, "INSERT INTO folders (folder, foldername) VALUES (?, ?);"},
    {&Stmt::findFolder, "SELECT id FROM folders WHERE folder = ? LIMIT 1;"},
    {&Stmt::findFile, "SELECT id FROM files WHERE folder_id = ? AND realname = ? LIMIT 1;"},
    {&Stmt::insertFile,
     "INSERT INTO files (folder_id, realname, filename, filesize) VALUES (?, ?, ?, ?);"},
    {&Stmt::searchFiles,
     "SELECT files.id, files.folder_id, files.filename, folders.foldername, files.filesize "
     "FROM files JOIN folders ON files.folder_id = folders.id WHERE filename LIKE ? "
     "ORDER BY folders.foldername, files.filename LIMIT ? OFFSET ?;"},
    {&Stmt::getFolder, "SELECT folder FROM folders WHERE id = ? LIMIT 1;"},
    {&Stmt::dropFolder, "DROP TABLE folders;"},
    {&Stmt::dropFiles, "DROP TABLE files;"},
    {&Stmt::getFile,
     "SELECT files.id, files.folder_id, files.realname, files.filename, folders.foldername, "
     "files.filesize FROM files JOIN folders ON files.folder_id = folders.id "
     "WHERE files.id = ? LIMIT 1;"},
    {&Stmt::searchFolders,
     "SELECT id, folder, foldername FROM folders WHERE foldername LIKE ? ORDER BY foldername "
     "LIMIT ? OFFSET ?;"},
    {&Stmt::getFilesInFolder,
     "SELECT files.id, files.filename, files.filesize, folders.foldername FROM files "
     "JOIN folders ON files.folder_id = folders.id WHERE folder_id = ? "
     "ORDER BY files.filename LIMIT ? OFFSET ?;"},
    {&Stmt::getRandomFiles,
     "SELECT files.id, files.folder_id, files.filename, folders.foldername, files.filesize "
     "FROM files JOIN folders ON files.folder_id = folders.id ORDER BY RANDOM() LIMIT ?;"},
    {&Stmt::getRandomFilesWithTag,
     "SELECT files.id, files.folder_id, files.filename, folders.foldername, files.filesize "
     "FROM file_has_tag JOIN files ON file_has_tag.file_id = files.id "
     "JOIN folders ON files.folder_id = folders.id WHERE file_has_tag.tag_id = ? "
     "ORDER BY RANDOM() LIMIT ?;"},
    {&Stmt::insertFeedback,
     "INSERT INTO feedbacks (time, content, user_id, header) VALUES (?, ?, ?, ?);"},
    {&Stmt::getFeedbacks,
     "SELECT feedbacks.id, feedbacks.time, feedbacks.content, feedbacks.header, users.id, "
     "users.username, users.role, users.active, users.avatar_id\n"
     "FROM feedbacks\n"
     "JOIN users ON feedbacks.user_id = users.id\n"
     "ORDER BY feedbacks.time\n"
     ";"},
    {&Stmt::deleteFeedback, "DELETE FROM feedbacks WHERE id = ?;"},
    {&Stmt::insertUser,
     "INSERT INTO users (username, password, role, active, avatar_id) VALUES (?, ?, ?, ?, ?);"},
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
     "users.avatar_id FROM tags JOIN users ON tags.created_by_user_id = users.id "
     "WHERE tags.id = ? LIMIT 1;"},
    {&Stmt::getTags,
     "SELECT tags.id, tags.name, tags.description, users.id, users.username, users.role, "
     "users.avatar_id\n"
     "FROM tags\n"
     "JOIN users ON tags.created_by_user_id = users.id\n"
     "ORDER BY tags.name\n"
     ";"},
    {&Stmt::updateTag, "UPDATE tags SET name = ?, description = ? WHERE id = ?;"},
    {&Stmt::putTagOnFile,
     "INSERT OR IGNORE INTO file_has_tag (tag_id, file_id, user_id) VALUES (?, ?, ?);"},
    {&Stmt::getTagsOnFile,
     "SELECT tags.id, tags.name, tags.description, tags.created_by_user_id\n"
     "FROM file_has_tag\n"
     "JOIN tags ON file_has_tag.tag_id = tags.id\n"
     "WHERE file_has_tag.file_id = ?\n"
     "ORDER BY tags.name\n"
     ";"},
    {&Stmt::deleteTagOnFile, "DELETE FROM file_has_tag WHERE tag_id = ? AND file_id = ?;"},
    {&Stmt::deleteTagReferenceInFileHasTag, "DELETE FROM file_has_tag WHERE tag_id = ?;"},
    {&Stmt::updateFoldername, "UPDATE folders SET foldername = ? WHERE id = ?;"},
    {&Stmt::insertReview,
     "INSERT INTO reviews (user_id, file_id, created_at, content) VALUES (?, ?, ?, ?);"},
    {&Stmt::getReviewsOnFile,
     "SELECT reviews.id, reviews.created_at, reviews.updated_at, reviews.content, users.id, "
     "users.username, users.role, users.avatar_id, files.id, files.filename\n"
     "FROM reviews\n"
     "JOIN users ON reviews.user_id = users.id\n"
     "JOIN files ON reviews.file_id = files.id\n"
     "WHERE reviews.file_id = ?\n"
     "ORDER BY reviews.created_at\n"
     ";"},
    {&Stmt::getReview,
     "SELECT id, file_id, user_id, created_at, updated_at, content FROM reviews WHERE id = ? "
     "LIMIT 1;"},
    {&Stmt::updateReview, "UPDATE reviews SET content = ?, updated_at = ? WHERE id = ?;"},
    {&Stmt::deleteReview, "DELETE FROM reviews WHERE id = ?;"},
    {&Stmt::getReviewsByUser,
     "SELECT reviews.id, reviews.created_at, reviews.updated_at, reviews.content, users.id, "
     "users.username, users.role, users.avatar_id, files.id, files.filename\n"
     "FROM reviews\n"
     "JOIN users ON reviews.user_id = users.id\n"
     "JOIN files ON reviews.file_id = files.id\n"
     "WHERE reviews.user_id = ?\n"
     "ORDER BY reviews.created_at\n"
     ";"},
    {&Stmt::deleteFile, "DELETE FROM files WHERE id = ?;"},
    {&Stmt::deleteFileReferenceInFileHasTag, "DELETE FROM file_has_tag WHERE file_id = ?;"},
    {&Stmt::deleteFileReferenceInReviews, "DELETE FROM reviews WHERE file_id = ?;"},
    {&Stmt::updateFilename, "UPDATE files SET filename = ? WHERE id = ?;"},
    {&Stmt::resetFilename, "UPDATE files SET filename = realname WHERE id = ?;"},
    {&Stmt::initFoldersFolderIndex,
     "CREATE INDEX IF NOT EXISTS folders_folder ON folders (folder);"},
    {&Stmt::initFilesFolderIdRealnameIndex,
     "CREATE INDEX IF NOT EXISTS files_folder_id_realname ON files (folder_id, realname);"},
    {&Stmt::initFileHasTagTagIdIndex,
     "CREATE INDEX IF NOT EXISTS file_has_tag_tag_id ON file_has_tag (tag_id);"},
    {&Stmt::initReviewsFileIdIndex,
     "CREATE INDEX IF NOT EXISTS reviews_file_id ON reviews (file_id);"},
    {&Stmt::initReviewsUserIdIndex,
     "CREATE INDEX IF NOT EXISTS reviews_user_id ON reviews (user_id);"},
    {&Stmt::deleteAllFileHasTag, "DELETE FROM file_has_tag;"},
    {&Stmt::deleteAllReviews, "DELETE FROM reviews;"},
};

// Compares the number of texts with the number of StmtPtr-sized slots in Stmt, which holds only
// StmtPtr fields, so a field added without a text, or a text without a field, stops the build. It
// counts only; which field each entry names is not checked.
static_assert(std::size(kStmtTexts) * sizeof(StmtPtr) == sizeof(Stmt),
              "every field of Stmt has exactly one text");

// The first kCreateCount entries of kStmtTexts are the CREATE TABLE statements.
constexpr size_t kCreateCount = 12;

// Compiles the one statement in sql (length -1: read up to the terminating NUL) with
// SQLITE_PREPARE_PERSISTENT, SQLite's hint that the statement is kept and reused for the
// connection's life. out takes the handle before rc is checked, so whatever SQLite returned is
// owned and any handle out held before is finalized. On failure SQLite returns a null handle and
// the error is read from the connection.
core::Outcome Prepare(sqlite3* db, const char* sql, StmtPtr& out) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  out.reset(s);
  if (rc != SQLITE_OK) return SqlError(db);
  return {};
}

// Inserts the built-in anonymous user when no user exists at all.
core::Outcome BootstrapAnonymousUser(const Stmt& stmt) {
  // count(*) always yields one row, so a failure here is a SQLite error, never ErrNoRows. Any
  // existing user of any role skips the insert, so later start-ups leave the table alone. The row
  // binds the literals as copied text and 0, 1, 0 as 64-bit integers: role 0, active, avatar 0.
  // Its empty password is no bcrypt text, which ComparePassword reports as malformed, so no
  // password logs this user in.
  core::Result<int64_t> users = QueryInt64(stmt.countUser);
  if (!users.ok()) return users.outcome();
  if (*users != 0) return {};
  return Exec(stmt.insertUser, "Anonymous user", "", 0, 1, 0);
}

// Prepares every statement in kStmtTexts order; with run_startup, runs the CREATEs after
// preparing them, bootstraps the anonymous user right after getAnonymousUser is prepared and
// creates the indexes at the end.
core::Result<Stmt> PrepareAll(sqlite3* db, bool run_startup) {
  // Fields are filled one by one. An early return destroys this partly filled Stmt, finalizing
  // every statement prepared so far while the caller's connection is still open.
  Stmt stmt;
  for (size_t i = 0; i < std::size(kStmtTexts); ++i) {
    const StmtText& t = kStmtTexts[i];
    // stmt.*t.field selects the member the entry names, and Prepare fills its empty handle.
    if (core::Outcome o = Prepare(db, t.sql, stmt.*t.field); !o.ok()) return o;
    // Fires once: right after the twelfth entry, the last CREATE TABLE, is prepared, and before
    // any query is. Preparing a SELECT, INSERT or UPDATE checks its tables and columns, so the
    // tables must exist by then. A CREATE TABLE compiles without its table, and SQLite accepts a
    // foreign key to a table not yet created, so files can precede folders. A thirteenth CREATE
    // entry would need kCreateCount raised, or it would be prepared but never run here. Exec
    // resets each statement, so the handles can run again later.
    if (run_startup && i + 1 == kCreateCount) {
      for (size_t k = 0; k < kCreateCount; ++k) {
        if (core::Outcome o = Exec(stmt.*kStmtTexts[k].field); !o.ok()) return o;
      }
    }
    // Compares member pointers, so the bootstrap runs once per walk, at that entry. countUser and
    // insertUser sit earlier in kStmtTexts and are prepared by then; if they came after
    // getAnonymousUser, the bootstrap would step a null statement.
    if (run_startup && t.field == &Stmt::getAnonymousUser) {
      if (core::Outcome o = BootstrapAnonymousUser(stmt); !o.ok()) return o;
    }
  }
  // The index statements were prepared in the loop like the rest; only running them waits until
  // now. IF NOT EXISTS makes a rerun on an existing database a no-op, and kIndexStmts fixes their
  // order.
  if (run_startup) {
    for (StmtPtr Stmt::*index : kIndexStmts) {
      if (core::Outcome o = Exec(stmt.*index); !o.ok()) return o;
    }
  }
  return stmt;
}

}  // namespace

// The start-up variant: with the flag set, the tables, the anonymous user and the indexes are
// written while the statements are prepared.
core::Result<Stmt> NewPreparedStatement(sqlite3* db) { return PrepareAll(db, true); }

// Writes nothing, so the schema must already exist. On a database without it, insertFolder, the
// first entry after the CREATEs, fails to prepare with SQLite's "no such table" error.
core::Result<Stmt> PrepareStatements(sqlite3* db) { return PrepareAll(db, false); }

}  // namespace db
