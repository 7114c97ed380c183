// Serving files: the front-end tree (FileServer) and single files with ranges and conditions
// (ServeFile), over a real server and real files.

#include "http/static_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "http/http_date.h"
#include "http/router.h"
#include "http/test_server.h"
#include "testutil/http_client.h"
#include "testutil/temp_dir.h"

namespace {

using testutil::Fetch;
using testutil::HttpReply;

// A file of n bytes whose byte i is 'a' + i % 26, so any slice is recognisable.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // Any byte is known from its offset alone: offset 990 holds 'a' + 990 % 26 = 'c'.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

class FileServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The suite's directory keeps secret.txt beside root/, so the escape tests can check that its
    // text never appears; TearDownTestSuite deletes it.
    dir_ = new testutil::TempDir();
    dir_->WriteFile("secret.txt", "outside the root");
    dir_->WriteFile("root/index.html", "<html>home</html>");
    dir_->WriteFile("root/app.js", "console.log(1)");
    dir_->WriteFile("root/sub/index.html", "<p>sub</p>");
    dir_->WriteFile("root/noindex/file.txt", "plain");
    dir_->WriteFile("root/a b.css", "body{}");
    // link.js points to a file inside the root and is expected to be served like app.js.
    std::filesystem::create_symlink(dir_->path() + "/root/app.js",
                                    dir_->path() + "/root/link.js");
    const std::string root = dir_->path() + "/root";
    // Two servers share one root: direct_port_ calls FileServer itself, while mux_port_ goes
    // through a ServeMux whose cleaning and redirects come first. The shared_ptr keeps the mux
    // alive in the copied lambda.
    direct_port_ = httpd_test::StartServer(httpd::FileServer(root));
    auto mux = std::make_shared<httpd::ServeMux>();
    mux->Handle("/", httpd::FileServer(root));
    mux_port_ = httpd_test::StartServer(
        [mux](httpd::ResponseWriter& w, httpd::Request& r) { mux->Serve(w, r); });
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static testutil::TempDir* dir_;
  static uint16_t direct_port_;
  static uint16_t mux_port_;
};
testutil::TempDir* FileServerTest::dir_ = nullptr;
uint16_t FileServerTest::direct_port_ = 0;
uint16_t FileServerTest::mux_port_ = 0;

TEST_F(FileServerTest, ServesFilesAndIndexes) {
  struct Case {
    const char* target;
    const char* body;
    const char* type;
  };
  const Case cases[] = {
      {"/", "<html>home</html>", "text/html; charset=utf-8"},
      {"/app.js", "console.log(1)", "text/javascript; charset=utf-8"},
      {"/sub/", "<p>sub</p>", "text/html; charset=utf-8"},
      {"/noindex/file.txt", "plain", "text/plain; charset=utf-8"},
      {"/a%20b.css", "body{}", "text/css; charset=utf-8"},
      {"/link.js", "console.log(1)", "text/javascript; charset=utf-8"},  // symlink in the root
  };
  for (const Case& c : cases) {
    HttpReply r = Fetch(direct_port_, "GET", c.target);
    EXPECT_EQ(r.status, 200u) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.Header("content-type"), c.type) << c.target;
    // Every file reply advertises byte ranges and carries a Last-Modified time.
    EXPECT_EQ(r.Header("accept-ranges"), "bytes") << c.target;
    EXPECT_FALSE(r.Header("last-modified").empty()) << c.target;
  }
}

TEST_F(FileServerTest, RedirectsToCanonicalPaths) {
  // Locations are relative: an index.html goes back to its directory as "./", a directory without
  // a slash gets "sub/" with the query kept, and a file with a trailing slash gets "../app.js".
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "./"},
      {"/sub/index.html", "./"},
      {"/sub", "sub/"},
      {"/sub?x=1", "sub/?x=1"},
      {"/app.js/", "../app.js"},
  };
  for (auto [target, location] : cases) {
    HttpReply r = Fetch(direct_port_, "GET", target);
    EXPECT_EQ(r.status, 301u) << target;
    EXPECT_EQ(r.Header("location"), location) << target;
  }
}

TEST_F(FileServerTest, MissingFilesAndDirectoriesWithoutIndex) {
  HttpReply missing = Fetch(direct_port_, "GET", "/nothing.js");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.Header("content-type"), "text/plain; charset=utf-8");

  // A path that goes on below a regular file is a 404, not a redirect.
  HttpReply under_file = Fetch(direct_port_, "GET", "/app.js/x");
  EXPECT_EQ(under_file.status, 404u);

  HttpReply listing = Fetch(direct_port_, "GET", "/noindex/");
  // A directory with no index.html is refused with 403 and not listed.
  EXPECT_EQ(listing.status, 403u);
  EXPECT_EQ(listing.body, "403 Forbidden\n");
}

TEST_F(FileServerTest, NeverServesOutsideTheRoot) {
  const char* targets[] = {
      "/../secret.txt",          "/%2e%2e/secret.txt",   "/%2E%2E%2Fsecret.txt",
      "/sub/../../secret.txt",   "/..%2fsecret.txt",     "/./../secret.txt",
      "http://h/../secret.txt",  "/sub/%2e%2e/%2e%2e/secret.txt",
  };
  // Each target tries to climb to the root's parent, where secret.txt lives; on both servers its
  // text must never reach the body.
  for (uint16_t port : {direct_port_, mux_port_}) {
    for (const char* target : targets) {
      HttpReply r = Fetch(port, "GET", target);
      EXPECT_EQ(r.body.find("outside the root"), std::string::npos) << target;
      if (port == direct_port_) {
        EXPECT_EQ(r.status, 404u) << target;  // cleaned to /secret.txt inside the root
      } else {
        EXPECT_EQ(r.status, 301u) << target;  // the mux sends the client to the clean path
        EXPECT_EQ(r.Header("location"), "/secret.txt") << target;
      }
    }
  }
}

// ServeFile for the file named by the query, with a Content-Disposition like the API sets.
class ServeFileTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testutil::TempDir();
    // WriteFile returns the full path, which utimensat uses below.
    small_ = dir_->WriteFile("song.mp3", Pattern(1000));
    large_ = dir_->WriteFile("big.flac", Pattern(3 << 20));
    dir_->WriteFile("noext", std::string("\x89PNG\x0D\x0A\x1A\x0A", 8) + "rest");
    dir_->WriteFile("empty.ogg", "");
    // A fixed modification time, so the conditional tests know it.
    struct timespec times[2] = {{kMtime, 0}, {kMtime, 0}};
    ::utimensat(AT_FDCWD, small_.c_str(), times, 0);
    // Serves the file named by the f parameter under dir_; with no f the path is the directory
    // itself, which gets a 404. The Content-Disposition set first must survive into the file
    // reply.
    port_ = httpd_test::StartServer([](httpd::ResponseWriter& w, httpd::Request& r) {
      w.Header().set("Content-Disposition", "inline; filename*=UTF-8''x.mp3");
      httpd::ServeFile(w, r, dir_->path() + "/" + r.QueryValue("f").value_or(""));
    });
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Fetches "/?f=" plus the file name, with optional request headers and method, and always an
  // empty body.
  static HttpReply Get(const std::string& file,
                       std::vector<std::pair<std::string, std::string>> headers = {},
                       const std::string& method = "GET") {
    return Fetch(port_, method, "/?f=" + file, "", std::move(headers));
  }

  // kMtime, in seconds, is set as the modification time of song.mp3 only.
  static constexpr int64_t kMtime = 1700000000;
  static testutil::TempDir* dir_;
  static std::string small_;
  static std::string large_;
  static uint16_t port_;
};
testutil::TempDir* ServeFileTest::dir_ = nullptr;
std::string ServeFileTest::small_;
std::string ServeFileTest::large_;
uint16_t ServeFileTest::port_ = 0;

TEST_F(ServeFileTest, WholeFileWithHeaders) {
  HttpReply r = Get("song.mp3");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, Pattern(1000));
  EXPECT_EQ(r.Header("content-length"), "1000");
  // The type here follows the .mp3 extension; noext below has none, so its PNG signature is
  // sniffed.
  EXPECT_EQ(r.Header("content-type"), "audio/mpeg");
  EXPECT_EQ(r.Header("accept-ranges"), "bytes");
  EXPECT_EQ(r.Header("last-modified"), httpd::FormatHttpDate(kMtime));
  EXPECT_EQ(r.Header("content-disposition"), "inline; filename*=UTF-8''x.mp3");

  HttpReply large = Get("big.flac");  // goes out with sendfile
  EXPECT_EQ(large.Header("content-type"), "audio/flac");
  EXPECT_EQ(large.body, Pattern(3 << 20));

  EXPECT_EQ(Get("noext").Header("content-type"), "image/png");  // sniffed

  HttpReply head = Get("big.flac", {}, "HEAD");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.Header("content-length"), std::to_string(3 << 20));
  EXPECT_TRUE(head.body.empty());
  // complete with an empty body means the reader honoured HEAD and did not wait for 3 MiB.
  EXPECT_TRUE(head.complete);
}

TEST_F(ServeFileTest, ErrorsArePlainText) {
  HttpReply missing = Get("gone.mp3");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.Header("content-type"), "text/plain; charset=utf-8");
  // Error replies carry no Last-Modified.
  EXPECT_FALSE(missing.HasHeader("last-modified"));

  HttpReply dir = Get("");  // the directory itself
  EXPECT_EQ(dir.status, 404u);
}

TEST_F(ServeFileTest, SingleRanges) {
  struct Case {
    const char* range;
    uint64_t start;
    uint64_t length;
  };
  // Ranges are inclusive: "990-" runs to the end (990..999, 10 bytes), "-5" takes the last 5 bytes
  // (995..999), and an end past the file is clamped, so 500-5000 gives 500..999.
  const Case cases[] = {
      {"bytes=0-99", 0, 100},
      {"bytes=990-", 990, 10},
      {"bytes=-5", 995, 5},
      {"bytes=500-5000", 500, 500},
  };
  for (const Case& c : cases) {
    HttpReply r = Get("song.mp3", {{"Range", c.range}});
    EXPECT_EQ(r.status, 206u) << c.range;
    EXPECT_EQ(r.body, Pattern(1000).substr(c.start, c.length)) << c.range;
    EXPECT_EQ(r.Header("content-length"), std::to_string(c.length)) << c.range;
    EXPECT_EQ(r.Header("content-range"), "bytes " + std::to_string(c.start) + "-" +
                                             std::to_string(c.start + c.length - 1) + "/1000")
        << c.range;
  }
  // 1048576..2097151 is 1 MiB starting at offset 1 MiB of the 3 MiB file.
  HttpReply deep = Get("big.flac", {{"Range", "bytes=1048576-2097151"}});
  EXPECT_EQ(deep.status, 206u);
  EXPECT_EQ(deep.body, Pattern(3 << 20).substr(1048576, 1048576));
}

TEST_F(ServeFileTest, SeveralRangesAreMultipart) {
  HttpReply r = Get("song.mp3", {{"Range", "bytes=0-9,20-29"}});
  EXPECT_EQ(r.status, 206u);
  const std::string type = r.Header("content-type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
  const std::string boundary = type.substr(prefix.size());
  ASSERT_FALSE(boundary.empty());
  // Each part has a boundary line, Content-Range and the file's Content-Type, a blank line and its
  // bytes; the closing boundary ends in "--", and Content-Length counts the whole multipart body.
  const std::string want = "--" + boundary + "\r\nContent-Range: bytes 0-9/1000\r\n" +
                           "Content-Type: audio/mpeg\r\n\r\n" + Pattern(1000).substr(0, 10) +
                           "\r\n--" + boundary + "\r\nContent-Range: bytes 20-29/1000\r\n" +
                           "Content-Type: audio/mpeg\r\n\r\n" + Pattern(1000).substr(20, 10) +
                           "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(r.body, want);
  EXPECT_EQ(r.Header("content-length"), std::to_string(want.size()));
}

TEST_F(ServeFileTest, UnusableRanges) {
  HttpReply unsatisfiable = Get("song.mp3", {{"Range", "bytes=1000-"}});
  EXPECT_EQ(unsatisfiable.status, 416u);
  EXPECT_EQ(unsatisfiable.Header("content-range"), "bytes */1000");

  HttpReply malformed = Get("song.mp3", {{"Range", "bytes=x-y"}});
  // A bytes range with bad syntax also gets 416.
  EXPECT_EQ(malformed.status, 416u);

  // Two overlapping ranges totalling 1600 bytes, more than the 1000-byte file, are ignored, and
  // the whole file goes out with 200.
  HttpReply too_much = Get("song.mp3", {{"Range", "bytes=0-799,100-899"}});
  EXPECT_EQ(too_much.status, 200u);
  EXPECT_EQ(too_much.body, Pattern(1000));

  // A unit other than bytes is ignored, and the full file is sent with 200.
  HttpReply other_unit = Get("song.mp3", {{"Range", "seconds=1-2"}});
  EXPECT_EQ(other_unit.status, 200u);

  // A range on an empty file is ignored; the reply is 200 with length 0.
  HttpReply empty = Get("empty.ogg", {{"Range", "bytes=0-10"}});
  EXPECT_EQ(empty.status, 200u);
  EXPECT_EQ(empty.Header("content-length"), "0");
}

TEST_F(ServeFileTest, ConditionalRequests) {
  const std::string at = httpd::FormatHttpDate(kMtime);
  const std::string before = httpd::FormatHttpDate(kMtime - 60);

  // An If-Modified-Since equal to the file's time gives 304 with no body and no Content-Type.
  HttpReply not_modified = Get("song.mp3", {{"If-Modified-Since", at}});
  EXPECT_EQ(not_modified.status, 304u);
  EXPECT_TRUE(not_modified.body.empty());
  EXPECT_FALSE(not_modified.HasHeader("content-type"));
  EXPECT_TRUE(not_modified.complete);

  HttpReply modified = Get("song.mp3", {{"If-Modified-Since", before}});
  EXPECT_EQ(modified.status, 200u);
  EXPECT_EQ(modified.body.size(), 1000u);

  // The file changed after the given time, so the precondition fails with 412.
  HttpReply failed = Get("song.mp3", {{"If-Unmodified-Since", before}});
  EXPECT_EQ(failed.status, 412u);

  // If-None-Match "*" matches any existing file, so a GET gets 304.
  HttpReply none_match = Get("song.mp3", {{"If-None-Match", "*"}});
  EXPECT_EQ(none_match.status, 304u);

  // If-Range with the current date keeps the range (206); an older date means the client's copy is
  // stale, so the whole file is sent with 200.
  HttpReply range_current = Get("song.mp3", {{"Range", "bytes=0-1"}, {"If-Range", at}});
  EXPECT_EQ(range_current.status, 206u);
  EXPECT_EQ(range_current.body, "ab");

  HttpReply range_stale = Get("song.mp3", {{"Range", "bytes=0-1"}, {"If-Range", before}});
  EXPECT_EQ(range_stale.status, 200u);
  EXPECT_EQ(range_stale.body.size(), 1000u);
}

}  // namespace
