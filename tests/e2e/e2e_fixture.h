#pragma once

// Runs the real server binary on a loopback port in a fresh directory, with a configuration the
// test chooses, and speaks HTTP to it.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testutil/http_client.h"
#include "testutil/process.h"
#include "testutil/temp_dir.h"

namespace e2e {

struct ServerOptions {
  std::string permission_json = "{}";  // the api.permission object
  std::string presets_json = "null";   // the api.ffmpeg_config_list value
  std::string extra_api_json;          // more "key": value pairs for api, with a leading comma
  int64_t file_life_time = 600;
};

// A client keeping the session cookie between requests, like a browser's cookie jar.
class Client {
 public:
  explicit Client(uint16_t port) : port_(port) {}
  testutil::HttpReply Call(const std::string& path, const std::string& body = "",
                           const std::string& method = "POST");
  std::string cookie;  // "tonehall=..." once set

 private:
  uint16_t port_;
};

class ServerTest : public testing::Test {
 protected:
  // Writes config.json and starts the server; fails the test when it does not come up.
  void StartServer(const ServerOptions& options = {});
  std::string ServerLog() const { return server_ ? server_->Log() : ""; }
  uint16_t port() const { return port_; }
  const std::string& dir() const { return dir_.path(); }
  // POSTs body to /api/v1<path> without a cookie.
  testutil::HttpReply Api(const std::string& path, const std::string& body = "") {
    return Client(port_).Call(path, body);
  }
  // Registers and logs in a user; the returned client carries the session cookie.
  Client LoggedIn(const std::string& name, const std::string& password, int64_t role);

  testutil::TempDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<testutil::ServerProcess> server_;
};

}  // namespace e2e
