#pragma once

// Owners of SQLite handles and the small helpers every storage operation is written with:
// binding values, reading columns, running a statement to its end, reading one row or all rows,
// and a transaction that rolls back unless committed. Only src/db/ includes this header.
//
// A failure of SQLite becomes core::Outcome(Code::kSql, sqlite3_errmsg) with SQLite's text
// unchanged; a single-row read that finds no row becomes ErrNoRows().

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "core/outcome.h"

namespace db {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

using DbPtr = std::unique_ptr<sqlite3, DbCloser>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// The connection's last error, SQLite's text unchanged. Call it right after the failing call,
// on the thread that holds the connection.
inline core::Outcome SqlError(sqlite3* db) {
  return core::Outcome(core::Code::kSql, db ? sqlite3_errmsg(db) : "out of memory");
}
inline core::Outcome SqlError(const DbPtr& db) { return SqlError(db.get()); }

// The failure of a single-row read that finds no row.
inline core::Outcome ErrNoRows() {
  return core::Outcome(core::Code::kNoRows, "sql: no rows in result set");
}

// One execution of a statement prepared at start-up. Resets it on every way out:
// a statement left after SQLITE_ROW keeps its read transaction open and blocks writers.
// Bindings are not cleared; every use binds all parameters anew.
class StmtUse {
 public:
  explicit StmtUse(const StmtPtr& stmt) : s_(stmt.get()) {}
  ~StmtUse() { sqlite3_reset(s_); }
  StmtUse(const StmtUse&) = delete;
  StmtUse& operator=(const StmtUse&) = delete;
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* const s_;
};

// --- Binding -------------------------------------------------------------------------------

// Binds one value to the 1-based parameter index: integers and bools as 64-bit integers, texts
// copied (SQLITE_TRANSIENT). Returns SQLite's result code.
template <class T>
int BindOne(sqlite3_stmt* s, int index, const T& value) {
  if constexpr (std::is_integral_v<T>) {
    return sqlite3_bind_int64(s, index, static_cast<sqlite3_int64>(value));
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>, "BindOne: unsupported type");
    std::string_view text(value);
    // An empty view may have no storage; SQLite would read a null pointer as NULL, not "".
    const char* data = text.data() != nullptr ? text.data() : "";
    return sqlite3_bind_text64(s, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
}

// Binds args to parameters 1, 2, ... in order. A failure gives the connection's error.
template <class... A>
core::Outcome Bind(sqlite3_stmt* s, const A&... args) {
  int index = 0;
  int rc = SQLITE_OK;
  ((rc == SQLITE_OK ? (rc = BindOne(s, ++index, args)) : rc), ...);
  if (rc != SQLITE_OK) return SqlError(sqlite3_db_handle(s));
  return {};
}

// --- Reading columns (0-based index) -------------------------------------------------------

inline int64_t ColumnInt64(sqlite3_stmt* s, int i) { return sqlite3_column_int64(s, i); }
inline bool ColumnBool(sqlite3_stmt* s, int i) { return sqlite3_column_int64(s, i) != 0; }
// A NULL column reads as the empty text.
inline std::string ColumnText(sqlite3_stmt* s, int i) {
  const unsigned char* p = sqlite3_column_text(s, i);
  if (p == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(s, i)));
}

// --- Running statements --------------------------------------------------------------------

// Steps a bound statement through all its rows, calling on_row(s) for each; on_row returns void
// or core::Outcome (a failed Outcome stops the walk and is returned). A failure while stepping
// is returned as the connection's error: never a silently shorter result.
// REQUIRES: s is held by a StmtUse of the caller, which resets it afterwards.
template <class F>
core::Outcome ForEachRow(sqlite3_stmt* s, F&& on_row) {
  for (;;) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return SqlError(sqlite3_db_handle(s));
    if constexpr (std::is_same_v<decltype(on_row(s)), void>) {
      on_row(s);
    } else {
      if (core::Outcome o = on_row(s); !o.ok()) return o;
    }
  }
}

// Binds args to stmt and runs it to its end (INSERT, UPDATE, DELETE, DDL). Rows a statement
// might yield are stepped over.
template <class... A>
core::Outcome Exec(const StmtPtr& stmt, const A&... args) {
  StmtUse q(stmt);
  if (core::Outcome b = Bind(q.get(), args...); !b.ok()) return b;
  return ForEachRow(q.get(), [](sqlite3_stmt*) {});
}

// Exec, then the row id SQLite gave the inserted row.
template <class... A>
core::Result<int64_t> ExecInsert(const StmtPtr& stmt, const A&... args) {
  if (core::Outcome o = Exec(stmt, args...); !o.ok()) return o;
  return static_cast<int64_t>(sqlite3_last_insert_rowid(sqlite3_db_handle(stmt.get())));
}

// Exec, then the number of rows the statement changed.
template <class... A>
core::Result<int64_t> ExecChanges(const StmtPtr& stmt, const A&... args) {
  if (core::Outcome o = Exec(stmt, args...); !o.ok()) return o;
  return static_cast<int64_t>(sqlite3_changes64(sqlite3_db_handle(stmt.get())));
}

// Binds args, steps once and returns read(s) for the first row: T is what read returns.
// No row gives ErrNoRows(); a failed step gives the connection's error.
template <class Read, class... A>
auto QueryRow(const StmtPtr& stmt, Read&& read, const A&... args)
    -> core::Result<std::decay_t<decltype(read(stmt.get()))>> {
  StmtUse q(stmt);
  if (core::Outcome b = Bind(q.get(), args...); !b.ok()) return b;
  int rc = sqlite3_step(q.get());
  if (rc == SQLITE_ROW) return read(q.get());
  if (rc == SQLITE_DONE) return ErrNoRows();
  return SqlError(sqlite3_db_handle(q.get()));
}

// QueryRow for a statement whose first column is one integer (a count, an id).
template <class... A>
core::Result<int64_t> QueryInt64(const StmtPtr& stmt, const A&... args) {
  return QueryRow(
      stmt, [](sqlite3_stmt* s) { return ColumnInt64(s, 0); }, args...);
}

// Binds args and returns read(s) for every row, in the order SQLite yields them. No row gives an
// empty list; a failure on any row gives the error and no list.
template <class Read, class... A>
auto QueryRows(const StmtPtr& stmt, Read&& read, const A&... args)
    -> core::Result<std::vector<std::decay_t<decltype(read(stmt.get()))>>> {
  std::vector<std::decay_t<decltype(read(stmt.get()))>> rows;
  StmtUse q(stmt);
  if (core::Outcome b = Bind(q.get(), args...); !b.ok()) return b;
  core::Outcome walked = ForEachRow(q.get(), [&](sqlite3_stmt* s) { rows.push_back(read(s)); });
  if (!walked.ok()) return walked;
  return rows;
}

// --- Transactions --------------------------------------------------------------------------

// A transaction on one connection: "BEGIN IMMEDIATE" (the write lock is taken at once, so two
// writers never deadlock on a lock upgrade; the busy timeout applies to the wait), rolled back by
// the destructor unless Commit() succeeded. Used by one thread, like its connection.
class Transaction {
 public:
  // Begins the transaction; the failure is SQLite's error (e.g. "database is locked").
  static core::Result<Transaction> Begin(sqlite3* db) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return SqlError(db);
    }
    return Transaction(db);
  }

  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction() {
    // SQLite may already have rolled back on its own after some errors (no transaction open).
    if (db_ != nullptr && !sqlite3_get_autocommit(db_)) {
      sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
  }

  // Commits. On failure the transaction stays open and the destructor rolls it back.
  // REQUIRES: every statement used inside has been reset (its StmtUse is gone).
  core::Outcome Commit() {
    if (sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return SqlError(db_);
    }
    db_ = nullptr;
    return {};
  }

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;  // null once committed
};

}  // namespace db
