/*
 * Exercises the signed session cookie: encoding a Session under a key and a time, decoding it back
 * only while the key, the age and the bytes all match, taking the first cookie of a name from
 * request headers, and building the Set-Cookie line.
 */
#include <string>

#include <gtest/gtest.h>

#include "api/session_cookie.h"

namespace {

constexpr int64_t kNow = 1'800'000'000;

TEST(SessionCookieTest, RoundTripAndRefusals) {
  const std::string value = api::EncodeSessionCookie("key", api::Session{42}, kNow);
  EXPECT_LE(value.size(), 4096u);
  EXPECT_EQ(value.find_first_of(" \";,\\"), std::string::npos) << value;  // a valid cookie value
  EXPECT_EQ(api::DecodeSessionCookie("key", value, kNow).user_id, 42);
  // An age of exactly kSessionMaxAge is still accepted; one second more is refused below.
  EXPECT_EQ(api::DecodeSessionCookie("key", value, kNow + api::kSessionMaxAge).user_id, 42);

  struct Case {
    const char* name;
    std::string key;
    std::string value;
    int64_t now;
  };
  std::string tampered = value;
  tampered[tampered.find('.') + 1] = '7';  // 42 -> 72
  const Case refused[] = {
      {"foreign secret", "other key", value, kNow},
      {"older than 30 days", "key", value, kNow + api::kSessionMaxAge + 1},
      {"changed user id", "key", tampered, kNow},
      {"cut short", "key", value.substr(0, value.size() - 1), kNow},
      {"not a cookie of ours", "key", "garbage", kNow},
      {"empty", "key", "", kNow},
  };
  for (const Case& c : refused) {
    // A refusal yields a Session without a user_id rather than an error.
    EXPECT_FALSE(api::DecodeSessionCookie(c.key, c.value, c.now).user_id.has_value()) << c.name;
  }
  // A session without a user stays without one.
  const std::string empty = api::EncodeSessionCookie("key", api::Session{}, kNow);
  EXPECT_FALSE(api::DecodeSessionCookie("key", empty, kNow).user_id.has_value());
}

TEST(SessionCookieTest, FirstCookieOfTheName) {
  boost::beast::http::fields headers;
  headers.insert(boost::beast::http::field::cookie, "a=1; tonehall=first");
  headers.insert(boost::beast::http::field::cookie, "tonehall=second");
  // Cookie headers are searched in insertion order, so the value in the first header wins over the
  // later one.
  EXPECT_EQ(api::FirstCookie(headers, "tonehall"), "first");
  EXPECT_EQ(api::FirstCookie(headers, "a"), "1");
  EXPECT_FALSE(api::FirstCookie(headers, "b").has_value());
  boost::beast::http::fields quoted;
  quoted.insert(boost::beast::http::field::cookie, "tonehall=\"v\"");
  // Surrounding double quotes are stripped from the value.
  EXPECT_EQ(api::FirstCookie(quoted, "tonehall"), "v");
}

TEST(SessionCookieTest, SetCookieAttributes) {
  // With now at 0, Expires lies kSessionMaxAge after now, and Max-Age is 2592000 seconds, 30 times
  // 86400.
  EXPECT_EQ(api::SessionSetCookie("v", 0),
            "tonehall=v; Path=/; Expires=Sat, 31 Jan 1970 00:00:00 GMT; Max-Age=2592000; "
            "HttpOnly; SameSite=Strict");
}

}  // namespace
