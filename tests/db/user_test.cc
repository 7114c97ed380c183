/*
 * Tests the account operations of Database on a fresh file opened by DbTest: registration and its
 * activation rule, password hashing, login, lookups and single-column updates. Results are checked
 * through the Database methods and also through a separate RawDb connection on the same path. That
 * connection sees the stored rows, including the password hash that most Database reads leave
 * empty. A fresh file already holds the anonymous user with id 1, so listings include it and new
 * accounts get later ids. The last suite registers administrators from several threads at once,
 * both with and without the single-thread lock chosen by DbTest::SingleThread.
 */
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/temp_db.h"

namespace db {
namespace {

using testing::RawDb;

class UserStoreTest : public testing::DbTest {
 protected:
  // Registers and returns the new account as GetUserById reads it.
  User RegisterAndGet(const std::string& name, const std::string& password, int64_t role) {
    // Register returns only an Outcome, so the new id is looked up by name through a raw
    // connection afterwards.
    core::Outcome o = db_->Register(name, password, role);
    EXPECT_TRUE(o.ok()) << name << ": " << o.text();
    RawDb raw(path_);
    int64_t id = raw.Int("SELECT id FROM users WHERE username = '" + name + "'");
    core::Result<User> user = db_->GetUserById(id);
    EXPECT_TRUE(user.ok()) << name << ": " << user.outcome().text();
    // A failed read returns a default User, so the caller's checks fail instead of reading an
    // empty result.
    return user.ok() ? *user : User{};
  }

  // Every users row as text, for checking that nothing changed.
  std::string DumpUsers() {
    RawDb raw(path_);
    // Every column of every row, in id order, is joined into one string, so two equal dumps mean
    // no row was added, removed or changed, including the hashes.
    return raw.Text(
        "SELECT group_concat(id || '|' || username || '|' || password || '|' || role || '|' || "
        "active || '|' || avatar_id, ';') FROM (SELECT * FROM users ORDER BY id)");
  }
};

TEST_F(UserStoreTest, FreshDatabaseHoldsOnlyTheAnonymousUser) {
  // A fresh database lists exactly one account, the one written by the start-up sequence.
  core::Result<std::vector<User>> users = db_->GetUsers();
  ASSERT_TRUE(users.ok()) << users.outcome().text();
  ASSERT_EQ(users->size(), 1u);
  const User& u = (*users)[0];
  EXPECT_EQ(u.id, 1);
  EXPECT_EQ(u.username, "Anonymous user");
  EXPECT_EQ(u.password, "");
  EXPECT_EQ(u.role, 0);
  EXPECT_TRUE(u.active);
  EXPECT_EQ(u.avatar_id, 0);

  core::Result<int64_t> admins = db_->CountAdmin();
  ASSERT_TRUE(admins.ok());
  // The anonymous user has role 0, so it does not count as an administrator.
  EXPECT_EQ(*admins, 0);
}

// The steps run in order, and each registration sees the accounts made by the ones before it.
// While no administrator exists, every role is activated. Once one exists, only role 2 stays
// active.
TEST_F(UserStoreTest, ActivationRuleOfRegistration) {
  const struct {
    const char* name;
    int64_t role;
    bool want_active;
  } steps[] = {
      {"odd-role-before-admin", 5, true},  // no administrator yet: every account is active
      {"anon-role-before-admin", 0, true},
      {"first-admin", kRoleAdmin, true},
      {"second-admin", kRoleAdmin, false},  // an administrator exists now
      {"odd-role-after-admin", 5, false},
      {"ordinary", 2, true},  // an ordinary account is always active
  };
  for (const auto& s : steps) {
    // Each step reads its account back with GetUserById to check what was stored.
    User u = RegisterAndGet(s.name, "pw", s.role);
    EXPECT_EQ(u.role, s.role) << s.name;
    EXPECT_EQ(u.active, s.want_active) << s.name;
    EXPECT_EQ(u.avatar_id, 0) << s.name;
    EXPECT_EQ(u.password, "") << s.name;  // GetUserById never reads the hash
  }
  core::Result<int64_t> admins = db_->CountAdmin();
  ASSERT_TRUE(admins.ok());
  // CountAdmin counts role 1 rows whatever their active flag, so the inactive second administrator
  // is included.
  EXPECT_EQ(*admins, 2);  // inactive administrators count too
}

TEST_F(UserStoreTest, StoredPasswordIsABcryptHashAtCostFour) {
  ASSERT_TRUE(db_->Register("alice", "pw", 2).ok());
  RawDb raw(path_);
  std::string hash = raw.Text("SELECT password FROM users WHERE username = 'alice'");
  // The stored value is the fixed-length hash text, not the password "pw".
  EXPECT_EQ(hash.size(), 60u);
  EXPECT_EQ(hash.substr(0, 7), "$2a$04$");
}

TEST_F(UserStoreTest, ExistingNameIsRefusedAndNothingStored) {
  ASSERT_TRUE(db_->Register("alice", "first", 2).ok());
  // Snapshot taken before the refused registration, to prove it changed no row.
  const std::string before = DumpUsers();
  // The duplicate is refused even with an administrator role, and the UNIQUE message comes
  // straight from SQLite.
  core::Outcome o = db_->Register("alice", "second", kRoleAdmin);
  EXPECT_EQ(o.code(), core::Code::kSql);
  EXPECT_EQ(o.text(), "UNIQUE constraint failed: users.username");
  EXPECT_EQ(DumpUsers(), before);
  // The first account's original password still logs in.
  EXPECT_TRUE(db_->Login("alice", "first").ok());
}

// Each failure has its own text: a wrong password, a name with no row, and a stored value that is
// not a hash.
TEST_F(UserStoreTest, LoginOutcomes) {
  ASSERT_TRUE(db_->Register("alice", "right", 2).ok());
  const struct {
    const char* name;
    const char* password;
    const char* want_error;  // nullptr: success
  } cases[] = {
      {"alice", "right", nullptr},
      {"alice", "wrong", "password does not match"},
      {"alice", "", "password does not match"},
      {"nobody", "right", "sql: no rows in result set"},
      {"", "", "sql: no rows in result set"},
      // Its stored password is empty, which is no hash: no password ever matches.
      {"Anonymous user", "", "password hash is malformed"},
      {"Anonymous user", "anything", "password hash is malformed"},
  };
  for (const auto& c : cases) {
    core::Result<User> user = db_->Login(c.name, c.password);
    if (c.want_error == nullptr) {
      ASSERT_TRUE(user.ok()) << c.name << ": " << user.outcome().text();
      EXPECT_EQ(user->username, c.name);
      EXPECT_EQ(user->password.substr(0, 7), "$2a$04$");  // Login alone reads the hash
      EXPECT_TRUE(user->active);
      EXPECT_EQ(user->role, 2);
    } else {
      ASSERT_FALSE(user.ok()) << c.name << "/" << c.password;
      EXPECT_EQ(user.outcome().text(), c.want_error) << c.name << "/" << c.password;
    }
  }
  // An unknown name also carries the kNoRows code, not only its text.
  EXPECT_EQ(db_->Login("nobody", "x").outcome().code(), core::Code::kNoRows);
}

TEST_F(UserStoreTest, InactiveAccountWithRightPasswordLogsIn) {
  ASSERT_TRUE(db_->Register("admin", "a", kRoleAdmin).ok());
  ASSERT_TRUE(db_->Register("late-admin", "b", kRoleAdmin).ok());
  // Login checks only the password, so the inactive account is still returned, and its flag is
  // left to the caller.
  core::Result<User> user = db_->Login("late-admin", "b");
  ASSERT_TRUE(user.ok()) << user.outcome().text();
  EXPECT_FALSE(user->active);
  EXPECT_EQ(user->role, kRoleAdmin);
  EXPECT_EQ(db_->Login("late-admin", "wrong").outcome().text(), "password does not match");
}

TEST_F(UserStoreTest, AnonymousLoginLeavesActiveFalse) {
  // LoginAsAnonymous reads a row without the active column, so active keeps its default of false.
  core::Result<User> anon = db_->LoginAsAnonymous();
  ASSERT_TRUE(anon.ok()) << anon.outcome().text();
  EXPECT_EQ(anon->id, 1);
  EXPECT_EQ(anon->username, "Anonymous user");
  EXPECT_EQ(anon->role, 0);
  EXPECT_EQ(anon->avatar_id, 0);
  EXPECT_EQ(anon->password, "");
  EXPECT_FALSE(anon->active);  // the row says 1; this read does not look at it
  core::Result<User> by_id = db_->GetUserById(1);
  ASSERT_TRUE(by_id.ok());
  EXPECT_TRUE(by_id->active);
}

TEST_F(UserStoreTest, OnlyTheFirst72BytesOfAPasswordCount) {
  // The first 72 bytes are all 'k', and the text after them takes no part in the match.
  const std::string password = std::string(72, 'k') + "and more than bcrypt reads";
  ASSERT_TRUE(db_->Register("long", password, 2).ok());
  EXPECT_TRUE(db_->Login("long", password).ok());
  // Dropping everything after byte 72 still matches, but dropping byte 72 as well does not.
  EXPECT_TRUE(db_->Login("long", password.substr(0, 72)).ok());
  EXPECT_EQ(db_->Login("long", password.substr(0, 71)).outcome().text(), "password does not match");
}

TEST_F(UserStoreTest, MissingIdReadsNoRows) {
  // No row has id 99, so the lookup fails with kNoRows and does not return an empty User.
  core::Result<User> user = db_->GetUserById(99);
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.outcome().code(), core::Code::kNoRows);
  EXPECT_EQ(user.outcome().text(), "sql: no rows in result set");
}

TEST_F(UserStoreTest, UpdatesOfAMissingIdSucceedAndChangeNothing) {
  ASSERT_TRUE(db_->Register("alice", "pw", 2).ok());
  const std::string before = DumpUsers();
  // Each update matches zero rows, which still counts as success.
  EXPECT_TRUE(db_->UpdateUserActive(99, false).ok());
  EXPECT_TRUE(db_->UpdateUsername(99, "renamed").ok());
  EXPECT_TRUE(db_->UpdateUserPassword(99, "new").ok());
  EXPECT_EQ(DumpUsers(), before);
}

TEST_F(UserStoreTest, UpdatesChangeTheirOwnColumnOnly) {
  ASSERT_TRUE(db_->Register("alice", "old", 2).ok());
  ASSERT_TRUE(db_->Register("bob", "bobs", 2).ok());
  // alice's id is read through a raw connection, since Register does not return it.
  const int64_t alice = RawDb(path_).Int("SELECT id FROM users WHERE username = 'alice'");

  ASSERT_TRUE(db_->UpdateUserActive(alice, false).ok());
  core::Result<User> user = db_->GetUserById(alice);
  ASSERT_TRUE(user.ok());
  EXPECT_FALSE(user->active);
  EXPECT_EQ(user->username, "alice");
  ASSERT_TRUE(db_->UpdateUserActive(alice, true).ok());
  EXPECT_TRUE(db_->GetUserById(alice)->active);

  ASSERT_TRUE(db_->UpdateUsername(alice, "alicia").ok());
  EXPECT_EQ(db_->GetUserById(alice)->username, "alicia");
  // A rename leaves the password hash in place, so the old password works under the new name.
  EXPECT_TRUE(db_->Login("alicia", "old").ok());
  // Renaming to bob's name breaks the UNIQUE column, and alice keeps her current name.
  EXPECT_EQ(db_->UpdateUsername(alice, "bob").text(), "UNIQUE constraint failed: users.username");
  EXPECT_EQ(db_->GetUserById(alice)->username, "alicia");

  ASSERT_TRUE(db_->UpdateUserPassword(alice, "new").ok());
  EXPECT_TRUE(db_->Login("alicia", "new").ok());
  EXPECT_EQ(db_->Login("alicia", "old").outcome().text(), "password does not match");
  // Changing alice's password left bob's row untouched.
  EXPECT_TRUE(db_->Login("bob", "bobs").ok());
}

TEST_F(UserStoreTest, UsersAreListedWithoutPasswords) {
  ASSERT_TRUE(db_->Register("alice", "pw", 2).ok());
  ASSERT_TRUE(db_->Register("bob", "pw", kRoleAdmin).ok());
  core::Result<std::vector<User>> users = db_->GetUsers();
  ASSERT_TRUE(users.ok()) << users.outcome().text();
  // The list holds the anonymous user plus the two new accounts.
  ASSERT_EQ(users->size(), 3u);
  std::vector<std::string> names;
  for (const User& u : *users) {
    names.push_back(u.username);
    EXPECT_EQ(u.password, "") << u.username;
  }
  // The expected order is the order in which the accounts were created.
  EXPECT_EQ(names, (std::vector<std::string>{"Anonymous user", "alice", "bob"}));
}

// Registrations racing on an installation without administrator: exactly one of them may
// become an active administrator, with or without the process-wide lock.
class RacingRegistrationTest : public testing::DbTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The test parameter decides whether Database::Open gets the single-thread flag, so the same
  // race runs in both modes.
  bool SingleThread() const override { return GetParam(); }
};

TEST_P(RacingRegistrationTest, OnlyOneActiveAdministrator) {
  constexpr int kThreads = 6;
  // No thread starts Register until all six have reached the latch, which makes the registrations
  // overlap as much as possible.
  std::latch start(kThreads);
  std::vector<core::Outcome> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes only its own slot, so no lock is needed around results.
      results[i] = db_->Register("admin" + std::to_string(i), "pw", kRoleAdmin);
    });
  }
  for (std::thread& t : threads) t.join();
  // Every registration succeeds; the race decides only which accounts end up active.
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(results[i].ok()) << results[i].text();
  RawDb raw(path_);
  // All six rows exist with the administrator role.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM users WHERE role = 1"), kThreads);
  // Exactly one of them is active, so the registration that saw no administrator was not repeated
  // by a thread running at the same time.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM users WHERE role = 1 AND active = 1"), 1);
}

// Names the two instances after the mode each one tests, instead of using the default parameter
// index.
INSTANTIATE_TEST_SUITE_P(Locking, RacingRegistrationTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "SingleThread" : "Pool"; });

}  // namespace
}  // namespace db
