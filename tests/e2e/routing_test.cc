// How requests reach handlers: redirects, the API router's 404, JSON replies and error replies.

#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace {

// Every test gets its own server from SetUp, whose permission map lists only /get_users and
// /nowhere, so the other API paths used below are unmapped.
class RoutingTest : public e2e::ServerTest {
 protected:
  void SetUp() override { StartServer({.permission_json = R"({"/get_users": 1, "/nowhere": 2})"}); }
  // Returns the first header whose name matches exactly, or an empty string if none does; matching
  // is case-sensitive, so callers pass names in lower case.
  std::string Header(const testutil::HttpReply& r, const std::string& name) {
    for (const auto& [k, v] : r.headers) {
      if (k == name) return v;
    }
    return "";
  }
};

TEST_F(RoutingTest, HelloIsCompactJsonWithNewline) {
  testutil::HttpReply r = testutil::Fetch(port(), "GET", "/api/v1/hello");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "{\"status\":\"OK\"}\n");
  EXPECT_EQ(Header(r, "content-type"), "application/json");
}

TEST_F(RoutingTest, NotFoundAndRedirects) {
  // A trailing slash, upper-case letters, the prefix alone and an unknown name all get the
  // plain-text 404 with nosniff, not a JSON error.
  for (const char* target : {"/api/v1/hello/", "/api/v1/HELLO", "/api/v1/", "/api/v1/nope"}) {
    testutil::HttpReply r = testutil::Fetch(port(), "GET", target);
    EXPECT_EQ(r.status, 404u) << target;
    EXPECT_EQ(r.body, "404 page not found\n") << target;
    EXPECT_EQ(Header(r, "x-content-type-options"), "nosniff") << target;
  }
  // Each pair is a request target and the expected Location: doubled slashes, dot segments and the
  // prefix without its slash are answered with 301 to the cleaned path, keeping any query.
  const std::pair<const char*, const char*> redirects[] = {
      {"/api/v1", "/api/v1/"},
      {"//api//v1/hello", "/api/v1/hello"},
      {"/api/v1/./get_users", "/api/v1/get_users"},  // before the permission check
      {"/api/v1/x/../hello?a=1", "/api/v1/hello?a=1"},
  };
  for (auto [target, location] : redirects) {
    testutil::HttpReply r = testutil::Fetch(port(), "GET", target);
    EXPECT_EQ(r.status, 301u) << target;
    EXPECT_EQ(Header(r, "location"), location) << target;
  }
}

// Decoding an empty body fails with EOF, and the same text goes into both the JSON reply and a log
// line.
TEST_F(RoutingTest, EmptyBodyIsEofErrorReplyAndLogLine) {
  testutil::HttpReply r = Api("/get_file_info", "");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, "{\"error\":\"EOF\"}\n");
  EXPECT_NE(ServerLog().find("[api] [Error] 500 EOF\n"), std::string::npos) << ServerLog();
}

TEST_F(RoutingTest, PermissionRunsBeforeTheRouter) {
  // A mapped path that no endpoint serves: the denial, not the 404.
  testutil::HttpReply r = Api("/nowhere");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, "{\"error\":\"No enougth permission\"}\n");
  EXPECT_EQ(Api("/get_users").body, "{\"error\":\"No enougth permission\"}\n");
  // An unmapped path reaches its handler, which needs a session.
  EXPECT_EQ(Api("/insert_tag", "{}").body, "{\"error\":\"not logged in\"}\n");
}

TEST_F(RoutingTest, KeysAreCaseInsensitiveAndExtraKeysIgnored) {
  // ID still fills the id field and the unknown array is skipped without an error, so the handler
  // answers for user 1.
  testutil::HttpReply r = Api("/get_user_info", R"({"ID": 1, "unknown": [1, 2]})");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body,
            "{\"user\":{\"id\":1,\"username\":\"Anonymous user\",\"role\":0,\"active\":true,"
            "\"avatar_id\":0}}\n");
}

}  // namespace
