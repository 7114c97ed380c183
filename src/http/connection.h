#pragma once

// One accepted connection, served on its own thread: reads requests one after another (keep-alive,
// pipelined bytes kept for the next request), applies the header time limit and the body size
// limit, runs the handler and frames its reply.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "http/server.h"
#include "http/socket.h"

namespace httpd {

// Splits a request target into the decoded path and the raw query. Accepts the origin form
// ("/a%20b?x=1"), the absolute form ("http://host/a?x=1", path only) and "*". Fails with the
// text a 400 reply carries.
core::Outcome ParseTarget(std::string_view target, std::string& path, std::string& raw_query);

class Connection {
 public:
  Connection(int fd, std::string remote_addr, std::shared_ptr<const Server::Shared> shared);

  // Serves requests until the client closes, a limit is hit or a reply cannot be framed; the
  // socket is closed on return.
  void Run();

 private:
  enum class Next { kRequest, kClose, kLingerClose };

  Next ServeOne();
  // Receives more bytes into the input buffer. The header phase is bounded by deadline; the body
  // phase waits without limit. False when nothing more can come (end, timeout, error).
  bool Fill(bool header_phase, bool first_read, std::chrono::steady_clock::time_point deadline);
  // A reply of the server's own (not the handler's) that ends the connection.
  Next ReplyAndClose(unsigned status, std::string_view text);

  Socket socket_;
  std::string remote_addr_;
  std::shared_ptr<const Server::Shared> shared_;
  std::unique_ptr<char[]> in_;  // received bytes in [begin_, end_)
  size_t cap_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
  std::string out_buf_;   // the reply writer's body buffer, reused
  std::string out_head_;  // the reply writer's header block, reused
};

}  // namespace httpd
