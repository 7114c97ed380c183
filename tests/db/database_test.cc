/*
 * Tests for Database. Opening a new file creates its tables and one anonymous user, and a second
 * open leaves every byte of the file unchanged. A table that lacks a column makes start-up fail
 * with the SQLite message, and whatever was created before the failure stays. Other tests use
 * DatabaseTestPeer to reach the pool and the SingleThreadLock: they hold a connection so that an
 * operation needs a fresh one, share connections between threads, and check that every operation
 * waits for an enabled lock while a disabled lock blocks nothing.
 */
#include "db/database.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/temp_db.h"

namespace db {

// Reaches the lock and the pool of a Database from tests.
class DatabaseTestPeer {
 public:
  // Returns a reference to the Database's own lock, so a test that locks it holds the same lock
  // that the Database's operations take.
  static SingleThreadLock& Lock(Database& d) { return d.lock_; }
  // Checks a connection out of the pool. The test that keeps the result alive relies on the next
  // operation then having to prepare a new connection.
  static core::Result<PooledConn> Acquire(Database& d) { return d.pool_.Acquire(); }
};

namespace {

using testing::RawDb;
using testing::TempDir;

// Reads the file in binary mode so that the bytes compare exactly. A path that cannot be opened
// yields an empty string, which is why the caller asserts that the first read is non-empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Gives each test its own temporary directory. SetUp's assertion stops the test if the directory
// could not be made, and Path() names one database file inside it.
class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string Path() const { return dir_.File("open.sqlite3"); }
  TempDir dir_;
};

TEST_F(OpenTest, FreshFileGetsTablesAndTheAnonymousUser) {
  {
    // The inner scope destroys the Database before RawDb opens the same file, so the Database's
    // connections are closed by the time it is read.
    core::Result<std::unique_ptr<Database>> db = Database::Open(Path(), false);
    ASSERT_TRUE(db.ok()) << db.outcome().text();
  }
  RawDb raw(Path());
  // sqlite_master rowid follows creation order, so this string checks which tables were created
  // and in what order. Internal tables such as sqlite_sequence, which AUTOINCREMENT adds, are
  // filtered out by the sqlite_ prefix.
  EXPECT_EQ(raw.Text("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master "
                     "WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid)"),
            "files folders feedbacks users avatars tags file_has_tag likes reviews playbacks "
            "logs tmpfs");
  EXPECT_EQ(raw.Int("SELECT count(*) FROM users"), 1);
  // The expected row is id 1, the name Anonymous user, an empty password, role 0, active 1 and
  // avatar_id 0.
  EXPECT_EQ(raw.Text("SELECT id || '|' || username || '|' || password || '|' || role || '|' || "
                     "active || '|' || avatar_id FROM users"),
            "1|Anonymous user||0|1|0");
  // Foreign keys are stored, not enforced: no avatar row exists for avatar_id 0.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM avatars"), 0);
}

TEST_F(OpenTest, SecondOpenChangesNothing) {
  {
    core::Result<std::unique_ptr<Database>> db = Database::Open(Path(), false);
    ASSERT_TRUE(db.ok()) << db.outcome().text();
  }
  // This snapshot is compared with the file after the second open, which passes true as the second
  // argument and also reads the users; any rewrite of the schema or of a row would change the
  // bytes.
  const std::string before = ReadFile(Path());
  ASSERT_FALSE(before.empty());
  {
    core::Result<std::unique_ptr<Database>> db = Database::Open(Path(), true);
    ASSERT_TRUE(db.ok()) << db.outcome().text();
    core::Result<std::vector<User>> users = (*db)->GetUsers();
    ASSERT_TRUE(users.ok());
    EXPECT_EQ(users->size(), 1u);
  }
  EXPECT_EQ(ReadFile(Path()), before);
}

TEST_F(OpenTest, UsersWithoutRoleZeroGetNoAnonymousUser) {
  {
    RawDb raw(Path());
    // A users table whose only row has role 1. Open keeps that table and adds no anonymous user,
    // as the count of 1 below shows.
    ASSERT_TRUE(raw.Exec("CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT "
                         "NOT NULL UNIQUE, password TEXT NOT NULL, role INTEGER NOT NULL, active "
                         "BOOLEAN NOT NULL, avatar_id INTEGER NOT NULL);"
                         "INSERT INTO users (username, password, role, active, avatar_id) "
                         "VALUES ('admin', 'x', 1, 1, 0);")
                    .ok());
  }
  core::Result<std::unique_ptr<Database>> db = Database::Open(Path(), false);
  ASSERT_TRUE(db.ok()) << db.outcome().text();
  EXPECT_EQ(RawDb(Path()).Int("SELECT count(*) FROM users"), 1);
  // With no role-0 row, LoginAsAnonymous returns kNoRows instead of a user.
  core::Result<User> anon = (*db)->LoginAsAnonymous();
  ASSERT_FALSE(anon.ok());
  EXPECT_EQ(anon.outcome().code(), core::Code::kNoRows);
  EXPECT_EQ(anon.outcome().text(), "sql: no rows in result set");
}

TEST_F(OpenTest, ExistingTableLackingAColumnFails) {
  const struct {
    const char* setup;
    const char* want;
    int64_t want_users;  // rows in users after the failed start-up
  } cases[] = {
      // getFeedbacks is the first statement naming users.active.
      {"CREATE TABLE users (id INTEGER PRIMARY KEY, username TEXT, password TEXT, role INTEGER, "
       "avatar_id INTEGER);",
       "no such column: users.active", 0},
      // findFile is prepared before insertFile, so the SELECT reports the missing column.
      {"CREATE TABLE files (id INTEGER PRIMARY KEY, folder_id INTEGER, filename TEXT, "
       "filesize INTEGER);",
       "no such column: realname", 0},
      // The anonymous user is created before insertTag is prepared, and stays.
      {"CREATE TABLE tags (id INTEGER PRIMARY KEY, name TEXT, created_by_user_id INTEGER);",
       "table tags has no column named description", 1},
  };
  // Each case uses a fresh directory, so earlier cases leave no tables behind, and starts from one
  // pre-existing table that lacks a column. The expected text is the SQLite error from the first
  // statement that names that column.
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.File("old.sqlite3");
    ASSERT_TRUE(RawDb(path).Exec(c.setup).ok());
    core::Result<std::unique_ptr<Database>> db = Database::Open(path, false);
    ASSERT_FALSE(db.ok()) << c.want;
    EXPECT_EQ(db.outcome().code(), core::Code::kSql);
    EXPECT_EQ(db.outcome().text(), c.want);
    // The tables created before the failure stay: nothing is undone.
    RawDb raw(path);
    // tmpfs is the last table in creation order, so finding it shows that every CREATE ran before
    // the statement that failed to prepare.
    EXPECT_EQ(raw.Int("SELECT count(*) FROM sqlite_master WHERE name = 'tmpfs'"), 1) << c.want;
    EXPECT_EQ(raw.Int("SELECT count(*) FROM users"), c.want_users) << c.want;
  }
}

// Two start-up failures: a path whose directories do not exist, and a file that holds plain text.
// In both cases the outcome text is the bare SQLite message.
TEST_F(OpenTest, UnusableFileFailsWithSqliteText) {
  core::Result<std::unique_ptr<Database>> db =
      Database::Open(dir_.File("no/such/dir/x.sqlite3"), false);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.outcome().text(), "unable to open database file");

  std::ofstream(Path()) << "this is not a database file, just some text that is long enough";
  db = Database::Open(Path(), false);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.outcome().text(), "file is not a database");
}

// The default fixture does not override SingleThread(), so its lock is disabled, as
// DisabledLockNeverBlocks asserts.
class DatabaseTest : public testing::DbTest {};

TEST_F(DatabaseTest, NewConnectionThatCannotPrepareIsAnError) {
  // Another process removed a table: the first connection keeps its statements, but a new one
  // cannot prepare them, and an operation that needs it says why.
  ASSERT_TRUE(RawDb(path_).Exec("DROP TABLE reviews").ok());
  // Keeping this connection checked out makes GetUsers use a new connection, which has to prepare
  // its statements against the schema that no longer has reviews.
  core::Result<PooledConn> held = DatabaseTestPeer::Acquire(*db_);
  ASSERT_TRUE(held.ok());
  core::Result<std::vector<User>> users = db_->GetUsers();
  ASSERT_FALSE(users.ok());
  EXPECT_EQ(users.outcome().text(), "no such table: reviews");
}

// Four reader threads repeatedly check the anonymous user and the two-user list while a fifth
// thread flips alice's active flag 150 times. The failures counter is atomic because all five
// threads increment it.
TEST_F(DatabaseTest, ConnectionsServeManyThreadsAtOnce) {
  ASSERT_TRUE(db_->Register("alice", "pw", 2).ok());
  constexpr int kReaders = 4;
  constexpr int kRounds = 150;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        core::Result<User> anon = db_->GetUserById(1);
        if (!anon.ok() || anon->username != "Anonymous user") ++failures;
        core::Result<std::vector<User>> users = db_->GetUsers();
        if (!users.ok() || users->size() != 2 || (*users)[1].username != "alice") ++failures;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!db_->UpdateUserActive(2, i % 2 == 0).ok()) ++failures;
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // The writer loops i = 0..149 and writes i % 2 == 0, so its last write, at i = 149, is false.
  EXPECT_FALSE(db_->GetUserById(2)->active);  // the last round wrote false
}

// Every operation, for the lock tests below.
const struct LockedOp {
  // Name printed with a failed expectation, so the report shows which operation misbehaved.
  const char* name;
  // Runs one operation and discards its result, since the lock tests only check whether the call
  // blocks. The int is the loop index, and Register uses it to build a new username each time,
  // such as u5.
  std::function<void(Database&, int)> run;
} kLockedOps[] = {
    {"GetUsers", [](Database& d, int) { (void)d.GetUsers(); }},
    {"GetUserById", [](Database& d, int) { (void)d.GetUserById(1); }},
    {"CountAdmin", [](Database& d, int) { (void)d.CountAdmin(); }},
    {"Login", [](Database& d, int) { (void)d.Login("Anonymous user", ""); }},
    {"LoginAsAnonymous", [](Database& d, int) { (void)d.LoginAsAnonymous(); }},
    {"Register", [](Database& d, int i) { (void)d.Register("u" + std::to_string(i), "p", 2); }},
    {"UpdateUserActive", [](Database& d, int) { (void)d.UpdateUserActive(1, true); }},
    {"UpdateUsername", [](Database& d, int) { (void)d.UpdateUsername(99, "x"); }},
    {"UpdateUserPassword", [](Database& d, int) { (void)d.UpdateUserPassword(99, "x"); }},
    {"GetFolder", [](Database& d, int) { (void)d.GetFolder(1); }},
};

// Same fixture with SingleThread() returning true, which EveryOperationWaitsForTheLock asserts
// enables the Database's lock.
class SingleThreadDatabaseTest : public testing::DbTest {
 protected:
  bool SingleThread() const override { return true; }
};

TEST_F(SingleThreadDatabaseTest, EveryOperationWaitsForTheLock) {
  SingleThreadLock& lock = DatabaseTestPeer::Lock(*db_);
  ASSERT_TRUE(lock.enabled());
  int i = 0;
  for (const LockedOp& op : kLockedOps) {
    std::atomic<bool> released{false};
    bool finished_while_held = false;
    // The lock is taken before the thread starts, so an operation that takes the lock can only
    // proceed after the Unlock below.
    lock.Lock();
    std::thread t([&] {
      op.run(*db_, i);
      // Evaluated once the operation returns. It is true only if the operation returned before the
      // main thread set released, that is, while the lock was still held.
      finished_while_held = !released.load();
    });
    // Gives an operation that wrongly skips the lock the time to finish while it is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Set before Unlock, so an operation that really waited for the lock always sees true.
    released = true;
    lock.Unlock();
    t.join();
    // join orders the thread's write to finished_while_held before this read.
    EXPECT_FALSE(finished_while_held) << op.name;
    ++i;
  }
}

TEST_F(DatabaseTest, DisabledLockNeverBlocks) {
  SingleThreadLock& lock = DatabaseTestPeer::Lock(*db_);
  ASSERT_FALSE(lock.enabled());
  // The second Lock from the same thread would never return if a disabled lock took a real mutex.
  lock.Lock();
  lock.Lock();  // would deadlock if it locked anything
  int i = 0;
  for (const LockedOp& op : kLockedOps) {
    std::thread t([&] { op.run(*db_, i); });
    t.join();  // completes although the (disabled) lock is "held"
    ++i;
  }
  lock.Unlock();
  lock.Unlock();
  // Register sits at index 5 of kLockedOps, so it ran with i = 5, and user u5 exists only if that
  // call completed while the lock was held twice.
  EXPECT_EQ(RawDb(path_).Int("SELECT count(*) FROM users WHERE username = 'u5'"), 1);
}

// Four threads each take the Guard 2000 times. inside and total are plain ints, so the
// expectations of at most one holder and 4 * 2000 = 8000 increments hold only if the Guard
// excludes the other threads.
TEST(SingleThreadLockTest, SerialisesItsHolders) {
  SingleThreadLock lock(true);
  int inside = 0;  // guarded by lock
  int max_inside = 0;
  int64_t total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // The Guard is a local of the loop body, so it is released at the end of each iteration
        // and the threads interleave between rounds.
        SingleThreadLock::Guard g(lock);
        ++inside;
        if (inside > max_inside) max_inside = inside;
        ++total;
        --inside;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(max_inside, 1);
  EXPECT_EQ(total, 4 * 2000);
}

}  // namespace
}  // namespace db
