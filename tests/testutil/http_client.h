#pragma once

// A small blocking HTTP/1.1 client for tests of every layer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testutil {

struct HttpReply {
  unsigned status = 0;  // 0 when no reply header arrived
  // Header fields in the order received, names in lower case; repeated fields stay separate.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // de-chunked
  // True when the reply ended where its framing says; false when the connection was cut short
  // (for example an aborted chunked body) or nothing could be read.
  bool complete = false;
  std::string error;  // why the reply is incomplete

  // The first value of the header name (any letter case), or "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// Connects to 127.0.0.1:port, sends one request with "Connection: close" (plus Host, and a
// Content-Length when there is a body or the method is not GET/HEAD, unless the caller gives
// Content-Length or Transfer-Encoding) and reads the whole reply.
HttpReply Fetch(uint16_t port, std::string method, std::string target, std::string body = "",
                std::vector<std::pair<std::string, std::string>> headers = {});

// One client connection under the test's control: raw bytes out, replies read one at a time.
// Reads give up after 30 seconds so that a server fault fails a test instead of hanging it.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends all of bytes; false when the server has closed or reset the connection.
  bool Send(std::string_view bytes);

  // Reads the next reply (head_request: the reply to a HEAD, which has no body). Bytes after the
  // reply stay for the next call.
  HttpReply ReadReply(bool head_request = false);

  // Reads until the server closes the connection and returns everything received.
  std::string ReadToEnd();

  // Waits for the server's next move: true when it closed (or reset) the connection, false when
  // it sent bytes (kept for the next read) or the wait gave up.
  bool WaitClosed();

 private:
  // Receives more bytes into pending_: the count, 0 at the end, -1 on error.
  long ReceiveMore();

  int fd_ = -1;
  std::string pending_;
};

}  // namespace testutil
