/*
 * Serves one accepted socket. Run allocates a single input buffer for the connection's life and
 * calls ServeOne once per request, so bytes received past one request stay in [begin_, end_) and
 * start the next one. ServeOne feeds that buffer to a Beast parser, calling Fill whenever the
 * parser needs more bytes: first up to the end of the header under the header deadline, then the
 * body with no deadline. It then checks Host, Transfer-Encoding and Expect, splits the target with
 * ParseTarget, and runs the shared handler through a ConnWriter. Parse errors and refused requests
 * go to ReplyAndClose, whose kLingerClose tells Run to linger before closing.
 */
#include "http/connection.h"

#include <cstring>
#include <exception>
#include <optional>

#include <boost/beast/core/string.hpp>

#include "core/json.h"
#include "core/log.h"
#include "http/conn_writer.h"
#include "http/escape.h"
#include "http/replies.h"

namespace httpd {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kInitialInput = 4096;
// The largest request header accepted; beyond it the reply is 431.
constexpr uint32_t kHeaderLimit = 1u << 20;
// Fill never grows the input buffer past this, which is room for a header at kHeaderLimit plus
// 4096 bytes. A buffer that is full at this size makes Fill return false, and the connection
// closes without a reply.
constexpr size_t kMaxInput = kHeaderLimit + 4096;

struct TooLargeReply {
  std::string error;
  template <class V>
  void Fields(V& v) {
    v("error", error);
  }
};

}  // namespace

core::Outcome ParseTarget(std::string_view target, std::string& path, std::string& raw_query) {
  raw_query.clear();
  if (target == "*") {
    path = "*";
    return {};
  }
  std::string_view t = target;
  if (t.empty()) return core::Outcome(core::Code::kBadInput, "empty request URI");
  if (t[0] != '/') {
    size_t scheme_end = t.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) {
      return core::Outcome(core::Code::kBadInput, "invalid request URI");
    }
    t.remove_prefix(scheme_end + 3);
    size_t start = t.find_first_of("/?");
    t = start == std::string_view::npos ? std::string_view() : t.substr(start);
  }
  size_t q = t.find('?');
  if (q != std::string_view::npos) {
    raw_query.assign(t.substr(q + 1));
    t = t.substr(0, q);
  }
  std::optional<std::string> decoded = UnescapePath(t);
  if (!decoded) return core::Outcome(core::Code::kBadInput, "invalid URL escape");
  path = std::move(*decoded);
  return {};
}

Connection::Connection(int fd, std::string remote_addr,
                       std::shared_ptr<const Server::Shared> shared)
    : socket_(fd), remote_addr_(std::move(remote_addr)), shared_(std::move(shared)) {}

void Connection::Run() {
  in_ = std::make_unique<char[]>(kInitialInput);
  cap_ = kInitialInput;
  for (;;) {
    Next next = ServeOne();
    if (next == Next::kRequest) continue;
    if (next == Next::kLingerClose) socket_.LingeringClose();
    return;
  }
}

bool Connection::Fill(bool header_phase, bool first_read, Clock::time_point deadline) {
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (end_ == cap_ && begin_ > 0) {
    std::memmove(in_.get(), in_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // The buffer can only be full here with begin_ at 0, so the copy moves every unread byte. Sizes
  // double from 4096 to 1048576; the next step is capped at kMaxInput, 1052672, and after that
  // Fill refuses.
  if (end_ == cap_) {
    if (cap_ >= kMaxInput) return false;
    size_t bigger = std::min(cap_ * 2, kMaxInput);
    auto grown = std::make_unique<char[]>(bigger);
    std::memcpy(grown.get(), in_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    in_ = std::move(grown);
    cap_ = bigger;
  }
  std::chrono::milliseconds timeout{0};
  const auto limit = shared_->options.header_timeout;
  if (header_phase && limit.count() > 0) {
    if (first_read) {
      timeout = limit;
    } else {
      // Later header reads get only what is left of the deadline, rounded up so that 0.4 ms left
      // becomes 1 ms rather than 0, which this code passes for a wait without limit.
      timeout = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (timeout.count() <= 0) return false;
    }
  }
  size_t got = 0;
  if (socket_.Recv(std::span<char>(in_.get() + end_, cap_ - end_), timeout, &got) !=
      Socket::RecvStatus::kData) {
    return false;
  }
  end_ += got;
  return true;
}

Connection::Next Connection::ReplyAndClose(unsigned status, std::string_view text) {
  // All three flags are false, keep_alive included, so this reply never keeps the connection open.
  ConnWriter w(socket_, out_buf_, out_head_, ReplyContext{false, false, false});
  if (status == 413) {
    w.Header().set(http::field::content_type, "application/json");
    w.WriteHeader(413);
    (void)w.Write(core::ToJson(TooLargeReply{std::string(text)}));
  } else {
    Error(w, text, status);
  }
  w.Finish();
  return Next::kLingerClose;
}

Connection::Next Connection::ServeOne() {
  namespace beast = boost::beast;
  std::optional<http::request_parser<http::string_body>> parser;
  parser.emplace();
  parser->header_limit(kHeaderLimit);
  parser->body_limit(shared_->options.max_body_bytes);
  // Non-eager, so put stops at the end of the header and Host, Transfer-Encoding and Expect are
  // checked before any body byte is parsed.
  parser->eager(false);

  auto on_parse_error = [&](beast::error_code ec) {
    if (ec == http::error::body_limit) return ReplyAndClose(413, "request body too large");
    if (ec == http::error::header_limit) {
      return ReplyAndClose(431, "431 Request Header Fields Too Large");
    }
    return ReplyAndClose(400, "400 Bad Request: " + ec.message());
  };

  // The header, within the time limit.
  const Clock::time_point deadline = Clock::now() + shared_->options.header_timeout;
  bool first_read = true;
  for (;;) {
    if (begin_ < end_) {
      beast::error_code ec;
      size_t n = parser->put(boost::asio::buffer(in_.get() + begin_, end_ - begin_), ec);
      // Only consumed bytes are skipped. Whatever put left stays buffered and is offered again,
      // together with the new bytes, after the next Fill.
      begin_ += n;
      if (ec && ec != http::error::need_more) return on_parse_error(ec);
      if (parser->is_header_done()) break;
    }
    if (!Fill(true, first_read, deadline)) return Next::kClose;  // idle, gone or too slow
    first_read = false;
  }

  auto& msg = parser->get();
  size_t hosts = msg.count(http::field::host);
  if (hosts > 1) return ReplyAndClose(400, "400 Bad Request: too many Host headers");
  if (hosts == 0 && msg.version() >= 11) {
    return ReplyAndClose(400, "400 Bad Request: missing required Host header");
  }
  if (msg.find(http::field::transfer_encoding) != msg.end() && !parser->chunked()) {
    // A body framed some other way cannot be told apart from the next request.
    return ReplyAndClose(501, "501 Not Implemented: unsupported transfer encoding");
  }
  if (!parser->is_done()) {
    if (auto expect = msg.find(http::field::expect); expect != msg.end()) {
      // Only "100-continue", compared without regard to case and sent over HTTP/1.1 or later, is
      // honoured; any other Expect value gets 417.
      if (!beast::iequals(expect->value(), "100-continue") || msg.version() < 11) {
        return ReplyAndClose(417, "417 Expectation Failed");
      }
      static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      iovec iov{const_cast<char*>(kContinue), sizeof kContinue - 1};
      if (!socket_.SendAll(std::span<iovec>(&iov, 1)).ok()) return Next::kClose;
    }
    // The body, without a time limit, refused as soon as it passes the size limit.
    parser->eager(true);
    for (;;) {
      bool need_more = begin_ == end_;
      if (!need_more) {
        beast::error_code ec;
        size_t n = parser->put(boost::asio::buffer(in_.get() + begin_, end_ - begin_), ec);
        begin_ += n;
        if (ec == http::error::need_more) {
          need_more = true;
        } else if (ec) {
          return on_parse_error(ec);
        }
        if (parser->is_done()) break;
        // A put that consumes nothing and reports no error would spin on the same bytes, so this
        // reads more instead.
        if (n == 0) need_more = true;
      }
      if (need_more && !Fill(false, false, deadline)) return Next::kClose;
    }
  }

  Request req;
  req.msg = parser->release();
  if (core::Outcome o = ParseTarget(req.msg.target(), req.path, req.raw_query); !o.ok()) {
    return ReplyAndClose(400, "400 Bad Request: " + o.text());
  }
  req.remote_addr = remote_addr_;
  ReplyContext context;
  context.head = req.msg.method() == http::verb::head;
  context.http10 = req.msg.version() < 11;
  context.keep_alive = req.msg.keep_alive();

  ConnWriter w(socket_, out_buf_, out_head_, context);
  // A handler exception aborts the reply instead of leaving the thread, so the client sees an
  // incomplete transfer.
  try {
    shared_->handler(w, req);
  } catch (const std::exception& e) {
    core::Log("http: panic serving", remote_addr_ + ":", e.what());
    w.Abort();
  } catch (...) {
    core::Log("http: panic serving", remote_addr_ + ":", "unknown exception");
    w.Abort();
  }
  w.Finish();
  // Keep-alive goes back to Run, which calls ServeOne again with any pipelined bytes still in the
  // buffer.
  if (w.KeepAlive()) return Next::kRequest;
  // A whole reply followed by a close: let the client read it before its unread bytes could make
  // the close a reset. An aborted or failed reply ends at once.
  return w.Complete() ? Next::kLingerClose : Next::kClose;
}

}  // namespace httpd
