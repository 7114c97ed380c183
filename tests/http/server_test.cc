// The server over real sockets: framing, keep-alive, limits and the writer's semantics.

#include "http/server.h"

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "http/http_date.h"
#include "http/test_server.h"
#include "testutil/http_client.h"

namespace {

using namespace std::chrono_literals;
using httpd::Request;
using httpd::ResponseWriter;
using testutil::Fetch;
using testutil::HttpReply;
using testutil::RawConnection;

// Answers with what the server made of the request, so tests can see the parsing.
void Echo(ResponseWriter& w, Request& r) {
  std::string out = std::string(r.method()) + " " + r.path + " q=" + r.raw_query +
                    " id=" + r.QueryValue("id").value_or("<none>") + " body=" + r.body();
  (void)w.Write(out);
}

// SetUpTestSuite starts one Echo server for the whole suite, and every ServerTest case reaches it
// through port_.
class ServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = httpd_test::StartServer(&Echo);
  }
  static uint16_t port_;
};
uint16_t ServerTest::port_ = 0;

TEST_F(ServerTest, SmallReplyHasLengthDateAndSniffedType) {
  HttpReply r = Fetch(port_, "GET", "/a%20b/c?id=42&x=y");
  ASSERT_TRUE(r.complete) << r.error;
  EXPECT_EQ(r.status, 200u);
  // The path arrives decoded ("a%20b" becomes "a b") while q keeps the raw query; a body this
  // short gets a Content-Length, not chunked framing.
  EXPECT_EQ(r.body, "GET /a b/c q=id=42&x=y id=42 body=");
  EXPECT_EQ(r.Header("content-length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(r.HasHeader("transfer-encoding"));
  EXPECT_TRUE(httpd::ParseHttpDate(r.Header("date")).has_value()) << r.Header("date");
}

TEST_F(ServerTest, RequestBodyReachesHandler) {
  HttpReply r = Fetch(port_, "POST", "/post", "{\"id\":1}");
  EXPECT_EQ(r.body, "POST /post q= id=<none> body={\"id\":1}");

  RawConnection c(port_);
  // Chunk sizes are hex and the ";ext=1" extension is ignored, so the 3-byte and 4-byte chunks
  // join into "abcdefg" before the handler sees the body.
  ASSERT_TRUE(c.Send("POST /chunked HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "3\r\nabc\r\n4;ext=1\r\ndefg\r\n0\r\n\r\n"));
  HttpReply chunked = c.ReadReply();
  EXPECT_EQ(chunked.body, "POST /chunked q= id=<none> body=abcdefg");
}

TEST_F(ServerTest, KeepAliveAndPipelining) {
  RawConnection c(port_);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.Send("GET /one HTTP/1.1\r\nHost: x\r\n\r\n"));
  HttpReply first = c.ReadReply();
  ASSERT_TRUE(first.complete) << first.error;
  EXPECT_EQ(first.body, "GET /one q= id=<none> body=");
  // An HTTP/1.1 reply that keeps the connection open carries no Connection header; the next
  // request reuses the same socket.
  EXPECT_FALSE(first.HasHeader("connection"));

  ASSERT_TRUE(c.Send("GET /two HTTP/1.1\r\nHost: x\r\n\r\n"));
  HttpReply second = c.ReadReply();
  EXPECT_EQ(second.body, "GET /two q= id=<none> body=");

  // Three requests in one packet, the middle one with a body: three replies in order.
  ASSERT_TRUE(c.Send("GET /p1 HTTP/1.1\r\nHost: x\r\n\r\n"
                     "POST /p2 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
                     "GET /p3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  // Replies come back in request order; Content-Length 5 must end the body at "hello", so that
  // "GET /p3" is read as the next request and not as body bytes.
  EXPECT_EQ(c.ReadReply().body, "GET /p1 q= id=<none> body=");
  EXPECT_EQ(c.ReadReply().body, "POST /p2 q= id=<none> body=hello");
  HttpReply last = c.ReadReply();
  EXPECT_EQ(last.body, "GET /p3 q= id=<none> body=");
  // The last request's Connection: close is echoed in the reply, and then the server closes the
  // socket.
  EXPECT_EQ(last.Header("connection"), "close");
  EXPECT_TRUE(c.WaitClosed());
}

TEST_F(ServerTest, Http10ClosesUnlessKeepAliveAsked) {
  RawConnection plain(port_);
  ASSERT_TRUE(plain.Send("GET /old HTTP/1.0\r\n\r\n"));
  std::string all = plain.ReadToEnd();  // ends only because the server closes
  // rfind with position 0 checks a prefix: the status line says HTTP/1.1 even for an HTTP/1.0
  // request.
  EXPECT_EQ(all.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << all;
  EXPECT_NE(all.find("GET /old q= id=<none> body="), std::string::npos) << all;

  RawConnection kept(port_);
  ASSERT_TRUE(kept.Send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  HttpReply a = kept.ReadReply();
  // HTTP/1.0 keeps the connection only when asked, and the reply confirms it with an explicit
  // keep-alive.
  EXPECT_EQ(a.Header("connection"), "keep-alive");
  ASSERT_TRUE(kept.Send("GET /b HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  EXPECT_EQ(kept.ReadReply().body, "GET /b q= id=<none> body=");
}

TEST_F(ServerTest, MalformedRequestsGet400AndClose) {
  const char* requests[] = {
      "GARBAGE\r\n\r\n",
      "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n",           // bad escape in the path
      "GET /a HTTP/1.1\r\n\r\n",                          // HTTP/1.1 without Host
      "GET /a HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n",    // two Hosts
      "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: zz\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n",
      // Both framings at once, or two lengths: a smuggling attempt.
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
  };
  // Each request gets a fresh connection, because the server answers 400 with Connection: close
  // and drops it; a shared socket would be gone after the first case.
  for (const char* req : requests) {
    RawConnection c(port_);
    ASSERT_TRUE(c.Send(req));
    HttpReply r = c.ReadReply();
    EXPECT_EQ(r.status, 400u) << req;
    EXPECT_EQ(r.body.rfind("400 Bad Request", 0), 0u) << r.body;
    EXPECT_EQ(r.Header("connection"), "close") << req;
    EXPECT_TRUE(c.WaitClosed()) << req;
  }
}

TEST_F(ServerTest, UnknownTransferEncodingIsRefused) {
  RawConnection c(port_);
  // The server cannot frame a body with a coding it does not know, so it answers 501 and closes
  // rather than guess where the body ends.
  ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nxyz"));
  HttpReply r = c.ReadReply();
  EXPECT_EQ(r.status, 501u);
  EXPECT_TRUE(c.WaitClosed());
}

TEST_F(ServerTest, ExpectContinueGetsInterimReply) {
  RawConnection c(port_);
  ASSERT_TRUE(c.Send("POST /e HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
                     "Expect: 100-continue\r\n\r\n"));
  // The interim 100 reply comes before any body is read; the client sends "abc" only after seeing
  // it, and the final reply follows on the same connection.
  HttpReply interim = c.ReadReply();
  EXPECT_EQ(interim.status, 100u);
  ASSERT_TRUE(c.Send("abc"));
  EXPECT_EQ(c.ReadReply().body, "POST /e q= id=<none> body=abc");
}

TEST(ServerLimitsTest, BodyOverLimitIsRefusedWith413) {
  // Only the request at the limit should reach the handler, so calls ends at 1.
  std::atomic<int> calls{0};
  httpd::ServerOptions options;
  options.max_body_bytes = 1000;
  uint16_t port = httpd_test::StartServer(
      [&calls](ResponseWriter& w, Request& r) {
        ++calls;
        (void)w.Write(std::to_string(r.body().size()));
      },
      options);

  // Exactly at the limit: accepted.
  HttpReply at = Fetch(port, "POST", "/", std::string(1000, 'x'));
  // The limit is inclusive: a body of exactly max_body_bytes (1000) is served.
  EXPECT_EQ(at.status, 200u);
  EXPECT_EQ(at.body, "1000");

  // Announced too large: refused from the header, before any body byte.
  HttpReply big = Fetch(port, "POST", "/", "", {{"Content-Length", "1001"}});
  // None of the 1001 declared bytes is ever sent; the 413 with its JSON body comes from the header
  // alone.
  EXPECT_EQ(big.status, 413u);
  EXPECT_EQ(big.body, "{\"error\":\"request body too large\"}\n");
  EXPECT_EQ(big.Header("content-type"), "application/json");

  // Chunked: refused once the chunks pass the limit.
  RawConnection c(port);
  std::string req = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each chunk is 0x190 = 400 bytes: two chunks make 800, and the third brings 1200, past 1000, so
  // the refusal comes mid-body.
  for (int i = 0; i < 3; ++i) req += "190\r\n" + std::string(400, 'y') + "\r\n";  // 3 x 400
  req += "0\r\n\r\n";
  c.Send(req);  // the server may stop reading early
  HttpReply chunked = c.ReadReply();
  EXPECT_EQ(chunked.status, 413u);
  EXPECT_EQ(chunked.body, "{\"error\":\"request body too large\"}\n");
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(calls.load(), 1);
}

TEST(ServerLimitsTest, DefaultBodyLimitIs16MiB) {
  uint16_t port = httpd_test::StartServer(
      [](ResponseWriter& w, Request& r) { (void)w.Write(std::to_string(r.body().size())); });
  // 16 << 20 is 16777216 bytes; one byte more is refused from the header, while exactly that many
  // are accepted and counted.
  HttpReply over = Fetch(port, "POST", "/", "", {{"Content-Length", std::to_string((16 << 20) + 1)}});
  EXPECT_EQ(over.status, 413u);
  HttpReply at = Fetch(port, "POST", "/", std::string(16 << 20, 'z'));
  EXPECT_EQ(at.status, 200u);
  EXPECT_EQ(at.body, std::to_string(16 << 20));
}

TEST(ServerLimitsTest, ConnectionWithoutCompleteHeaderIsClosed) {
  httpd::ServerOptions options;
  // header_timeout bounds the wait for a complete request header: a silent connection, one stopped
  // mid-header and an idle keep-alive connection are all closed once it passes.
  options.header_timeout = 200ms;
  uint16_t port = httpd_test::StartServer(&Echo, options);

  RawConnection silent(port);
  EXPECT_TRUE(silent.WaitClosed());

  RawConnection partial(port);
  ASSERT_TRUE(partial.Send("GET / HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(partial.WaitClosed());

  // Idle keep-alive: served once, then closed while waiting for the next header.
  RawConnection idle(port);
  ASSERT_TRUE(idle.Send("GET /once HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(idle.ReadReply().body, "GET /once q= id=<none> body=");
  EXPECT_TRUE(idle.WaitClosed());
}

// A handler chosen by path, to try the writer's behaviours one at a time.
void WriterCases(ResponseWriter& w, Request& r) {
  if (r.path == "/stream") {
    for (int i = 0; i < 100; ++i) {
      // Block i repeats the letter 'a' + i % 26, and no length is declared, so the reply has to be
      // chunked; a failed Write ends the loop.
      if (!w.Write(std::string(1000, static_cast<char>('a' + i % 26))).ok()) return;
    }
  } else if (r.path == "/declared") {
    // A Content-Length set before the first write sets the framing: ten writes of 1000 bytes fill
    // exactly the declared 10000.
    w.Header().set(httpd::http::field::content_length, "10000");
    for (int i = 0; i < 10; ++i) (void)w.Write(std::string(1000, 'd'));
  } else if (r.path == "/too-much") {
    w.Header().set(httpd::http::field::content_length, "3");
    core::Outcome first = w.Write("abc");
    // With Content-Length 3 the write of "d" goes past the declared length; the client is expected
    // to get only "abc", and headers set after the writes are not sent.
    core::Outcome second = w.Write("d");
    w.Header().set("X-Late", "ignored");
    (void)first;
    (void)second;
  } else if (r.path == "/abort") {
    (void)w.Write(std::string(10000, 'x'));
    // The reply is already chunked when Abort runs, so the client gets a started but unfinished
    // body and then the close.
    w.Abort();
  } else if (r.path == "/abort-early") {
    w.Header().set(httpd::http::field::content_type, "audio/ogg");
    (void)w.Write("partial");
    w.Abort();
  } else if (r.path == "/typed") {
    w.Header().set(httpd::http::field::content_type, "application/x-custom");
    (void)w.Write("<html>");
  } else if (r.path == "/html") {
    (void)w.Write("<!DOCTYPE html><title>x</title>");
  } else if (r.path == "/no-content") {
    // After a 204 the reply goes out with no body, Content-Length or Content-Type, even though the
    // handler writes afterwards.
    w.WriteHeader(204);
    core::Outcome o = w.Write("nope");
    w.Header().set("X-After", o.text());
  } else if (r.path == "/twice") {
    w.WriteHeader(202);
    // Only the first WriteHeader counts: the status stays 202 and Status() reports it.
    w.WriteHeader(500);
    (void)w.Write(std::to_string(w.Status()));
  } else if (r.path == "/late-header") {
    w.WriteHeader(200);
    // Headers set after WriteHeader(200) are not sent.
    w.Header().set("X-Late", "1");
    (void)w.Write("x");
  } else if (r.path == "/flush") {
    (void)w.Write("first");
    (void)w.Flush();
    (void)w.Write("second");
  } else if (r.path == "/empty") {
  } else if (r.path == "/close") {
    // A Connection: close set by the handler makes the server close after this reply.
    w.Header().set(httpd::http::field::connection, "close");
    (void)w.Write("bye");
  } else if (r.path == "/injection") {
    // The CR LF in the value goes out as two blanks, so the value stays on one header line and no
    // separate Set-Cookie header appears.
    w.Header().set("X-Value", "a\r\nSet-Cookie: evil=1");
    (void)w.Write("ok");
  }
}

class WriterTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { port_ = httpd_test::StartServer(&WriterCases); }
  static uint16_t port_;
};
uint16_t WriterTest::port_ = 0;

TEST_F(WriterTest, LongBodyIsChunked) {
  HttpReply r = Fetch(port_, "GET", "/stream");
  ASSERT_TRUE(r.complete) << r.error;
  EXPECT_EQ(r.Header("transfer-encoding"), "chunked");
  EXPECT_FALSE(r.HasHeader("content-length"));
  // 100 writes of 1000 bytes give 100000 bytes; the first byte of each block shows which write it
  // came from.
  ASSERT_EQ(r.body.size(), 100000u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(r.body[i * 1000], static_cast<char>('a' + i % 26)) << i;
  }
}

TEST_F(WriterTest, DeclaredLengthIsUsedAndEnforced) {
  HttpReply declared = Fetch(port_, "GET", "/declared");
  EXPECT_EQ(declared.Header("content-length"), "10000");
  EXPECT_FALSE(declared.HasHeader("transfer-encoding"));
  EXPECT_EQ(declared.body, std::string(10000, 'd'));

  HttpReply too_much = Fetch(port_, "GET", "/too-much");
  EXPECT_EQ(too_much.body, "abc");
  EXPECT_FALSE(too_much.HasHeader("x-late"));
}

TEST_F(WriterTest, HeadSendsHeadersOnly) {
  RawConnection c(port_);
  ASSERT_TRUE(c.Send("HEAD /html HTTP/1.1\r\nHost: x\r\n\r\n"));
  // head_request tells the reader to expect no body, though Content-Length says 31, the length a
  // GET would get.
  HttpReply head = c.ReadReply(/*head_request=*/true);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.Header("content-length"), "31");
  EXPECT_EQ(head.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_TRUE(head.body.empty());
  // Had a body been sent, it would now be read as the start of this reply.
  ASSERT_TRUE(c.Send("HEAD /stream HTTP/1.1\r\nHost: x\r\n\r\n"));
  HttpReply stream = c.ReadReply(true);
  EXPECT_EQ(stream.status, 200u);
  // A streamed HEAD reply announces no chunked framing, since no body follows.
  EXPECT_FALSE(stream.HasHeader("transfer-encoding"));
  ASSERT_TRUE(c.Send("GET /html HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(c.ReadReply().body, "<!DOCTYPE html><title>x</title>");
}

TEST_F(WriterTest, AbortLeavesIncompleteReply) {
  RawConnection c(port_);
  ASSERT_TRUE(c.Send("GET /abort HTTP/1.1\r\nHost: x\r\n\r\n"));
  HttpReply r = c.ReadReply();
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.Header("transfer-encoding"), "chunked");
  // complete is false because the final zero-length chunk never came.
  EXPECT_FALSE(r.complete);
  EXPECT_TRUE(c.WaitClosed());

  HttpReply early = Fetch(port_, "GET", "/abort-early");
  EXPECT_EQ(early.status, 200u);
  // The handler's own Content-Type survives the abort; only the body is cut short.
  EXPECT_EQ(early.Header("content-type"), "audio/ogg");
  EXPECT_FALSE(early.complete);
}

TEST_F(WriterTest, ContentTypeAndStatusRules) {
  EXPECT_EQ(Fetch(port_, "GET", "/typed").Header("content-type"), "application/x-custom");
  // With no Content-Type set, the first bytes written are sniffed; "/typed" shows that a type set
  // by the handler is kept even when the body looks like HTML.
  EXPECT_EQ(Fetch(port_, "GET", "/html").Header("content-type"), "text/html; charset=utf-8");

  HttpReply none = Fetch(port_, "GET", "/no-content");
  EXPECT_EQ(none.status, 204u);
  EXPECT_FALSE(none.HasHeader("content-length"));
  EXPECT_FALSE(none.HasHeader("content-type"));
  EXPECT_TRUE(none.body.empty());

  HttpReply twice = Fetch(port_, "GET", "/twice");
  EXPECT_EQ(twice.status, 202u);
  EXPECT_EQ(twice.body, "202");

  HttpReply late = Fetch(port_, "GET", "/late-header");
  EXPECT_FALSE(late.HasHeader("x-late"));

  HttpReply empty = Fetch(port_, "GET", "/empty");
  EXPECT_EQ(empty.status, 200u);
  // A handler that writes nothing still gets a 200 with Content-Length 0 and no Content-Type.
  EXPECT_EQ(empty.Header("content-length"), "0");
  EXPECT_FALSE(empty.HasHeader("content-type"));

  HttpReply flushed = Fetch(port_, "GET", "/flush");
  // After Flush the total length is not known in advance, and the reply is chunked.
  EXPECT_EQ(flushed.Header("transfer-encoding"), "chunked");
  EXPECT_EQ(flushed.body, "firstsecond");

  HttpReply injected = Fetch(port_, "GET", "/injection");
  EXPECT_FALSE(injected.HasHeader("set-cookie"));
  EXPECT_EQ(injected.Header("x-value"), "a  Set-Cookie: evil=1");
}

TEST_F(WriterTest, HandlerAskingForCloseEndsTheConnection) {
  RawConnection c(port_);
  ASSERT_TRUE(c.Send("GET /close HTTP/1.1\r\nHost: x\r\n\r\n"));
  HttpReply r = c.ReadReply();
  EXPECT_EQ(r.body, "bye");
  EXPECT_EQ(r.Header("connection"), "close");
  EXPECT_TRUE(c.WaitClosed());
}

TEST(WriterFailureTest, WriteFailsOnceTheClientIsGone) {
  // The promise carries the first failing Write's error text from the server thread to the test;
  // the shared_ptr keeps it alive inside the copied handler.
  auto failure = std::make_shared<std::promise<std::string>>();
  uint16_t port = httpd_test::StartServer([failure](ResponseWriter& w, Request&) {
    const std::string piece(64 * 1024, 's');
    for (;;) {  // no limit on the write side: only the client's departure ends this
      core::Outcome o = w.Write(piece);
      if (!o.ok()) {
        failure->set_value(o.text());
        return;
      }
    }
  });
  {
    // The socket is closed at the end of this block without reading, so the server's writes fail
    // in time; get() blocks until then.
    RawConnection c(port);
    ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  }  // closed without reading
  std::string text = failure->get_future().get();
  EXPECT_FALSE(text.empty());
}

}  // namespace
