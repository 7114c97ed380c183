#include "http/request.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "http/connection.h"
#include "http/escape.h"

namespace {

TEST(QueryValueTest, Cases) {
  struct Case {
    const char* query;
    const char* key;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"id=42", "id", "42"},
      {"id=42&config=opus96", "config", "opus96"},
      {"id=1&id=2", "id", "1"},             // the first value wins
      {"a=x+y%20z", "a", "x y z"},          // '+' and %20 are blanks
      {"a%62c=1", "abc", "1"},              // keys are decoded too
      {"id", "id", ""},                     // present without a value
      {"id=", "id", ""},
      {"x=1", "id", std::nullopt},          // absent
      {"", "id", std::nullopt},
      {"id=%zz&id=7", "id", "7"},           // a bad escape skips only its pair
      {"id=%4", "id", std::nullopt},        // truncated escape
      {"id=1;x=2", "id", std::nullopt},     // ';' is no separator: the pair is refused
      {"x=2&&id=3", "id", "3"},             // empty pairs are skipped
      {"id=a=b", "id", "a=b"},              // value split at the first '=' only
      {"id=%E2%82%AC", "id", "\xE2\x82\xAC"},
      {"ID=5", "id", std::nullopt},         // keys are case-sensitive
  };
  for (const Case& c : cases) {
    httpd::Request r;
    r.raw_query = c.query;
    EXPECT_EQ(r.QueryValue(c.key), c.want) << "query: " << c.query << " key: " << c.key;
  }
}

TEST(ParseTargetTest, SplitsAndDecodes) {
  struct Case {
    const char* target;
    bool ok;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"/api/v1/hello", true, "/api/v1/hello", ""},
      {"/a%20b?x=%20", true, "/a b", "x=%20"},  // the query stays encoded
      {"/a+b", true, "/a+b", ""},               // '+' is a plus in a path
      {"/%2e%2e/etc", true, "/../etc", ""},     // decoded; cleaning is the router's job
      {"/a%2Fb", true, "/a/b", ""},
      {"http://example.com/x/y?q=1", true, "/x/y", "q=1"},
      {"http://example.com", true, "", ""},
      {"*", true, "*", ""},
      {"/bad%zzescape", false, "", ""},
      {"/bad%2", false, "", ""},
      {"relative/path", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string path;
    std::string query;
    core::Outcome o = httpd::ParseTarget(c.target, path, query);
    EXPECT_EQ(o.ok(), c.ok) << c.target << ": " << o.text();
    if (o.ok()) {
      EXPECT_EQ(path, c.path) << c.target;
      EXPECT_EQ(query, c.query) << c.target;
    }
  }
}

TEST(EscapePathTest, KeepsPathCharactersAndEncodesTheRest) {
  EXPECT_EQ(httpd::EscapePath("/a b/c?d#e%f"), "/a%20b/c%3Fd%23e%25f");
  EXPECT_EQ(httpd::EscapePath("/x-._~$&+,;=:@"), "/x-._~$&+,;=:@");
  EXPECT_EQ(httpd::EscapePath("/\xC3\xA9"), "/%C3%A9");
  EXPECT_EQ(httpd::UnescapePath(httpd::EscapePath("/a b/\xC3\xA9?")), "/a b/\xC3\xA9?");
}

}  // namespace
