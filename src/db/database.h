#pragma once

// The storage layer: one Database per process over one SQLite file, shared by all request
// threads. Operations are grouped by family below, one source file each (method_*.cc).
//
// Writing an operation (a member of Database):
//
//   // One locked operation on one pooled connection: the single-thread lock (when enabled) and
//   // the connection are held until fn returns, errors included.
//   core::Result<Folder> Database::GetFolder(int64_t folder_id) {
//     return WithConn([&](Conn& c) {
//       return QueryRow(c.stmt.getFolder, [&](sqlite3_stmt* s) { ... return folder; }, folder_id);
//     });
//   }
//
//   // Several statements as one transaction (BEGIN IMMEDIATE ... COMMIT) under one hold of the
//   // lock; rolled back when fn fails or the commit fails.
//   core::Outcome Database::DeleteTag(int64_t id) {
//     return InTransaction([&](Conn& c) -> core::Outcome {
//       if (core::Outcome o = Exec(c.stmt.deleteTagReferenceInFileHasTag, id); !o.ok()) return o;
//       return Exec(c.stmt.deleteTag, id);
//     });
//   }
//
// The statement helpers (Exec, ExecInsert, ExecChanges, QueryRow, QueryInt64, QueryRows,
// ForEachRow, Bind, Column*, StmtUse, Transaction, SqlError, ErrNoRows) are in sqlite_handle.h.
// A failure while stepping through rows is an error, never a shorter list. An operation that
// must run without the single-thread lock uses the building blocks directly:
//   core::Result<PooledConn> conn = pool_.Acquire();
//   if (!conn.ok()) return conn.outcome();
//   Conn& c = **conn;  // back to the pool when conn goes out of scope

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/outcome.h"
#include "db/records.h"
#include "db/sqlite_handle.h"
#include "db/stmt.h"

namespace db {

// Which columns a statement reads for a user, in this order from its first one.
enum class UserColumns {
  kBrief,       // id, username, role, avatar_id (active stays false)
  kWithActive,  // id, username, role, active, avatar_id
};

// The user held in the row's columns from first on.
inline User ReadUser(sqlite3_stmt* s, int first, UserColumns columns) {
  User u;
  u.id = ColumnInt64(s, first);
  u.username = ColumnText(s, first + 1);
  u.role = ColumnInt64(s, first + 2);
  if (columns == UserColumns::kWithActive) u.active = ColumnBool(s, first + 3);
  u.avatar_id = ColumnInt64(s, first + (columns == UserColumns::kWithActive ? 4 : 3));
  return u;
}

// The failure of DeleteTagOnFile when the tag was not on the file.
inline core::Outcome ErrTagNotFound() {
  return core::Outcome(core::Code::kNotFound, "tag not found");
}

// The optional process-wide lock: when enabled (the configuration's single_thread) it
// serialises every database operation; when disabled Lock and Unlock do nothing. Not
// re-entrant: an operation that holds it must not call another locked operation.
class SingleThreadLock {
 public:
  explicit SingleThreadLock(bool enabled) : enabled_(enabled) {}
  SingleThreadLock(const SingleThreadLock&) = delete;
  SingleThreadLock& operator=(const SingleThreadLock&) = delete;

  void Lock() {
    if (enabled_) lock_.lock();
  }
  void Unlock() {
    if (enabled_) lock_.unlock();
  }
  bool enabled() const { return enabled_; }

  // Holds the lock for its scope.
  class Guard {
   public:
    explicit Guard(SingleThreadLock& l) : l_(l) { l_.Lock(); }
    ~Guard() { l_.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    SingleThreadLock& l_;
  };

 private:
  std::mutex lock_;
  const bool enabled_;
};

// One connection of the pool with the statements prepared on it. The connection is declared
// first so that its statements are finalized before it is closed.
struct Conn {
  DbPtr db;
  Stmt stmt;
};

class ConnPool;

// A connection taken from the pool for one operation; gives it back when destroyed. Used by the
// one thread that took it.
class PooledConn {
 public:
  PooledConn() = default;
  PooledConn(PooledConn&& other) noexcept;
  PooledConn& operator=(PooledConn&& other) noexcept;
  PooledConn(const PooledConn&) = delete;
  PooledConn& operator=(const PooledConn&) = delete;
  ~PooledConn();

  Conn* operator->() const { return conn_.get(); }
  Conn& operator*() const { return *conn_; }

 private:
  friend class ConnPool;
  PooledConn(ConnPool* pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}

  ConnPool* pool_ = nullptr;
  std::unique_ptr<Conn> conn_;
};

// Connections on one database file, opened on demand and kept on a free list after use (no
// limit). Each connection: read-write, created when missing, one thread at a time (so SQLite's
// own per-connection mutex is off), busy timeout 5000 ms, locking_mode NORMAL, synchronous
// NORMAL, the default rollback journal, foreign keys off. Thread-safe; mu_ is held only to take
// or return a connection, never while opening one.
class ConnPool {
 public:
  explicit ConnPool(std::string name) : name_(std::move(name)) {}

  // Opens the first connection, runs the start-up sequence on it (NewPreparedStatement) and
  // keeps it. Errors are SQLite's, unchanged. Called once, before the pool is shared.
  core::Outcome Start();

  // A free connection, or a new one with all statements prepared; the failure to open or
  // prepare a new one is SQLite's error.
  core::Result<PooledConn> Acquire();

 private:
  friend class PooledConn;
  void Release(std::unique_ptr<Conn> conn);
  core::Result<std::unique_ptr<Conn>> OpenConn(bool run_startup) const;

  const std::string name_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> free_;  // guarded by mu_
};

// The service's database. Created once by Open, then shared by all threads; every public method
// may be called from any thread at once. Each operation holds the single-thread lock (when
// enabled) for its whole duration, result rows and any work in between included, and runs on
// one pooled connection of its own.
// Lock order: lock_ (the single-thread lock), then the pool's mutex. lock_ is not re-entrant.
class Database {
 public:
  // Opens the pool on the file `name` (created when missing) and runs the start-up sequence:
  // creates missing tables, prepares every statement, creates the anonymous user in an empty
  // users table. single_thread enables the process-wide lock. Errors are SQLite's, unchanged
  // (e.g. "unable to open database file", "no such column: ...").
  static core::Result<std::unique_ptr<Database>> Open(const std::string& name, bool single_thread);

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // ---- Records (records.cc) ------------------------------------------------------------------

  // The folder's stored path: a Folder with db and folder filled (id stays 0, foldername empty).
  // An id without a row gives ErrNoRows().
  core::Result<Folder> GetFolder(int64_t folder_id);

  // ---- Users (method_user.cc) ----------------------------------------------------------------
  // No method here checks a session or a right; the callers do. Updates of an id without a row
  // succeed and change nothing. A name that exists already fails with SQLite's
  // "UNIQUE constraint failed: users.username".

  // The user named username with all six fields (password hash included) when password matches
  // its stored hash (ComparePassword, under the lock). Does not look at active. No such name:
  // ErrNoRows(); wrong password: "password does not match"; a stored value that is no bcrypt
  // hash (the anonymous user's empty one): "password hash is malformed".
  core::Result<User> Login(const std::string& username, const std::string& password);

  // The first user of role 0 with id, username, role and avatar_id filled; active stays false
  // whatever the row holds. None: ErrNoRows().
  core::Result<User> LoginAsAnonymous();

  // Stores a new account with the bcrypt hash of password (hashed before the lock is taken).
  // The account is active when role is 2 or when no administrator exists; counting the
  // administrators and inserting run in one transaction, so concurrent registrations on an
  // installation without administrator cannot both become active administrators.
  core::Outcome Register(const std::string& username, const std::string& password, int64_t role);

  // id, username, role, active, avatar_id (no password). No such id: ErrNoRows().
  core::Result<User> GetUserById(int64_t id);

  // The number of users of role 1.
  core::Result<int64_t> CountAdmin();

  // Every user as GetUserById reads them, in the order SQLite yields them; never absent, [] when
  // empty. A failure on any row is an error, not a shorter list.
  core::Result<std::vector<User>> GetUsers();

  core::Outcome UpdateUserActive(int64_t id, bool active);
  core::Outcome UpdateUsername(int64_t id, const std::string& username);
  // Hashes password while holding the lock, then stores the hash.
  core::Outcome UpdateUserPassword(int64_t id, const std::string& password);

  // ---- Library scan and reset (method_scan.cc) -----------------------------------------------
  // The index holds one folders row per directory path (the text up to and including the last
  // "/" of a file's path as the walk produced it, compared byte for byte) and one files row per
  // name on disk within a folder. Scans only add rows; ids of rows found again stay the same.

  // Scans the tree at root into the index: every entry that is not a directory and whose
  // Extension is one of pattern ("" for names without one; exact, case-sensitive) gets its
  // folder and file row (found or inserted, never changed), and then each tag of tag_ids, in
  // order, put on it in user_id's name. Logs "[db] Walk" with root and the pattern set. Every
  // tag id is checked with GetTag first; the first failure is returned before anything is
  // walked. Otherwise the first error of the walk (WalkTree's texts) or of a write stops the scan
  // and is returned; every row written for the files found before it stays.
  // Writes go in transactions of a bounded number of files, each one hold of the single-thread
  // lock, so other requests run between them; finding and inserting one folder or file happen
  // in one transaction, so concurrent scans never insert the same folder or file twice.
  core::Outcome Walk(const std::string& root, const std::vector<std::string>& pattern,
                     const std::vector<int64_t>& tag_ids, int64_t user_id);

  // Finds or inserts the folder part of path (SplitPath) and then the file named by the rest, in
  // one transaction; returns the file's id. An existing file row is not changed.
  core::Result<int64_t> Insert(const std::string& path, int64_t filesize);

  // The id of the first folder row whose stored path is folder; none: ErrNoRows().
  core::Result<int64_t> FindFolder(const std::string& folder);
  // Inserts a folder row with display name BaseName(folder); returns its id.
  core::Result<int64_t> InsertFolder(const std::string& folder);
  // The id of the file named realname on disk in the folder; none: ErrNoRows().
  core::Result<int64_t> FindFile(int64_t folder_id, const std::string& realname);
  // Inserts a file row whose realname and filename are both realname; returns its id.
  core::Result<int64_t> InsertFile(int64_t folder_id, const std::string& realname,
                                   int64_t filesize);

  // Empties the index in one transaction: logs "[db] Reset files", drops and recreates files,
  // logs "[db] Reset folders", drops and recreates folders, deletes every tag link and review
  // (they name file ids that new files would take again) and recreates the indexes. New rows
  // get ids from 1 again. On failure nothing has changed; the error is SQLite's.
  core::Outcome Reset();


  // ---- Browsing, search and library editing (method_file.cc) ---------------------------------
  // The list methods return [] (never absent) for no rows, and an error, never a shorter list,
  // when reading fails. Every File and Folder returned refers to this Database (File::Path).

  // Files whose display name contains filename (LIKE, its % and _ still wildcards, ASCII case
  // folded), ordered by folder display name, then file display name. id, folder_id, filename,
  // foldername and filesize are filled. Failures: "Error searching files at query " or
  // "Error scanning SearchFiles exit without full result" followed by SQLite's text.
  core::Result<std::vector<File>> SearchFiles(const std::string& filename, int64_t limit,
                                              int64_t offset);
  // Folders whose display name contains foldername, ordered by it; id, folder, foldername.
  // Failures: "Error searching folders at query " or "Error scanning SearchFolders" followed by
  // SQLite's text.
  core::Result<std::vector<Folder>> SearchFolders(const std::string& foldername, int64_t limit,
                                                  int64_t offset);
  // The folder's files by display name; folder_id is set to the argument. SQLite's LIMIT and
  // OFFSET rules apply as given (a negative limit: no limit).
  core::Result<std::vector<File>> GetFilesInFolder(int64_t folder_id, int64_t limit,
                                                   int64_t offset);
  // Up to limit distinct files in a new random order, filled as SearchFiles fills them.
  core::Result<std::vector<File>> GetRandomFiles(int64_t limit);
  // Up to limit distinct files carrying the tag, in a new random order.
  core::Result<std::vector<File>> GetRandomFilesWithTag(int64_t tag_id, int64_t limit);
  // One file with every field, realname included. No such id: ErrNoRows().
  core::Result<File> GetFile(int64_t id);

  // Editing works on the index only; nothing on disk changes. An id without a row changes
  // nothing and is no error, except for ResetFoldername.

  // Deletes the file's row, its tag links and its reviews in one transaction.
  core::Outcome DeleteFile(int64_t file_id);
  core::Outcome UpdateFilename(int64_t file_id, const std::string& filename);
  // Sets the display name back to the name on disk.
  core::Outcome ResetFilename(int64_t file_id);
  core::Outcome UpdateFoldername(int64_t folder_id, const std::string& foldername);
  // Sets the display name back to BaseName of the stored path: GetFolder, then
  // UpdateFoldername, two holds of the lock. No such folder: ErrNoRows().
  core::Outcome ResetFoldername(int64_t folder_id);


  // ---- Tags and tags on files (method_tag.cc) ------------------------------------------------
  // Tag names are unique (byte for byte): a taken name fails with SQLite's
  // "UNIQUE constraint failed: tags.name". No method checks a session or a right.

  // Stores name, description and created_by_user_id (id and created_by_user are not used);
  // returns the new id, never reused after a delete.
  core::Result<int64_t> InsertTag(const Tag& tag);
  // The tag with created_by_user (id, username, role, avatar_id) filled and created_by_user_id
  // left 0. No such id, or a creator without a users row: ErrNoRows().
  core::Result<Tag> GetTag(int64_t id);
  // Every tag with a creator, as GetTag fills them, by name in byte order.
  core::Result<std::vector<Tag>> GetTags();
  // Sets name and description of the tag tag.id; "No rows affected" when no tag has the id.
  core::Outcome UpdateTag(const Tag& tag);
  // Deletes the tag, then its links to files, in one transaction. No such id: no error.
  core::Outcome DeleteTag(int64_t id);

  // Puts the tag on the file in user_id's name; a pair that exists keeps its row and first user
  // (no error). Checks none of the ids.
  core::Outcome PutTagOnFile(int64_t tag_id, int64_t file_id, int64_t user_id);
  // The tags on the file, by name, with created_by_user_id filled and no created_by_user.
  core::Result<std::vector<Tag>> GetTagsOnFile(int64_t file_id);
  // Takes the tag off the file; ErrTagNotFound() when the file did not carry it.
  core::Outcome DeleteTagOnFile(int64_t tag_id, int64_t file_id);


  // ---- Reviews (method_review.cc) ------------------------------------------------------------
  // No method here checks who may do what; the handlers do.

  // Stores user_id, file_id, created_at and content (id and updated_at are not used).
  core::Outcome InsertReview(const Review& review);
  // The reviews of the file, oldest first, each with user (id, username, role, avatar_id) and
  // file (id, filename) filled and file_id, user_id left 0. Reviews whose author or file has no
  // row are not listed. [] when none.
  core::Result<std::vector<Review>> GetReviewsOnFile(int64_t file_id);
  // One review with its plain fields; file and user stay absent. No such id: ErrNoRows().
  core::Result<Review> GetReview(int64_t review_id);
  // Sets content and updated_at of review.id; an id without a row changes nothing.
  core::Outcome UpdateReview(const Review& review);
  core::Outcome DeleteReview(int64_t review_id);
  // The user's reviews, filled as GetReviewsOnFile fills them.
  core::Result<std::vector<Review>> GetReviewsByUser(int64_t user_id);

  // ---- Feedback (method_feedback.cc) ---------------------------------------------------------

  core::Outcome InsertFeedback(int64_t time, const std::string& content, int64_t user_id,
                               const std::string& header);
  // Every feedback whose sender has a users row, oldest first, with user (id, username, role,
  // active, avatar_id) filled and user_id left 0. [] when none.
  core::Result<std::vector<Feedback>> GetFeedbacks();
  // An id without a row succeeds.
  core::Outcome DeleteFeedback(int64_t id);

 private:
  friend class DatabaseTestPeer;  // tests reach the lock through it

  Database(const std::string& name, bool single_thread) : pool_(name), lock_(single_thread) {}

  // The type an operation body returns: core::Outcome or core::Result<T>.
  template <class F>
  using BodyResult = std::decay_t<std::invoke_result_t<F&, Conn&>>;

  // Runs fn(Conn&) as one operation: takes lock_, then a pooled connection, and holds both until
  // fn has returned. A failure to get a connection is returned without calling fn.
  template <class F>
  BodyResult<F> WithConn(F&& fn) {
    SingleThreadLock::Guard guard(lock_);
    core::Result<PooledConn> conn = pool_.Acquire();
    if (!conn.ok()) return BodyResult<F>(conn.outcome());
    return fn(**conn);
  }

  // WithConn with fn inside one transaction (BEGIN IMMEDIATE): committed when fn succeeds,
  // rolled back when fn or the commit fails. The commit's failure is SQLite's error.
  // REQUIRES: fn leaves no statement un-reset (use StmtUse or the helpers).
  template <class F>
  BodyResult<F> InTransaction(F&& fn) {
    return WithConn([&](Conn& c) -> BodyResult<F> {
      core::Result<Transaction> tx = Transaction::Begin(c.db.get());
      if (!tx.ok()) return BodyResult<F>(tx.outcome());
      BodyResult<F> r = fn(c);
      if (!r.ok()) return r;
      if (core::Outcome o = tx->Commit(); !o.ok()) return BodyResult<F>(o);
      return r;
    });
  }

  ConnPool pool_;
  SingleThreadLock lock_;
};

}  // namespace db
