#pragma once

// Helpers for the HTTP layer's tests: a live server on a loopback port and an in-memory
// ResponseWriter.

#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "http/connection.h"
#include "http/handler.h"
#include "http/server.h"

namespace httpd_test {

// Starts a server for h on 127.0.0.1 with a free port, serving on a background thread for the
// rest of the test process; returns the port.
inline uint16_t StartServer(httpd::Handler h, httpd::ServerOptions options = {});

// Records a reply in memory. SendFile reads the file's bytes.
class Recorder : public httpd::ResponseWriter {
 public:
  httpd::http::fields& Header() override { return header_; }
  void WriteHeader(unsigned status) override;
  core::Outcome Write(std::string_view bytes) override;
  core::Outcome SendFile(int fd, uint64_t offset, uint64_t length) override;
  core::Outcome Flush() override;
  void Abort() override { aborted = true; }
  bool HeaderWritten() const override { return status != 0; }
  unsigned Status() const override { return status; }

  // The header value as committed ("" when absent).
  std::string Get(httpd::http::field f) const;
  std::string Get(const std::string& name) const;

  unsigned status = 0;
  std::string body;
  bool aborted = false;
  int write_header_calls = 0;
  httpd::http::fields committed;  // the headers at the commit

 private:
  httpd::http::fields header_;
};

inline uint16_t StartServer(httpd::Handler h, httpd::ServerOptions options) {
  // Kept reachable for the life of the process: connection threads still use their servers.
  static std::vector<httpd::Server*>* servers = new std::vector<httpd::Server*>();
  auto* server = new httpd::Server(std::move(h), options);
  servers->push_back(server);
  core::Outcome listening = server->Listen("127.0.0.1:0");
  EXPECT_TRUE(listening.ok()) << listening.text();
  std::thread([server] { (void)server->Serve(); }).detach();
  return server->port();
}

inline void Recorder::WriteHeader(unsigned s) {
  ++write_header_calls;
  if (status != 0) return;
  status = s;
  for (const auto& f : header_) committed.insert(f.name_string(), f.value());
}

inline core::Outcome Recorder::Write(std::string_view bytes) {
  if (status == 0) WriteHeader(200);
  body.append(bytes);
  return {};
}

inline core::Outcome Recorder::SendFile(int fd, uint64_t offset, uint64_t length) {
  if (status == 0) WriteHeader(200);
  std::string piece(length, '\0');
  ssize_t n = ::pread(fd, piece.data(), length, static_cast<off_t>(offset));
  if (n < 0 || static_cast<uint64_t>(n) != length) {
    return core::Outcome(core::Code::kIo, "short read");
  }
  body += piece;
  return {};
}

inline core::Outcome Recorder::Flush() {
  if (status == 0) WriteHeader(200);
  return {};
}

inline std::string Recorder::Get(httpd::http::field f) const {
  auto it = committed.find(f);
  return it == committed.end() ? "" : std::string(it->value());
}

inline std::string Recorder::Get(const std::string& name) const {
  auto it = committed.find(name);
  return it == committed.end() ? "" : std::string(it->value());
}

// A request as the server would hand it to a handler.
inline httpd::Request MakeRequest(
    httpd::http::verb method, const std::string& target,
    std::initializer_list<std::pair<httpd::http::field, std::string>> headers = {}) {
  httpd::Request r;
  r.msg.method(method);
  r.msg.target(target);
  r.msg.version(11);
  for (const auto& [f, v] : headers) r.msg.set(f, v);
  core::Outcome o = httpd::ParseTarget(target, r.path, r.raw_query);
  EXPECT_TRUE(o.ok()) << o.text();
  r.remote_addr = "127.0.0.1:1";
  return r;
}

}  // namespace httpd_test
