/*
 * Implements the blocking test client. Fetch opens a fresh RawConnection, builds one request with
 * Connection: close, sends it and passes the socket to ReadReply. RawConnection buffers received
 * bytes in pending_: ReceiveMore appends to it, and ReadReply drains it into a Boost.Beast
 * response parser, so bytes after one reply stay for the next ReadReply, ReadToEnd or WaitClosed.
 * Reply header names are stored in lower case, so the HttpReply lookups lower-case the wanted name
 * before comparing.
 */
#include "testutil/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <boost/beast/http.hpp>

namespace testutil {

namespace http = boost::beast::http;

namespace {

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string HttpReply::Header(std::string_view name) const {
  // Stored names are already lower case, so only the wanted name needs folding; for repeated
  // fields the first match wins.
  std::string want = Lower(name);
  for (const auto& [k, v] : headers) {
    if (k == want) return v;
  }
  return "";
}

bool HttpReply::HasHeader(std::string_view name) const {
  std::string want = Lower(name);
  for (const auto& [k, v] : headers) {
    if (k == want) return true;
  }
  return false;
}

RawConnection::RawConnection(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // On socket or connect failure fd_ stays -1, which connected() and ReadReply report.
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  // The receive timeout makes recv fail with an error instead of blocking forever when the server
  // stalls.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  fd_ = fd;
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE; partial
    // sends loop on the remainder.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

long RawConnection::ReceiveMore() {
  char buf[65536];
  for (;;) {
    // The raw recv result is returned, so a timeout or error reaches the caller as a negative
    // count with errno set.
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) pending_.append(buf, static_cast<size_t>(n));
    return n;
  }
}

HttpReply RawConnection::ReadReply(bool head_request) {
  HttpReply reply;
  if (fd_ < 0) {
    reply.error = "not connected";
    return reply;
  }
  // No body size limit and a 1 MiB header limit; skip tells the parser that a HEAD reply has no
  // body despite its Content-Length, and eager parses body bytes as they arrive.
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  parser.header_limit(1u << 20);
  parser.skip(head_request);
  parser.eager(true);
  boost::beast::error_code ec;
  bool eof = false;
  while (!parser.is_done()) {
    if (!pending_.empty()) {
      // put may consume only part of pending_, and the rest is kept; need_more only means the
      // buffer ended in the middle of an element.
      size_t n = parser.put(boost::asio::buffer(pending_), ec);
      pending_.erase(0, n);
      if (ec && ec != http::error::need_more) {
        reply.error = ec.message();
        break;
      }
      if (parser.is_done()) break;
      // Feed again while the parser makes progress and bytes remain; otherwise fall through to
      // reading from the socket.
      if (n > 0 && !pending_.empty() && !ec) continue;
    }
    // After the peer closed, put_eof completes a reply framed by connection close or reports a
    // truncated one.
    if (eof) {
      parser.put_eof(ec);
      if (ec) reply.error = ec.message();
      break;
    }
    long got = ReceiveMore();
    // An orderly close before any reply byte is a hard failure; after some bytes, the next pass
    // lets put_eof decide.
    if (got == 0) {
      eof = true;
      if (!parser.got_some()) {
        reply.error = "connection closed before a reply";
        return reply;
      }
      continue;
    }
    // On a read error or timeout, keep whatever header already arrived so the test can inspect a
    // partial reply.
    if (got < 0) {
      reply.error = std::strerror(errno);
      if (!parser.got_some()) return reply;
      break;
    }
  }
  // status stays 0 when the header never finished parsing.
  if (!parser.is_header_done()) return reply;
  const auto& msg = parser.get();
  reply.status = msg.result_int();
  for (const auto& f : msg) reply.headers.emplace_back(Lower(f.name_string()), f.value());
  reply.body = msg.body();
  reply.complete = parser.is_done() && reply.error.empty();
  return reply;
}

std::string RawConnection::ReadToEnd() {
  while (ReceiveMore() > 0) {
  }
  std::string all = std::move(pending_);
  pending_.clear();
  return all;
}

// One read decides: 0 means an orderly close, ECONNRESET also counts as closed, received data
// stays in pending_, and a timeout gives false.
bool RawConnection::WaitClosed() {
  long got = ReceiveMore();
  if (got == 0) return true;
  if (got < 0) return errno == ECONNRESET;
  return false;
}

HttpReply Fetch(uint16_t port, std::string method, std::string target, std::string body,
                std::vector<std::pair<std::string, std::string>> headers) {
  RawConnection conn(port);
  if (!conn.connected()) {
    HttpReply reply;
    reply.error = "cannot connect to port " + std::to_string(port);
    return reply;
  }
  // Framing headers from the caller suppress the automatic Content-Length, so tests can send
  // chunked or deliberately wrong framing.
  bool framed_by_caller = false;
  for (const auto& [k, v] : headers) {
    std::string name = Lower(k);
    if (name == "content-length" || name == "transfer-encoding") framed_by_caller = true;
  }
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                    std::to_string(port) + "\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // Example: a POST with an empty body still gets Content-Length: 0, while a GET with an empty
  // body gets none.
  if (!framed_by_caller && (!body.empty() || (method != "GET" && method != "HEAD"))) {
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  req += "\r\n";
  req += body;
  conn.Send(req);  // a server that refuses early may stop reading; its reply still counts
  return conn.ReadReply(method == "HEAD");
}

}  // namespace testutil
