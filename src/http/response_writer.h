#pragma once

#include <cstdint>
#include <string_view>

#include <boost/beast/http.hpp>

#include "core/outcome.h"

namespace httpd {

namespace http = boost::beast::http;

// Where a handler writes its reply. The status line and headers are committed by the first
// WriteHeader, Write, SendFile or Flush (status 200 when WriteHeader was not called); headers
// changed after that are ignored.
//
// Body framing is chosen at commit time: a Content-Length set by the handler is used as is; a
// reply that the handler finishes within the first buffer gets a Content-Length; anything else is
// sent chunked. When no Content-Type is set, it is derived from the first bytes of the body by
// content sniffing. For a HEAD request the body is counted but not sent.
//
// One writer serves one request on one thread.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The reply headers; changes reach the client only before the commit.
  virtual http::fields& Header() = 0;

  // Sets the status code and commits the headers. Later calls are ignored (and logged).
  virtual void WriteHeader(unsigned status) = 0;

  // Appends body bytes. Fails with the socket's error text once the client is gone.
  virtual core::Outcome Write(std::string_view bytes) = 0;

  // Appends length bytes of the open file fd from offset to the body without copying them through
  // user space where the platform allows (sendfile).
  virtual core::Outcome SendFile(int fd, uint64_t offset, uint64_t length) = 0;

  // Sends whatever is buffered now (commits the headers first).
  virtual core::Outcome Flush() = 0;

  // Ends the reply as a failed transfer: a chunked body is cut off without its last chunk and the
  // connection is closed, so the client sees an incomplete reply rather than a complete one.
  virtual void Abort() = 0;

  // True once the status line and headers are committed.
  virtual bool HeaderWritten() const = 0;

  // The committed status, or 0 before the commit.
  virtual unsigned Status() const = 0;
};

}  // namespace httpd
