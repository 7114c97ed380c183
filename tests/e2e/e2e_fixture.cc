/*
 * Client::Call sends a request to /api/v1 plus the path, with the stored cookie, and replaces that
 * cookie with any new session cookie in the reply, so one Client carries a session across calls.
 * ServerTest::StartServer writes config.json into the test's temporary directory and starts the
 * server binary there on a free loopback port. LoggedIn then registers and logs in through one
 * Client, which ends up holding the session.
 */
#include "e2e/e2e_fixture.h"

#include <fstream>

namespace e2e {

testutil::HttpReply Client::Call(const std::string& path, const std::string& body,
                                 const std::string& method) {
  std::vector<std::pair<std::string, std::string>> headers;
  // No Cookie header is sent until a session cookie has been taken from a reply.
  if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
  testutil::HttpReply reply = testutil::Fetch(port_, method, "/api/v1" + path, body, headers);
  for (const auto& [name, value] : reply.headers) {
    // rfind with position 0 is a prefix test, so only cookies with the session name are kept. The
    // attributes after the first ';' are dropped, e.g. "name=v; Path=/" keeps "name=v".
    if (name == "set-cookie" && value.rfind("tonehall=", 0) == 0) {
      cookie = value.substr(0, value.find(';'));
    }
  }
  return reply;
}

void ServerTest::StartServer(const ServerOptions& options) {
  port_ = testutil::FreePort();
  // permission_json and presets_json are pasted in raw and must be valid JSON values.
  // extra_api_json follows the preset list directly, so it must begin with a comma.
  std::ofstream(dir() + "/config.json")
      << R"({"api": {"database_name": "music.sqlite3", "addr": "127.0.0.1:)" << port_
      << R"(", "secret": "test secret", "permission": )" << options.permission_json
      << R"(, "ffmpeg_config_list": )" << options.presets_json << options.extra_api_json
      << R"(}, "tmpfs": {"root": "tmpfs", "file_life_time": )" << options.file_life_time << "}}";
  server_ = std::make_unique<testutil::ServerProcess>(
      std::vector<std::string>{TONEHALL_BINARY, "-config", "config.json"}, dir(), port_);
  // This ASSERT only leaves StartServer, so a caller that goes on must check HasFatalFailure
  // itself.
  ASSERT_TRUE(server_->ok()) << server_->Log();
}

Client ServerTest::LoggedIn(const std::string& name, const std::string& password, int64_t role) {
  Client client(port_);
  std::string body = R"({"username":")" + name + R"(","password":")" + password +
                     R"(","role":)" + std::to_string(role) + "}";
  // One body, role included, goes to both /register and /login, and both must answer 200.
  EXPECT_EQ(client.Call("/register", body).status, 200u);
  testutil::HttpReply login = client.Call("/login", body);
  EXPECT_EQ(login.status, 200u) << login.body;
  // A non-empty cookie shows that the login reply set the session cookie.
  EXPECT_FALSE(client.cookie.empty());
  return client;
}

}  // namespace e2e
