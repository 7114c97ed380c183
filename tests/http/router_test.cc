/*
 * Checks path cleaning and ServeMux dispatch: how CleanPath rewrites slashes and dot elements, how
 * patterns ending in '/' cover a subtree while others match only themselves, the 301 redirects for
 * unclean paths and bare subtree names, and the plain-text 404 and the 400 for '*'. Each case
 * builds a request with MakeRequest and serves it into a Recorder, which holds the status, headers
 * and body. Handlers made by Named log the hit and write their own name, so the body shows which
 * entry answered.
 */
#include "http/router.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/test_server.h"

namespace {

using httpd::http::verb;
using httpd_test::MakeRequest;
using httpd_test::Recorder;

// A trailing slash survives only where the input ends in '/', so "/a/b/.." cleans to "/a" but
// "/a/b/../" cleans to "/a/"; empty input becomes the root.
TEST(CleanPathTest, Cases) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"//api//v1/", "/api/v1/"},  // doubled slashes, trailing slash kept
      {"/a/./b/../c", "/a/c"},     // . and .. elements
      {"/../..", "/"},             // never above the root
      {"/../../etc/passwd", "/etc/passwd"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"a/b", "/a/b"},  // rooted
      {"/abc/def/../../..", "/"},
      {"/a/..b/c", "/a/..b/c"},  // ..b is a name, not a step up
      {"/.hidden", "/.hidden"},
      {"/a//b//", "/a/b/"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(httpd::CleanPath(in), want) << "input: " << in;
}

// Records which handler served a request and with what path.
struct Hit {
  std::string name;
  std::string path;
};

// The lambda holds a reference to hits, so the vector must outlive the mux and every handler copy;
// name is captured by value.
httpd::Handler Named(std::vector<Hit>& hits, std::string name) {
  return [&hits, name](httpd::ResponseWriter& w, httpd::Request& r) {
    hits.push_back({name, r.path});
    (void)w.Write(name);
  };
}

TEST(ServeMuxTest, LongestPatternWinsAndExactPatternsMatchOnlyThemselves) {
  std::vector<Hit> hits;
  httpd::ServeMux mux;
  mux.Handle("/", Named(hits, "root"));
  mux.Handle("/api/v1/", Named(hits, "api"));
  mux.Handle("/api/v1/special", Named(hits, "special"));
  mux.Handle("/exact", Named(hits, "exact"));

  // Example: "/api/v1/special/more" falls under "/" and "/api/v1/"; "/api/v1/special" has no
  // trailing slash and covers nothing below it, so "/api/v1/" is the longest match.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "root"},
      {"/index.html", "root"},
      {"/api/v1/", "api"},
      {"/api/v1/hello", "api"},
      {"/api/v1/special", "special"},
      {"/api/v1/special/more", "api"},
      {"/exact", "exact"},
      {"/exact/sub", "root"},  // an exact pattern has no subtree
      {"/api/v2/x", "root"},
  };
  for (auto [target, want] : cases) {
    Recorder w;
    auto r = MakeRequest(verb::get, target);
    mux.Serve(w, r);
    EXPECT_EQ(w.status, 200u) << target;
    EXPECT_EQ(w.body, want) << target;
  }
}

TEST(ServeMuxTest, RedirectsUncleanPathsAndBareSubtrees) {
  std::vector<Hit> hits;
  httpd::ServeMux mux;
  mux.Handle("/api/v1/", Named(hits, "api"));
  mux.Handle("/files/", Named(hits, "files"));
  mux.Handle("/files", Named(hits, "files-exact"));

  // No handler runs in any case; the query is kept verbatim and the cleaned path is escaped again,
  // so "a%20b/../c%3Fd" becomes "c?d" once decoded and goes out as "c%3Fd".
  const std::pair<const char*, const char*> cases[] = {
      {"/api/v1", "/api/v1/"},
      {"/api/v1?x=1", "/api/v1/?x=1"},  // query kept
      {"//api//v1/hello", "/api/v1/hello"},
      {"/api/v1/x/../hello?a=1&b=2", "/api/v1/hello?a=1&b=2"},
      {"/api/v1/./hello", "/api/v1/hello"},
      {"//api/v1", "/api/v1/"},  // cleaned and sent to the subtree in one step
      {"/api/v1/a%20b/../c%3Fd", "/api/v1/c%3Fd"},  // the Location is encoded again
  };
  for (auto [target, location] : cases) {
    Recorder w;
    auto r = MakeRequest(verb::get, target);
    mux.Serve(w, r);
    EXPECT_EQ(w.status, 301u) << target;
    EXPECT_EQ(w.Get(httpd::http::field::location), location) << target;
    EXPECT_NE(w.body.find("Moved Permanently"), std::string::npos) << target;
  }
  EXPECT_TRUE(hits.empty());

  // A path with an entry of its own is not redirected to the subtree.
  Recorder w;
  // With both "/files" and "/files/" registered, the exact entry wins over the slash-adding
  // redirect.
  auto r = MakeRequest(verb::get, "/files");
  mux.Serve(w, r);
  EXPECT_EQ(w.body, "files-exact");
}

TEST(ServeMuxTest, NoMatchIsNotFoundAndStarIsBadRequest) {
  httpd::ServeMux mux;
  std::vector<Hit> hits;
  mux.Handle("/api/v1/", Named(hits, "api"));
  Recorder w;
  auto r = MakeRequest(verb::get, "/other");
  mux.Serve(w, r);
  EXPECT_EQ(w.status, 404u);
  EXPECT_EQ(w.body, "404 page not found\n");
  EXPECT_EQ(w.Get(httpd::http::field::content_type), "text/plain; charset=utf-8");
  EXPECT_EQ(w.Get("X-Content-Type-Options"), "nosniff");

  // '*' passes target parsing, but no pattern serves it, so the mux answers 400 and calls no
  // handler.
  Recorder star;
  auto rs = MakeRequest(verb::options, "*");
  mux.Serve(star, rs);
  EXPECT_EQ(star.status, 400u);
  EXPECT_TRUE(hits.empty());
}

TEST(ServeMuxTest, WorksAsAHandler) {
  std::vector<Hit> hits;
  httpd::ServeMux mux;
  mux.Handle("/a/", Named(hits, "a"));
  httpd::Handler h = mux;  // a copy of the routing table
  Recorder w;
  auto r = MakeRequest(verb::get, "/a/b");
  h(w, r);
  EXPECT_EQ(w.body, "a");
}

}  // namespace
