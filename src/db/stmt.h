#pragma once

// The fixed set of SQL statements of the service: one prepared statement per SQL text, named for
// the operation it serves. The texts live in stmt.cc; none is ever assembled from input, every
// value reaches SQLite as a bound parameter.

#include <sqlite3.h>

#include "core/outcome.h"
#include "db/sqlite_handle.h"

namespace db {

// All prepared statements of one connection, in field order. A prepared statement belongs to its
// connection and serves one thread at a time, so each pooled connection owns its own Stmt, which
// must be destroyed before the connection is closed.
struct Stmt {
  // Schema: one CREATE TABLE IF NOT EXISTS per table (start-up; the reset re-runs files/folders).
  StmtPtr initFilesTable;
  StmtPtr initFoldersTable;
  StmtPtr initFeedbacksTable;
  StmtPtr initUsersTable;
  StmtPtr initAvatarsTable;
  StmtPtr initTagsTable;
  StmtPtr initFileHasTag;
  StmtPtr initLikesTable;
  StmtPtr initReviewsTable;
  StmtPtr initPlaybacksTable;
  StmtPtr initLogsTable;
  StmtPtr initTmpfsTable;
  // Library index: scan, reset, browsing and search.
  StmtPtr insertFolder;
  StmtPtr insertFile;
  StmtPtr findFolder;
  StmtPtr findFile;
  StmtPtr searchFiles;
  StmtPtr getFolder;
  StmtPtr dropFiles;
  StmtPtr dropFolder;
  StmtPtr getFile;
  StmtPtr searchFolders;
  StmtPtr getFilesInFolder;
  StmtPtr getRandomFiles;
  StmtPtr getRandomFilesWithTag;
  // Feedback.
  StmtPtr insertFeedback;
  StmtPtr getFeedbacks;
  StmtPtr deleteFeedback;
  // Users.
  StmtPtr insertUser;
  StmtPtr countUser;
  StmtPtr countAdmin;
  StmtPtr getUser;
  StmtPtr getUsers;
  StmtPtr getUserById;
  StmtPtr updateUserActive;
  StmtPtr updateUsername;
  StmtPtr updateUserPassword;
  StmtPtr getAnonymousUser;
  // Tags and tags on files.
  StmtPtr insertTag;
  StmtPtr deleteTag;
  StmtPtr getTag;
  StmtPtr getTags;
  StmtPtr updateTag;
  StmtPtr putTagOnFile;
  StmtPtr getTagsOnFile;
  StmtPtr deleteTagOnFile;
  StmtPtr deleteTagReferenceInFileHasTag;
  // Library editing.
  StmtPtr updateFoldername;
  // Reviews.
  StmtPtr insertReview;
  StmtPtr getReviewsOnFile;
  StmtPtr getReview;
  StmtPtr updateReview;
  StmtPtr deleteReview;
  StmtPtr getReviewsByUser;
  // Library editing: deleting and renaming files.
  StmtPtr deleteFile;
  StmtPtr deleteFileReferenceInFileHasTag;
  StmtPtr deleteFileReferenceInReviews;
  StmtPtr updateFilename;
  StmtPtr resetFilename;
  // Library index: the indexes the scan's lookups and the deletes by file, tag or user need (run
  // at the end of start-up and again by the reset, which drops two of their tables), and the
  // reset's emptying of the rows that name file ids.
  StmtPtr initFoldersFolderIndex;
  StmtPtr initFilesFolderIdRealnameIndex;
  StmtPtr initFileHasTagTagIdIndex;
  StmtPtr initReviewsFileIdIndex;
  StmtPtr initReviewsUserIdIndex;
  StmtPtr deleteAllFileHasTag;
  StmtPtr deleteAllReviews;
};

// The start-up sequence, run once per process on the first connection. In order, stopping at the
// first failure (SQLite's text unchanged; what ran before stays done):
//   1. prepares the twelve CREATE TABLE statements, in table order;
//   2. runs them in the same order (creates the missing tables; existing ones are never altered);
//   3. prepares the other statements in field order, except that findFolder and findFile come
//      before insertFile and dropFolder before dropFiles. Preparing checks every table and
//      column name, so a table lacking a column fails here ("no such column: ...");
//   4. right after getAnonymousUser: when the users table is empty, inserts the anonymous user
//      ("Anonymous user", empty password, role 0, active, avatar 0), which gets id 1;
//   5. last, runs the CREATE INDEX IF NOT EXISTS statements (kIndexStmts), in field order.
core::Result<Stmt> NewPreparedStatement(sqlite3* db);

// The CREATE INDEX IF NOT EXISTS statements, in the order start-up runs them.
inline constexpr StmtPtr Stmt::*kIndexStmts[] = {
    &Stmt::initFoldersFolderIndex, &Stmt::initFilesFolderIdRealnameIndex,
    &Stmt::initFileHasTagTagIdIndex, &Stmt::initReviewsFileIdIndex,
    &Stmt::initReviewsUserIdIndex};

// Prepares every statement on a further connection of the pool, in the same order as above,
// without creating tables or writing rows. Any failure is SQLite's error.
core::Result<Stmt> PrepareStatements(sqlite3* db);

}  // namespace db
