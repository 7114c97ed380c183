/*
 * Implements ConnWriter. WriteHeader fixes the status and snapshots the handler's headers into
 * head_; Account counts body bytes, which wait in buf_ up to kBufferSize. The header block is
 * completed only when the buffer overflows, a large enough file piece is sent, or the reply is
 * flushed, aborted or finished. CompleteHead then picks the framing from what is known at that
 * moment: a declared Content-Length, the total when the handler is done, otherwise chunked for
 * HTTP/1.1 or until close for HTTP/1.0. SendBuffered writes head, buffer and framing bytes in one
 * gathered send, and any socket failure passes through Broken, which makes later calls return the
 * stored error and closes the connection. Finish must follow the handler to end the body and
 * settle keep-alive.
 */
#include "http/conn_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/log.h"
#include "http/http_date.h"
#include "http/sniff.h"

namespace httpd {

namespace {

using namespace std::string_view_literals;

// Replies up to this size handed to SendFile are read and sent with the headers in one write;
// larger ones go file to socket with sendfile(2).
constexpr uint64_t kSmallFile = 16 * 1024;

// The Date header value, formatted once a second per thread.
std::string_view CurrentDate() {
  // The formatted text is reused until the clock reaches a new second; the returned view stays
  // valid until a later call on the same thread in another second.
  thread_local int64_t cached_second = -1;
  thread_local std::string cached;
  int64_t now = ::time(nullptr);
  if (now != cached_second) {
    cached = FormatHttpDate(now);
    cached_second = now;
  }
  return cached;
}

bool IsTokenChar(unsigned char c) {
  // Controls, space, DEL and bytes from 0x80 are refused, so c is never 0 below, where strchr
  // would match the terminator.
  if (c >= 0x80 || c <= 0x20 || c == 0x7F) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

bool ValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Appends a header value with CR and LF turned into blanks, so no value can start a new header.
void AppendValue(std::string& out, std::string_view value) {
  size_t start = out.size();
  out += value;
  for (size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

bool HasCloseToken(std::string_view value) {
  // Comma-separated tokens, so "keep-alive, close" also counts.
  for (auto part : http::token_list(value)) {
    if (boost::beast::iequals(part, "close")) return true;
  }
  return false;
}

void AppendNumber(std::string& out, uint64_t v) {
  char buf[24];
  // 24 bytes hold any 64-bit decimal (at most 20 digits), so the result code is not checked.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

}  // namespace

ConnWriter::ConnWriter(Socket& socket, std::string& buf, std::string& head, ReplyContext context)
    : socket_(socket), buf_(buf), head_(head), context_(context) {
  // Buffers shared across requests on the connection start empty; a client that refused keep-alive
  // closes after this reply.
  buf_.clear();
  head_.clear();
  close_after_ = !context.keep_alive;
}

void ConnWriter::WriteHeader(unsigned status) {
  // The first status stays; later calls are logged and ignored.
  if (committed_) {
    core::Log("http: superfluous response.WriteHeader call: status", status, "ignored, status",
              status_, "already sent");
    return;
  }
  if (status < 100 || status > 999) {
    core::Log("http: invalid WriteHeader status", status, "replaced by 500");
    status = 500;
  }
  committed_ = true;
  status_ = status;
  // Account refuses body bytes for these statuses.
  body_allowed_ = !(status / 100 == 1 || status == 204 || status == 304);

  head_ += "HTTP/1.1 ";
  AppendNumber(head_, status);
  head_ += ' ';
  std::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
  // Codes without a known reason phrase still get one, e.g. 599 gives "HTTP/1.1 599 status code
  // 599".
  if (reason == "<unknown-status>") {
    head_ += "status code ";
    AppendNumber(head_, status);
  } else {
    head_ += reason;
  }
  head_ += "\r\n";

  // The headers are copied now: later changes by the handler do not reach the client.
  for (const auto& f : header_) {
    std::string_view name = f.name_string();
    std::string_view value = f.value();
    // Headers with names that are not valid tokens are dropped without a log.
    if (!ValidFieldName(name)) continue;
    switch (f.name()) {
      case http::field::transfer_encoding:  // framing is the server's business
        continue;
      case http::field::connection:
        // Connection is never copied: CompleteHead writes its own, and only a close token changes
        // the outcome.
        if (HasCloseToken(value)) close_after_ = true;
        continue;
      case http::field::content_length: {
        uint64_t v = 0;
        // The whole value must be digits and fit int64_t; the first valid value wins and later
        // duplicates are ignored. The header is not copied because CompleteHead emits the length
        // itself.
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
        if (ec != std::errc() || end != value.data() + value.size() || value.empty() ||
            v > static_cast<uint64_t>(INT64_MAX)) {
          core::Log("http: invalid Content-Length of", std::string(value));
        } else if (declared_length_ < 0) {
          declared_length_ = static_cast<int64_t>(v);
        }
        continue;
      }
      case http::field::content_type:
        has_type_ = true;
        break;
      case http::field::date:
        has_date_ = true;
        break;
      default:
        break;
    }
    // Every other header is copied, its value with CR and LF blanked.
    head_ += name;
    head_ += ": ";
    AppendValue(head_, value);
    head_ += "\r\n";
  }
}

core::Outcome ConnWriter::Broken(core::Outcome o) {
  // The failure is sticky: Account and Flush return error_ from now on, and KeepAlive is false.
  failed_ = true;
  close_after_ = true;
  error_ = o;
  return o;
}

core::Outcome ConnWriter::Account(uint64_t n) {
  // Checks run in this order, so a broken socket is reported before an abort or a status that
  // forbids a body.
  if (failed_) return error_;
  if (aborted_) return core::Outcome(core::Code::kIo, "http: reply aborted");
  if (!body_allowed_) {
    return core::Outcome(core::Code::kBadInput,
                         "http: request method or response status code does not allow body");
  }
  // The count grows before the limit check, so rejected bytes stay counted and Finish sees the
  // mismatch and closes the connection.
  written_ += n;
  if (declared_length_ >= 0 && written_ > static_cast<uint64_t>(declared_length_)) {
    return core::Outcome(core::Code::kBadInput,
                         "http: wrote more than the declared Content-Length");
  }
  return {};
}

void ConnWriter::CompleteHead(bool done, std::string_view sniff) {
  bool emit_length = false;
  uint64_t length = 0;
  if (declared_length_ >= 0) {
    // The declared length is announced even for HEAD and 304, but never for 204 or 1xx.
    emit_length = status_ != 204 && status_ / 100 != 1;
    length = static_cast<uint64_t>(declared_length_);
    framing_ = body_allowed_ && !context_.head ? Framing::kLength : Framing::kNone;
  } else if (!body_allowed_) {
    framing_ = Framing::kNone;
  } else if (done) {
    if (context_.head && written_ == 0) {
      framing_ = Framing::kNone;  // a HEAD handler that wrote nothing says nothing of the length
    } else {
      emit_length = true;
      length = written_;
      // HEAD announces the length it would have sent but sends no body bytes.
      framing_ = context_.head ? Framing::kNone : Framing::kLength;
    }
  } else if (context_.head) {
    framing_ = Framing::kNone;
  } else if (context_.http10) {
    // HTTP/1.0 has no chunked framing, so closing the connection marks the end.
    framing_ = Framing::kUntilClose;
    close_after_ = true;
  } else {
    framing_ = Framing::kChunked;
  }

  if (!has_date_) {
    head_ += "Date: ";
    head_ += CurrentDate();
    head_ += "\r\n";
  }
  // A type is sniffed only when the status allows a body and some body bytes are at hand.
  if (!has_type_ && body_allowed_ && !sniff.empty()) {
    head_ += "Content-Type: ";
    head_ += DetectContentType(sniff);
    head_ += "\r\n";
  }
  if (emit_length) {
    head_ += "Content-Length: ";
    AppendNumber(head_, length);
    head_ += "\r\n";
  } else if (framing_ == Framing::kChunked) {
    head_ += "Transfer-Encoding: chunked\r\n";
  }
  // HTTP/1.1 keeps the connection by default and HTTP/1.0 closes it, so only the departure from
  // each default is spelled out.
  if (close_after_) {
    if (!context_.http10) head_ += "Connection: close\r\n";
  } else if (context_.http10) {
    head_ += "Connection: keep-alive\r\n";
  }
  head_ += "\r\n";
}

core::Outcome ConnWriter::SendBuffered(std::string_view extra, std::string_view raw_tail) {
  // At most six pieces: head, chunk line, buffer, extra, CRLF and raw_tail; add skips empty ones.
  iovec iov[6];
  size_t n = 0;
  auto add = [&](std::string_view s) {
    if (!s.empty()) iov[n++] = iovec{const_cast<char*>(s.data()), s.size()};
  };
  if (!head_sent_) add(head_);
  char line[24];
  size_t payload = buf_.size() + extra.size();
  if (framing_ == Framing::kChunked && payload > 0) {
    // The chunk size is hexadecimal: 5000 bytes give "1388\r\n".
    int len = std::snprintf(line, sizeof line, "%zx\r\n", payload);
    add(std::string_view(line, static_cast<size_t>(len)));
    add(buf_);
    add(extra);
    add("\r\n"sv);
  } else if (framing_ == Framing::kLength || framing_ == Framing::kUntilClose) {
    add(buf_);
    add(extra);
  }
  add(raw_tail);
  core::Outcome o;
  if (n > 0) o = socket_.SendAll(std::span<iovec>(iov, n));
  // Marked sent and cleared even when the send failed, so nothing is sent twice.
  head_sent_ = true;
  buf_.clear();
  if (!o.ok()) return Broken(o);
  return {};
}

// The first bytes of the body for content sniffing: the buffer, then extra.
static std::string_view SniffBytes(std::string& scratch, const std::string& buf,
                                   std::string_view extra) {
  // scratch is filled only when the buffer is short and extra is needed to reach kSniffLength.
  if (buf.size() >= kSniffLength || extra.empty()) return buf;
  if (buf.empty()) return extra;
  scratch = buf;
  scratch.append(extra.substr(0, kSniffLength - buf.size()));
  return scratch;
}

core::Outcome ConnWriter::Write(std::string_view bytes) {
  if (!committed_) WriteHeader(200);
  if (core::Outcome o = Account(bytes.size()); !o.ok()) return o;
  // Before the head is sent, HEAD bytes are still buffered, so a finished HEAD reply can announce
  // their total length.
  if (head_sent_ && framing_ == Framing::kNone) return {};  // HEAD: counted, not sent
  // With a 4096-byte buffer, writes of 3000 and 1000 bytes stay buffered; a further 200 send
  // everything.
  if (buf_.size() + bytes.size() <= kBufferSize) {
    buf_.append(bytes);
    return {};
  }
  if (!head_sent_) {
    std::string scratch;
    // Not done yet, so without a declared length the reply becomes chunked or until close.
    CompleteHead(false, has_type_ ? std::string_view() : SniffBytes(scratch, buf_, bytes));
  }
  return SendBuffered(bytes, {});
}

core::Outcome ConnWriter::SendFile(int fd, uint64_t offset, uint64_t length) {
  if (!committed_) WriteHeader(200);
  if (core::Outcome o = Account(length); !o.ok()) return o;
  if (length == 0 || (head_sent_ && framing_ == Framing::kNone)) return {};
  if (context_.head) {
    // The file is never read for HEAD; as in Write, the head goes out early only once the count
    // passes kBufferSize.
    if (head_sent_ || written_ <= kBufferSize) return {};
    CompleteHead(false, buf_);
    return SendBuffered({}, {});
  }
  if (length <= kSmallFile) {
    // A short piece costs less read into memory and sent with the headers in one write.
    std::string piece(static_cast<size_t>(length), '\0');
    size_t got = 0;
    while (got < piece.size()) {
      ssize_t n = ::pread(fd, piece.data() + got, piece.size() - got,
                          static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The count is rolled back, so a failed read leaves written_ as it was.
        written_ -= length;
        return core::Outcome(core::Code::kIo, n == 0 ? "unexpected EOF" : std::strerror(errno));
      }
      got += static_cast<size_t>(n);
    }
    written_ -= length;  // Write counts it again
    return Write(piece);
  }
  if (!head_sent_) {
    std::string scratch;
    std::string_view sniff;
    if (!has_type_ && body_allowed_) {
      sniff = buf_;
      if (buf_.size() < kSniffLength) {
        char first[kSniffLength];
        // Only the bytes still missing for sniffing are read; a failed read sniffs the buffer
        // alone.
        ssize_t n = ::pread(fd, first, kSniffLength - buf_.size(), static_cast<off_t>(offset));
        sniff = SniffBytes(scratch, buf_, std::string_view(first, n > 0 ? size_t(n) : 0));
      }
    }
    CompleteHead(false, sniff);
  }
  char line[24];
  std::string_view chunk_line;
  if (framing_ == Framing::kChunked) {
    // One chunk line covers the whole file; it follows the buffered bytes (their own chunk) in the
    // same write, and the CRLF below closes it.
    int len = std::snprintf(line, sizeof line, "%llx\r\n", static_cast<unsigned long long>(length));
    chunk_line = std::string_view(line, static_cast<size_t>(len));
  }
  if (core::Outcome o = SendBuffered({}, chunk_line); !o.ok()) return o;
  if (core::Outcome o = socket_.SendFile(fd, offset, length); !o.ok()) return Broken(o);
  if (framing_ == Framing::kChunked) {
    iovec crlf{const_cast<char*>("\r\n"), 2};
    if (core::Outcome o = socket_.SendAll(std::span<iovec>(&crlf, 1)); !o.ok()) return Broken(o);
  }
  return {};
}

core::Outcome ConnWriter::Flush() {
  // A flush before the handler is done sends the head with the length still open, so a reply
  // without a declared Content-Length becomes chunked.
  if (!committed_) WriteHeader(200);
  if (failed_) return error_;
  if (aborted_) return core::Outcome(core::Code::kIo, "http: reply aborted");
  if (!head_sent_) CompleteHead(false, has_type_ ? std::string_view() : std::string_view(buf_));
  return SendBuffered({}, {});
}

void ConnWriter::Abort() {
  if (aborted_) return;
  close_after_ = true;
  // What was buffered goes out without an end mark, so the client sees an unfinished body; with
  // nothing committed or buffered nothing is sent.
  if (!failed_ && (committed_ || !buf_.empty())) {
    if (!committed_) WriteHeader(200);
    if (!head_sent_) CompleteHead(false, has_type_ ? std::string_view() : std::string_view(buf_));
    (void)SendBuffered({}, {});  // what the client was promised so far, and no end mark
  }
  aborted_ = true;
}

void ConnWriter::Finish() {
  // After a failure or abort only the connection's close is settled.
  if (aborted_ || failed_) {
    close_after_ = true;
    return;
  }
  if (!committed_) WriteHeader(200);
  // done lets a reply that never left the buffer carry its exact Content-Length.
  if (!head_sent_) CompleteHead(true, has_type_ ? std::string_view() : std::string_view(buf_));
  (void)SendBuffered({}, framing_ == Framing::kChunked ? "0\r\n\r\n"sv : std::string_view());
  if (framing_ == Framing::kUntilClose) close_after_ = true;
  if (declared_length_ >= 0 && framing_ == Framing::kLength &&
      written_ != static_cast<uint64_t>(declared_length_)) {
    close_after_ = true;  // the body did not match its announced length: the framing is lost
  }
}

}  // namespace httpd
