// Accounts: login, logout, registration and user administration.

#include <string>

#include <boost/beast/http.hpp>

#include "api/api.h"
#include "api/requests.h"
#include "core/log.h"

namespace api {

namespace {

// Username and password for a non-GET login; Fields names each JSON key once for the visitor.
struct LoginRequest {
  std::string username;
  std::string password;
  template <class V>
  void Fields(V& v) {
    v("username", username);
    v("password", password);
  }
};

// The reply of both login paths and of the anonymous login, with the user record under "user".
struct LoginResponse {
  db::User user;
  template <class V>
  void Fields(V& v) {
    v("user", user);
  }
};

// role starts at 0 and is passed to the database as given, so a body without a role key registers
// with role 0.
struct RegisterRequest {
  std::string username;
  std::string password;
  int64_t role = 0;
  template <class V>
  void Fields(V& v) {
    v("username", username);
    v("password", password);
    v("role", role);
  }
};

struct GetUsersResponse {
  std::vector<db::User> users;
  template <class V>
  void Fields(V& v) {
    v("users", users);
  }
};

struct GetUserInfoResponse {
  db::User user;
  template <class V>
  void Fields(V& v) {
    v("user", user);
  }
};

struct UpdateUserActiveRequest {
  int64_t id = 0;
  bool active = false;
  template <class V>
  void Fields(V& v) {
    v("id", id);
    v("active", active);
  }
};

struct UpdateUsernameRequest {
  int64_t id = 0;
  std::string username;
  template <class V>
  void Fields(V& v) {
    v("id", id);
    v("username", username);
  }
};

// old_password is read only when the caller is not an active administrator.
struct UpdateUserPasswordRequest {
  int64_t id = 0;
  std::string old_password;
  std::string new_password;
  template <class V>
  void Fields(V& v) {
    v("id", id);
    v("old_password", old_password);
    v("new_password", new_password);
  }
};

}  // namespace

// Makes the session act as the anonymous user and replies its record (whose active flag the
// anonymous lookup leaves false).
void API::LoginAsAnonymous(Exchange& ex) {
  // There is no active check here: the anonymous record's active flag is false and would fail the
  // check that HandleLogin makes.
  core::Result<db::User> user = db_->LoginAsAnonymous();
  if (!user.ok()) return HandleError(ex, user.outcome());
  // Saving ties the client to the anonymous id, so its next GET finds a session user instead of
  // landing here again.
  if (core::Outcome s = SaveSession(ex, Session{user->id}); !s.ok()) return HandleError(ex, s);
  WriteJson(ex, LoginResponse{*user});
}

// A GET resumes the user the cookie names, falling back to anonymous; any other method logs in
// with the body's username and password. Both paths meet at the active check and the session save
// below.
void API::HandleLogin(Exchange& ex) {
  Session& session = LoadSession(ex);
  db::User user;
  if (ex.r.msg.method() == boost::beast::http::verb::get) {
    if (!session.user_id) {
      core::Log("[api] Login as anonymous user");
      return LoginAsAnonymous(ex);
    }
    core::Result<db::User> found = db_->GetUserById(*session.user_id);
    // Only a vanished user row falls back to anonymous; any other lookup error is reported.
    if (!found.ok() && found.outcome().code() == core::Code::kNoRows) {
      core::Log("[api] Warning: User not found");
      return LoginAsAnonymous(ex);
    }
    if (!found.ok()) return HandleError(ex, found.outcome());
    core::Log("[api] User already logged in:", *found);
    user = std::move(*found);
  } else {
    LoginRequest in;
    if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
    core::Log("Login as user", in.username);
    core::Result<db::User> found = db_->Login(in.username, in.password);
    // Errors from Login, such as an unknown name or a wrong password, go out unchanged through
    // HandleError, which answers 500.
    if (!found.ok()) return HandleError(ex, found.outcome());
    user = std::move(*found);
  }
  // The password is checked before the active flag, and a refusal leaves the session as it was.
  if (!user.active) return HandleError(ex, ErrNotActive());
  // This also runs on GET, so each resumed session gets a fresh cookie and its 30-day window
  // restarts from now.
  if (core::Outcome s = SaveSession(ex, Session{user.id}); !s.ok()) return HandleError(ex, s);
  WriteJson(ex, LoginResponse{user});
}

// No session is needed: anyone who reaches this path registers an account, and success replies
// only the OK status.
void API::HandleRegister(Exchange& ex) {
  RegisterRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  core::Log("[api] Register user", in.username);
  if (core::Outcome s = db_->Register(in.username, in.password, in.role); !s.ok()) {
    return HandleError(ex, s);
  }
  HandleOK(ex);
}

void API::HandleGetUsers(Exchange& ex) {
  core::Result<std::vector<db::User>> users = db_->GetUsers();
  if (!users.ok()) return HandleError(ex, users.outcome());
  WriteJson(ex, GetUsersResponse{std::move(*users)});
}

void API::HandleGetUserInfo(Exchange& ex) {
  IdRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  // An id of 0 (missing key) is looked up like any other, and a missing row comes back as the
  // database's error.
  core::Result<db::User> user = db_->GetUserById(in.id);
  if (!user.ok()) return HandleError(ex, user.outcome());
  WriteJson(ex, GetUserInfoResponse{std::move(*user)});
}

void API::HandleUpdateUserActive(Exchange& ex) {
  UpdateUserActiveRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  // The change takes effect at the target's next login, and at once for any check that goes
  // through GetUserLevel.
  if (core::Outcome s = db_->UpdateUserActive(in.id, in.active); !s.ok()) {
    return HandleError(ex, s);
  }
  HandleOK(ex);
}

void API::HandleUpdateUsername(Exchange& ex) {
  UpdateUsernameRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  // The target is looked up before the session is read, so an unknown id fails even for a caller
  // with no session.
  core::Result<db::User> target = db_->GetUserById(in.id);
  if (!target.ok()) return HandleError(ex, target.outcome());
  core::Result<int64_t> caller = GetUserID(ex);
  if (!caller.ok()) return HandleError(ex, caller.outcome());
  // Renaming oneself needs no role; renaming anyone else needs an (active) administrator.
  if (*caller != target->id && GetUserLevel(ex) != db::kRoleAdmin) {
    return HandleError(ex, ErrNotAdmin());
  }
  if (core::Outcome s = db_->UpdateUsername(in.id, in.username); !s.ok()) {
    return HandleError(ex, s);
  }
  HandleOK(ex);
}

void API::HandleUpdateUserPassword(Exchange& ex) {
  UpdateUserPasswordRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  // The target is fetched first so that its current username is at hand for the password check.
  core::Result<db::User> target = db_->GetUserById(in.id);
  if (!target.ok()) return HandleError(ex, target.outcome());
  core::Result<int64_t> caller_id = GetUserID(ex);
  if (!caller_id.ok()) return HandleError(ex, caller_id.outcome());
  // The caller's own record is fetched instead of using GetUserLevel, so role and active come from
  // one lookup and a missing caller row is reported as an error.
  core::Result<db::User> caller = db_->GetUserById(*caller_id);
  if (!caller.ok()) return HandleError(ex, caller.outcome());
  // Anyone who knows the account's current password may change it; an administrator needs no
  // old password. A deactivated administrator is no administrator.
  const bool admin = caller->role == db::kRoleAdmin && caller->active;
  // Login serves only as a password check: its user is discarded, and any failure becomes
  // ErrWrongPassword. Example: a non-admin sending the wrong old password is refused, while an
  // active admin with an empty old_password goes through.
  if (!admin && !db_->Login(target->username, in.old_password).ok()) {
    return HandleError(ex, ErrWrongPassword());
  }
  if (core::Outcome s = db_->UpdateUserPassword(in.id, in.new_password); !s.ok()) {
    return HandleError(ex, s);
  }
  // The session is left as it was, so the caller stays logged in after the change.
  HandleOK(ex);
}

}  // namespace api
