/*
 * Runs the SQLite helper functions against a real database file. The fixture seeds table t with
 * three rows, and every expected value below is counted from them. Several tests call a helper
 * twice on one prepared statement, so they depend on each call resetting and rebinding it. The
 * locking tests open a second connection with a zero busy timeout, so any lock still held shows up
 * at once as a failure instead of a wait.
 */
#include "db/sqlite_handle.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/temp_db.h"

namespace db {
namespace {

using testing::RawDb;
using testing::TempDir;

// Each test gets a new temporary directory and a new file in it, so no rows or locks carry over
// from another test.
class SqliteHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the directory could not be made, the test stops here instead of running against a file
    // path built from an empty directory name.
    ASSERT_TRUE(dir_.ok());
    // Rows get ids 1, 2 and 3 with v equal to the id; the third row's s is NULL.
    ASSERT_TRUE(raw_.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, s TEXT);"
                          "INSERT INTO t (v, s) VALUES (1, 'a'), (2, 'b'), (3, NULL);")
                    .ok());
  }
  // dir_ is declared before raw_, so the path exists when raw_ opens its file, and raw_ closes its
  // connection before dir_ removes the directory.
  TempDir dir_;
  RawDb raw_{dir_.File("handle.sqlite3")};
};

TEST_F(SqliteHandleTest, RowsAreReadInOrderWithBoundValues) {
  StmtPtr s = raw_.Prepare("SELECT v, s FROM t WHERE v >= ? ORDER BY v");
  // Each row becomes its v followed by its s, so (2, 'b') reads as "2b".
  auto read = [](sqlite3_stmt* q) { return std::to_string(ColumnInt64(q, 0)) + ColumnText(q, 1); };
  // The bound 2 keeps the rows with v 2 and 3, and ORDER BY v keeps that order.
  core::Result<std::vector<std::string>> rows = QueryRows(s, read, 2);
  ASSERT_TRUE(rows.ok()) << rows.outcome().text();
  EXPECT_EQ(*rows, (std::vector<std::string>{"2b", "3"}));  // NULL text reads as ""
  // The same statement is bound again with 10. No row matches, and the result is an empty list
  // that still counts as success.
  rows = QueryRows(s, read, 10);
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
}

// The ELSE branch takes abs of the smallest 64-bit integer, which SQLite cannot represent, so only
// the step on row 3 fails.
TEST_F(SqliteHandleTest, FailureWhileSteppingIsAnErrorNotAShorterList) {
  // The third row (in rowid order) overflows at run time, after two good rows.
  StmtPtr s =
      raw_.Prepare("SELECT CASE WHEN v < 3 THEN v ELSE abs(-9223372036854775807 - 1) END FROM t");
  core::Result<std::vector<int64_t>> rows =
      QueryRows(s, [](sqlite3_stmt* q) { return ColumnInt64(q, 0); });
  // Rows 1 and 2 were read before the failure, yet QueryRows returns only the error and no partial
  // list.
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.outcome().code(), core::Code::kSql);
  EXPECT_EQ(rows.outcome().text(), "integer overflow");

  int seen = 0;
  StmtUse q(s);
  // ForEachRow walks the same statement directly. The callback ran for both good rows before the
  // failing step, and the walk still reports that step's error.
  core::Outcome walked = ForEachRow(q.get(), [&](sqlite3_stmt*) { ++seen; });
  EXPECT_EQ(walked.text(), "integer overflow");
  EXPECT_EQ(seen, 2);
}

TEST_F(SqliteHandleTest, RowCallbackCanStopTheWalk) {
  StmtPtr s = raw_.Prepare("SELECT v FROM t ORDER BY v");
  StmtUse q(s);
  int seen = 0;
  // A callback that returns an Outcome can end the walk, and that Outcome is what ForEachRow
  // returns.
  core::Outcome walked = ForEachRow(q.get(), [&](sqlite3_stmt*) -> core::Outcome {
    // The walk stops on the second row, so the third row is never reached.
    if (++seen == 2) return core::Outcome(core::Code::kBadInput, "stop");
    return {};
  });
  EXPECT_EQ(walked.text(), "stop");
  EXPECT_EQ(seen, 2);
}

TEST_F(SqliteHandleTest, SingleRowReads) {
  StmtPtr s = raw_.Prepare("SELECT s FROM t WHERE v = ?");
  auto read = [](sqlite3_stmt* q) { return ColumnText(q, 0); };
  // Only the row with v = 2 matches, and its s is "b".
  core::Result<std::string> row = QueryRow(s, read, 2);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(*row, "b");
  // With 9 nothing matches, which is reported as kNoRows with the same text that ErrNoRows gives.
  row = QueryRow(s, read, 9);
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(row.outcome().code(), core::Code::kNoRows);
  EXPECT_EQ(row.outcome().text(), "sql: no rows in result set");
  EXPECT_EQ(ErrNoRows().text(), "sql: no rows in result set");

  StmtPtr count = raw_.Prepare("SELECT count(*) FROM t WHERE v > ?");
  // v > 1 matches v = 2 and v = 3, so the count is 2.
  core::Result<int64_t> n = QueryInt64(count, 1);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 2);
}

TEST_F(SqliteHandleTest, WritesReportIdsAndChanges) {
  StmtPtr insert = raw_.Prepare("INSERT INTO t (v, s) VALUES (?, ?)");
  // The three seeded rows hold ids 1 to 3, so the new row's id is 4.
  core::Result<int64_t> id = ExecInsert(insert, 10, std::string("ten"));
  ASSERT_TRUE(id.ok()) << id.outcome().text();
  EXPECT_EQ(*id, 4);
  EXPECT_EQ(raw_.Text("SELECT s FROM t WHERE id = 4"), "ten");

  StmtPtr update = raw_.Prepare("UPDATE t SET s = ? WHERE v > ?");
  // v > 1 now matches 2, 3 and the inserted 10, giving three changed rows.
  core::Result<int64_t> changed = ExecChanges(update, "big", 1);
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(*changed, 3);
  // No row has v above 100. Zero changes is still a success, not kNoRows.
  changed = ExecChanges(update, "none", 100);
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(*changed, 0);

  StmtPtr flag = raw_.Prepare("UPDATE t SET v = ? WHERE id = 1");
  // The bound true is stored as integer 1.
  ASSERT_TRUE(Exec(flag, true).ok());
  EXPECT_EQ(raw_.Int("SELECT v FROM t WHERE id = 1"), 1);
}

TEST_F(SqliteHandleTest, FailuresCarrySqliteText) {
  StmtPtr one_param = raw_.Prepare("UPDATE t SET v = ? WHERE id = 1");
  // The statement has one parameter, so binding the second value fails before any step, and the
  // outcome carries SQLite's message.
  core::Outcome o = Exec(one_param, 1, 2);  // one value too many
  EXPECT_EQ(o.code(), core::Code::kSql);
  EXPECT_EQ(o.text(), "column index out of range");

  ASSERT_TRUE(raw_.Exec("CREATE TABLE u (name TEXT UNIQUE)").ok());
  StmtPtr insert = raw_.Prepare("INSERT INTO u (name) VALUES (?)");
  ASSERT_TRUE(Exec(insert, "x").ok());
  // The second insert of "x" breaks the UNIQUE column, and SQLite's message is passed through
  // unchanged.
  EXPECT_EQ(Exec(insert, "x").text(), "UNIQUE constraint failed: u.name");
}

TEST_F(SqliteHandleTest, StatementIsResetAfterEveryUse) {
  // A statement left after its first row would keep a read lock and block any writer.
  StmtPtr s = raw_.Prepare("SELECT v FROM t ORDER BY v");
  // QueryInt64 reads only the first of three rows, so the statement must be reset afterwards to
  // release its read lock.
  ASSERT_TRUE(QueryInt64(s).ok());
  RawDb writer(dir_.File("handle.sqlite3"));
  // With no busy timeout, any leftover lock makes the writer fail at once.
  sqlite3_busy_timeout(writer.get(), 0);
  EXPECT_TRUE(writer.Exec("BEGIN EXCLUSIVE; DELETE FROM t WHERE v = 3; COMMIT;").ok());
  // Two rows remain, which confirms that the writer's delete committed.
  EXPECT_EQ(raw_.Int("SELECT count(*) FROM t"), 2);
}

TEST_F(SqliteHandleTest, TransactionRollsBackUnlessCommitted) {
  StmtPtr insert = raw_.Prepare("INSERT INTO t (v) VALUES (?)");
  {
    // The transaction lives until the closing brace and is never committed.
    core::Result<Transaction> tx = Transaction::Begin(raw_.get());
    ASSERT_TRUE(tx.ok()) << tx.outcome().text();
    ASSERT_TRUE(Exec(insert, 100).ok());
    // Inside the transaction, the same connection already sees the new row.
    EXPECT_EQ(raw_.Int("SELECT count(*) FROM t WHERE v = 100"), 1);
  }
  EXPECT_EQ(raw_.Int("SELECT count(*) FROM t WHERE v = 100"), 0);
  // Autocommit is back on, so the rollback left no transaction open on the connection.
  EXPECT_TRUE(sqlite3_get_autocommit(raw_.get()));
  {
    core::Result<Transaction> tx = Transaction::Begin(raw_.get());
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(Exec(insert, 200).ok());
    // Only a committed transaction keeps its row after the scope ends.
    EXPECT_TRUE(tx->Commit().ok());
  }
  EXPECT_EQ(raw_.Int("SELECT count(*) FROM t WHERE v = 200"), 1);
}

TEST_F(SqliteHandleTest, TransactionTakesTheWriteLockAtOnce) {
  core::Result<Transaction> tx = Transaction::Begin(raw_.get());
  ASSERT_TRUE(tx.ok());
  RawDb other(dir_.File("handle.sqlite3"));
  sqlite3_busy_timeout(other.get(), 0);
  // The first connection holds the write lock from Begin on, and with no busy timeout the second
  // Begin fails at once.
  core::Result<Transaction> second = Transaction::Begin(other.get());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.outcome().text(), "database is locked");
}

}  // namespace
}  // namespace db
