#pragma once

// The HTTP/1.1 server: one listening socket, one detached thread per connection (small stack,
// blocking reads and writes), keep-alive and pipelining, and the limits below.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/outcome.h"
#include "http/handler.h"
#include "http/socket.h"

namespace httpd {

struct ServerOptions {
  // A connection that has not sent a complete request header this long after it was accepted or
  // after its previous reply (idle keep-alive included) is closed. Zero: no limit.
  std::chrono::milliseconds header_timeout{60000};
  // Request bodies above this many bytes are refused with 413.
  uint64_t max_body_bytes = 16u << 20;
};

// Serves one handler. Listen and Serve are called from one thread; the handler runs on the
// connection threads, any number at once. The handler and options are shared with the connection
// threads, which may outlive the Server object.
class Server {
 public:
  explicit Server(Handler h, ServerOptions options = {});

  // Binds and listens on addr: "host:port", ":port" or "" (all interfaces, port 80); port 0
  // picks a free port. Fails with "missing port in address" or the system's text naming the step.
  core::Outcome Listen(std::string_view addr);

  // The bound port (after Listen).
  uint16_t port() const { return port_; }

  // Accepts connections and serves each on a thread of its own. Returns only when the listener
  // fails, with the system's text; transient accept failures (out of descriptors, aborted
  // connections) are logged and retried.
  core::Outcome Serve();

  struct Shared {
    Handler handler;
    ServerOptions options;
  };

 private:
  std::shared_ptr<const Shared> shared_;
  UniqueFd listener_;
  uint16_t port_ = 0;
};

}  // namespace httpd
