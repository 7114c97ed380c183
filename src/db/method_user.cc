// The user store: the users table and the password checks of the accounts.

#include "db/database.h"
#include "db/password.h"

namespace db {

namespace {

// Register activates an account of this role at once. Any other role starts inactive unless no
// admin exists yet.
constexpr int64_t kRoleUser = 2;  // an ordinary account, active from its registration on

// Columns id, username, role, active, avatar_id (getUserById, getUsers).
User UserFromRow(sqlite3_stmt* s) { return ReadUser(s, 0, UserColumns::kWithActive); }

// Columns id, username, password, role, active, avatar_id (getUser).
User UserWithPasswordFromRow(sqlite3_stmt* s) {
  // The password sits at index 2 and pushes role, active and avatar_id to 3 to 5. That order is
  // not one of ReadUser's layouts, so the row is read field by field.
  User u;
  u.id = ColumnInt64(s, 0);
  u.username = ColumnText(s, 1);
  u.password = ColumnText(s, 2);
  u.role = ColumnInt64(s, 3);
  u.active = ColumnBool(s, 4);
  u.avatar_id = ColumnInt64(s, 5);
  return u;
}

// Columns id, username, role, avatar_id (getAnonymousUser); active stays false.
User AnonymousUserFromRow(sqlite3_stmt* s) { return ReadUser(s, 0, UserColumns::kBrief); }

}  // namespace

core::Result<User> Database::Login(const std::string& username, const std::string& password) {
  return WithConn([&](Conn& c) -> core::Result<User> {
    // An unknown username fails here, before any password check. On success the returned User
    // still carries the stored hash in password.
    core::Result<User> user = QueryRow(c.stmt.getUser, UserWithPasswordFromRow, username);
    if (!user.ok()) return user;
    if (core::Outcome o = ComparePassword(user->password, password); !o.ok()) return o;
    return user;
  });
}

core::Result<User> Database::LoginAsAnonymous() {
  return WithConn([&](Conn& c) { return QueryRow(c.stmt.getAnonymousUser, AnonymousUserFromRow); });
}

core::Outcome Database::Register(const std::string& username, const std::string& password,
                                 int64_t role) {
  // Hashing runs before the transaction opens, so a refused password, such as one with a NUL byte
  // in its first 72 bytes, returns without touching the database.
  core::Result<std::string> hash = EncryptPassword(password);
  if (!hash.ok()) return hash.outcome();
  return InTransaction([&](Conn& c) -> core::Outcome {
    core::Result<int64_t> admins = QueryInt64(c.stmt.countAdmin);
    if (!admins.ok()) return admins.outcome();
    // Role 2 is active whatever the count. Role 1 is active only when the count is 0, and inactive
    // when it is, say, 3.
    const bool active = role == kRoleUser || *admins == 0;
    // A new account is stored with avatar_id 0 and the bcrypt hash, never the plain password.
    return Exec(c.stmt.insertUser, username, *hash, role, active, 0);
  });
}

core::Result<User> Database::GetUserById(int64_t id) {
  return WithConn([&](Conn& c) { return QueryRow(c.stmt.getUserById, UserFromRow, id); });
}

core::Result<int64_t> Database::CountAdmin() {
  return WithConn([&](Conn& c) { return QueryInt64(c.stmt.countAdmin); });
}

core::Result<std::vector<User>> Database::GetUsers() {
  return WithConn([&](Conn& c) { return QueryRows(c.stmt.getUsers, UserFromRow); });
}

core::Outcome Database::UpdateUserActive(int64_t id, bool active) {
  return WithConn([&](Conn& c) { return Exec(c.stmt.updateUserActive, active, id); });
}

core::Outcome Database::UpdateUsername(int64_t id, const std::string& username) {
  return WithConn([&](Conn& c) { return Exec(c.stmt.updateUsername, username, id); });
}

core::Outcome Database::UpdateUserPassword(int64_t id, const std::string& password) {
  return WithConn([&](Conn& c) -> core::Outcome {
    // Each update gets a fresh random salt, so setting the same password twice stores different
    // hashes.
    core::Result<std::string> hash = EncryptPassword(password);
    if (!hash.ok()) return hash.outcome();
    return Exec(c.stmt.updateUserPassword, *hash, id);
  });
}

}  // namespace db
