// Accounts end to end: registration and activation, login and logout with the session cookie,
// the permission table, and user administration.

#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace {

using e2e::Client;

// The whole body, newline included, that the server sends when the permission table turns a route
// away. Checks compare bodies for equality, so any change to the server's wording breaks every
// refusal check here.
const char* kNoPermission = "{\"error\":\"No enougth permission\"}\n";

class AccountsTest : public e2e::ServerTest {
 protected:
  void SetUp() override {
    // Route levels as PermissionTable expects them to act: role 1 passes every listed route, even
    // the -1 one. Role 2 passes the level 2 and 3 routes but not level 1, and role 3 passes only
    // level 3. Role -1 is refused both /get_tags and /search_files. Routes left out, such as
    // /hello, are open to every caller.
    StartServer({.permission_json =
                     R"({"/get_users": 1, "/update_user_active": 1, "/get_tags": 2,
                         "/get_file_info": 3, "/search_files": -1})"});
  }
  // Unlike Client::Call, which keeps only the name=value part, this returns the full header value
  // with its attributes, so the cookie flags can be checked. The name is matched only in
  // lowercase, and an empty string comes back when the reply set no cookie.
  std::string SetCookieOf(const testutil::HttpReply& r) {
    for (const auto& [k, v] : r.headers) {
      if (k == "set-cookie") return v;
    }
    return "";
  }
  // Registers name with role and lets admin activate it.
  Client Activated(Client& admin, const std::string& name, int64_t role, int64_t id) {
    Client c(port());
    // One body serves both /register and the final /login, so the login request carries the role
    // field too.
    std::string body = R"({"username":")" + name + R"(","password":"pw","role":)" +
                       std::to_string(role) + "}";
    EXPECT_EQ(c.Call("/register", body).status, 200u);
    // The id is not read back from the server; the caller passes the row id that registration
    // order gives. For example, in PermissionTable root is 2 and user 3, so three gets 4 and neg
    // gets 5.
    EXPECT_EQ(admin.Call("/update_user_active", R"({"id":)" + std::to_string(id) +
                                                     R"(,"active":true})")
                  .status,
              200u);
    EXPECT_EQ(c.Call("/login", body).status, 200u);
    return c;
  }
};

TEST_F(AccountsTest, FirstAdministratorIsActiveLaterOnesAreNot) {
  // The anonymous row holds id 1, so the first registered account takes the next id.
  Client admin = LoggedIn("root", "pw", 1);  // id 2
  testutil::HttpReply users = admin.Call("/get_users");
  // The anonymous row has role 0 and is active, and the first administrator is active right after
  // registering, with no activation step.
  EXPECT_EQ(users.body,
            "{\"users\":[{\"id\":1,\"username\":\"Anonymous user\",\"role\":0,\"active\":true,"
            "\"avatar_id\":0},{\"id\":2,\"username\":\"root\",\"role\":1,\"active\":true,"
            "\"avatar_id\":0}]}\n");
  // A second role 1 account registers with 200 but stays inactive, as the next login shows.
  EXPECT_EQ(Api("/register", R"({"username":"second","password":"pw","role":1})").status, 200u);
  EXPECT_EQ(Api("/login", R"({"username":"second","password":"pw"})").body,
            "{\"error\":\"User is not active\"}\n");
  // A wrong password is reported before the active flag.
  EXPECT_NE(Api("/login", R"({"username":"second","password":"no"})").body,
            "{\"error\":\"User is not active\"}\n");
  // Registering a taken name fails with the database's unique-constraint text passed through
  // unchanged.
  EXPECT_EQ(Api("/register", R"({"username":"root","password":"x","role":2})").body,
            "{\"error\":\"UNIQUE constraint failed: users.username\"}\n");
  // An unknown name, even an empty one, is reported with the database's no-rows text rather than a
  // login message.
  EXPECT_EQ(Api("/login", R"({"username":"","password":""})").body,
            "{\"error\":\"sql: no rows in result set\"}\n");
}

TEST_F(AccountsTest, LoginGetAndLogoutCookies) {
  Client guest(port());
  // Without a cookie, GET /login answers with the anonymous user marked inactive and starts a
  // session through Set-Cookie, which guest keeps.
  testutil::HttpReply first = guest.Call("/login", "", "GET");
  EXPECT_EQ(first.body,
            "{\"user\":{\"id\":1,\"username\":\"Anonymous user\",\"role\":0,\"active\":false,"
            "\"avatar_id\":0}}\n");
  std::string set_cookie = SetCookieOf(first);
  // Each attribute is found by substring, so their order in the header is not checked. 2592000
  // seconds is 30 days of 86400 seconds.
  EXPECT_NE(set_cookie.find("Path=/"), std::string::npos) << set_cookie;
  EXPECT_NE(set_cookie.find("Max-Age=2592000"), std::string::npos) << set_cookie;
  EXPECT_NE(set_cookie.find("Expires="), std::string::npos) << set_cookie;
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos) << set_cookie;
  EXPECT_NE(set_cookie.find("SameSite=Strict"), std::string::npos) << set_cookie;
  // Now the session holds the anonymous user: GET /login reads it by id, so active is true.
  testutil::HttpReply again = guest.Call("/login", "", "GET");
  EXPECT_NE(again.body.find("\"active\":true"), std::string::npos) << again.body;
  // The server logs the user record it read from the session.
  EXPECT_NE(ServerLog().find("[api] User already logged in: &{1 Anonymous user  0 true 0}"),
            std::string::npos)
      << ServerLog();

  Client alice = LoggedIn("alice", "secret", 2);
  EXPECT_NE(alice.Call("/login", "", "GET").body.find("\"username\":\"alice\""),
            std::string::npos);
  // Logout replies with the anonymous user, inactive, and the client now holds that anonymous
  // session.
  testutil::HttpReply out = alice.Call("/logout");
  EXPECT_NE(out.body.find("\"username\":\"Anonymous user\""), std::string::npos);
  EXPECT_NE(out.body.find("\"active\":false"), std::string::npos);
  // The level 2 route is refused after logout, so alice's rights do not outlive the session.
  EXPECT_EQ(alice.Call("/get_tags").body, kNoPermission);
}

TEST_F(AccountsTest, PermissionTable) {
  Client admin = LoggedIn("root", "pw", 1);       // id 2
  Client user = LoggedIn("user", "pw", 2);        // id 3
  // Activated needs the ids the server will assign: root 2 and user 3 come first, so three is 4
  // and neg is 5.
  Client three = Activated(admin, "three", 3, 4);
  Client negative = Activated(admin, "neg", -1, 5);
  // No cookie at all, so every call from guest is anonymous.
  Client guest(port());
  struct Case {
    Client* who;
    const char* path;
    bool admitted;
  };
  const Case cases[] = {
      {&admin, "/get_users", true},     {&admin, "/get_tags", true},
      {&user, "/get_users", false},     {&user, "/get_tags", true},
      {&user, "/get_file_info", true},  {&three, "/get_tags", false},
      {&three, "/get_file_info", true}, {&negative, "/get_tags", false},
      {&negative, "/search_files", false}, {&admin, "/search_files", true},
      {&guest, "/get_tags", false},     {&guest, "/hello", true},
  };
  // Each route is posted "{}", so a handler may still fail on the body. Only the exact refusal
  // text counts as not admitted.
  for (const Case& c : cases) {
    testutil::HttpReply r = c.who->Call(c.path, "{}");
    EXPECT_EQ(r.body != kNoPermission, c.admitted) << c.path << " for " << c.who->cookie;
  }
}

TEST_F(AccountsTest, ForgedCookiesAreNoSession) {
  Client admin = LoggedIn("root", "pw", 1);
  Client user = LoggedIn("user", "pw", 2);  // id 3
  // Claiming the administrator's id with the user's signature.
  Client forged(port());
  // The cookie value is everything after the first '='.
  std::string value = user.cookie.substr(user.cookie.find('=') + 1);
  // a and b are the first two dots; the test relies on the value having at least two.
  size_t a = value.find('.'), b = value.find('.', a + 1);
  // Replaces the text between the two dots with "2" and keeps the rest, e.g. "P.3.S" becomes
  // "P.2.S".
  forged.cookie = "tonehall=" + value.substr(0, a + 1) + "2" + value.substr(b);
  // The altered cookie gets no administrator rights.
  EXPECT_EQ(forged.Call("/get_users").body, kNoPermission);
  // On a route that needs a login, the altered cookie counts as no session at all.
  EXPECT_EQ(forged.Call("/insert_tag", "{}").body, "{\"error\":\"not logged in\"}\n");
  // Only the first cookie of the name counts.
  Client two(port());
  // With two cookies of the session name, the garbage one comes first and the admin's second one
  // is ignored.
  two.cookie = "tonehall=garbage; " + admin.cookie;
  EXPECT_EQ(two.Call("/get_users").body, kNoPermission);
  Client first(port());
  first.cookie = admin.cookie + "; tonehall=garbage";
  // Here the admin's cookie comes first and the trailing garbage is ignored.
  EXPECT_EQ(first.Call("/get_users").status, 200u);
}

TEST_F(AccountsTest, DeactivatedUserIsRefusedAtOnce) {
  Client admin = LoggedIn("root", "pw", 1);
  Client user = LoggedIn("user", "pw", 2);  // id 3
  EXPECT_EQ(user.Call("/get_tags").status, 200u);
  // With active left out, the request deactivates id 3 as if active were false.
  EXPECT_EQ(admin.Call("/update_user_active", R"({"id":3})").body, "{\"status\":\"OK\"}\n");
  // The already open session is refused on its very next request, without a new login.
  EXPECT_EQ(user.Call("/get_tags").body, kNoPermission);
  EXPECT_EQ(Api("/login", R"({"username":"user","password":"pw"})").body,
            "{\"error\":\"User is not active\"}\n");
  // An id with no row still gets 200.
  EXPECT_EQ(admin.Call("/update_user_active", R"({"id":999,"active":true})").status, 200u);
}

TEST_F(AccountsTest, RenameAndPasswordRights) {
  Client admin = LoggedIn("root", "pw", 1);  // id 2
  Client alice = LoggedIn("alice", "pw", 2);  // id 3
  LoggedIn("bob", "pw", 2);                    // id 4
  // A user may rename their own id.
  EXPECT_EQ(alice.Call("/update_username", R"({"id":3,"username":"alicia"})").status, 200u);
  // A non-administrator is refused when renaming someone else.
  EXPECT_EQ(alice.Call("/update_username", R"({"id":4,"username":"x"})").body,
            "{\"error\":\"not admin\"}\n");
  EXPECT_EQ(admin.Call("/update_username", R"({"id":4,"username":"robert"})").status, 200u);
  // A rename to a taken name fails with the database's unique-constraint text.
  EXPECT_EQ(admin.Call("/update_username", R"({"id":4,"username":"alicia"})").body,
            "{\"error\":\"UNIQUE constraint failed: users.username\"}\n");
  // With no cookie and an existing id, the answer is "not logged in".
  EXPECT_EQ(Api("/update_username", R"({"id":4,"username":"y"})").body,
            "{\"error\":\"not logged in\"}\n");
  // An unknown id gets the no-rows error even without a cookie, so the row is looked up before the
  // session is checked.
  EXPECT_EQ(Api("/update_username", R"({"id":99,"username":"y"})").body,
            "{\"error\":\"sql: no rows in result set\"}\n");
  Client anonymous(port());
  // After /logout the client holds an anonymous session, so it counts as logged in and fails only
  // as "not admin", unlike the cookieless calls above.
  anonymous.Call("/logout");
  EXPECT_EQ(anonymous.Call("/update_username", R"({"id":4,"username":"y"})").body,
            "{\"error\":\"not admin\"}\n");

  // A non-administrator changing another account's password must give that account's current
  // password; bob's is still "pw".
  EXPECT_EQ(alice.Call("/update_user_password",
                       R"({"id":4,"old_password":"wrong","new_password":"n"})")
                .body,
            "{\"error\":\"Wrong password\"}\n");
  // With the right old password alice may set bob's password, even though she is not an
  // administrator.
  EXPECT_EQ(alice.Call("/update_user_password", R"({"id":4,"old_password":"pw","new_password":"n"})")
                .status,
            200u);
  // Bob was renamed robert above, so the new password logs in under that name.
  EXPECT_EQ(Api("/login", R"({"username":"robert","password":"n"})").status, 200u);
  // Nobody but an administrator can set the anonymous account's password.
  EXPECT_EQ(alice.Call("/update_user_password", R"({"id":1,"old_password":"","new_password":"a"})")
                .body,
            "{\"error\":\"Wrong password\"}\n");
  // The administrator needs no old_password.
  EXPECT_EQ(admin.Call("/update_user_password", R"({"id":1,"new_password":"a"})").status, 200u);
  EXPECT_EQ(Api("/login", R"({"username":"Anonymous user","password":"a"})").status, 200u);
}

}  // namespace
