#pragma once

// The server's ResponseWriter: buffers the first bytes of a reply so that a short reply goes out
// with a Content-Length in one send, frames longer replies (chunked, or by the handler's
// Content-Length, or until close for HTTP/1.0), and decides whether the connection can carry the
// next request. Used by one connection thread for one request.

#include <cstdint>
#include <string>

#include "http/response_writer.h"
#include "http/socket.h"

namespace httpd {

// What the reply depends on in the request.
struct ReplyContext {
  bool head = false;        // HEAD: headers only
  bool http10 = false;      // the client speaks HTTP/1.0: no chunked framing
  bool keep_alive = true;   // the client allows another request on this connection
};

class ConnWriter final : public ResponseWriter {
 public:
  // Bytes held before the headers must be committed.
  static constexpr size_t kBufferSize = 4096;

  // buf and head are the connection's reusable buffers (emptied here).
  ConnWriter(Socket& socket, std::string& buf, std::string& head, ReplyContext context);

  http::fields& Header() override { return header_; }
  void WriteHeader(unsigned status) override;
  core::Outcome Write(std::string_view bytes) override;
  core::Outcome SendFile(int fd, uint64_t offset, uint64_t length) override;
  core::Outcome Flush() override;
  void Abort() override;
  bool HeaderWritten() const override { return committed_; }
  unsigned Status() const override { return status_; }

  // Completes the reply after the handler has returned.
  void Finish();

  // True when the connection can read another request after this reply.
  bool KeepAlive() const { return !close_after_ && !failed_; }

  // True when the reply went out whole (not aborted, no send failure).
  bool Complete() const { return !aborted_ && !failed_; }

 private:
  enum class Framing { kUndecided, kLength, kChunked, kUntilClose, kNone };

  // Counts n more body bytes; fails when the status forbids a body or the handler's
  // Content-Length would be exceeded.
  core::Outcome Account(uint64_t n);
  // Builds the header block (status line and snapshot were made by WriteHeader) and chooses the
  // framing; done tells whether the handler has finished. sniff holds the first body bytes.
  void CompleteHead(bool done, std::string_view sniff);
  // Sends the head (when not yet sent), the buffer and extra framed as body bytes, then raw_tail
  // as it is (a chunk line or the last chunk), all in one write.
  core::Outcome SendBuffered(std::string_view extra, std::string_view raw_tail);
  core::Outcome Broken(core::Outcome o);

  Socket& socket_;
  std::string& buf_;   // body bytes not yet sent
  std::string& head_;  // the header block being built
  const ReplyContext context_;
  http::fields header_;

  unsigned status_ = 0;
  bool committed_ = false;     // WriteHeader happened: status and headers are fixed
  bool head_sent_ = false;     // the header block has gone out
  bool body_allowed_ = true;   // by status
  bool has_type_ = false;      // the handler set Content-Type
  bool has_date_ = false;
  int64_t declared_length_ = -1;  // the handler's Content-Length, -1 when none
  uint64_t written_ = 0;       // body bytes the handler gave
  Framing framing_ = Framing::kUndecided;
  bool close_after_ = false;
  bool failed_ = false;        // the socket failed; error_ says why
  bool aborted_ = false;
  core::Outcome error_;
};

}  // namespace httpd
