/*
 * Checks that CanonicalHeaderName uppercases the first letter and each letter after a hyphen and
 * lowers the rest, and that HeaderText renders sorted "Name: value" lines without Host, Cookie or
 * Proxy-Authorization.
 */
#include "api/header_text.h"

#include <gtest/gtest.h>

namespace {

TEST(HeaderTextTest, CanonicalNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"content-type", "Content-Type"}, {"USER-AGENT", "User-Agent"},
      {"x-forwarded-for", "X-Forwarded-For"}, {"dnt", "Dnt"},
      {"bad name", "bad name"},  // not a token: unchanged
  };
  for (auto [in, want] : cases) EXPECT_EQ(api::CanonicalHeaderName(in), want) << in;
}

TEST(HeaderTextTest, SortedLinesWithoutCredentials) {
  boost::beast::http::fields h;
  h.insert("User-Agent", "ua");
  h.insert("host", "example");
  h.insert("cookie", "tonehall=secret");
  h.insert("Proxy-Authorization", "x");
  h.insert("b-two", "1");
  // Both spellings canonicalize to B-Two and keep their insertion order, so value 1 comes before
  // 2.
  h.insert("B-Two", "2");
  h.insert("accept", "*/*");
  EXPECT_EQ(api::HeaderText(h), "Accept: */*\r\nB-Two: 1\r\nB-Two: 2\r\nUser-Agent: ua\r\n");
  EXPECT_EQ(api::HeaderText(boost::beast::http::fields{}), "");
}

}  // namespace
