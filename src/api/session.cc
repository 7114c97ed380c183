// The session cookie "tonehall".
//
// Value: "<time>.<user id>.<mac>", where time is the Unix second of the save, the user id is a
// decimal integer (empty when the session holds none) and mac is the unpadded base64url form of
// HMAC-SHA256 under the configured secret over "tonehall|<time>|<user id>". The value is readable
// by the client but cannot be changed without the secret. A cookie older than 30 days, or one
// whose MAC does not verify (compared in constant time), is treated as no session.

#include <charconv>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "api/api.h"
#include "api/session_cookie.h"

namespace api {

namespace http = boost::beast::http;

namespace {

// This is both the cookie name and the first field of the signed message, so a MAC made here does
// not verify for another message signed with the same key.
constexpr std::string_view kSessionName = "tonehall";

// Unpadded base64url: each 3 bytes become 4 characters, and a tail of 1 or 2 bytes becomes 2 or 3.
// A 32-byte SHA-256 digest gives 40 plus 3 characters, 43 in all, matching the reserve (32*4+2)/3
// = 43.
std::string Base64Url(const unsigned char* data, size_t n) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((n * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (n - i == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (n - i == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string Mac(std::string_view key, std::string_view time, std::string_view user) {
  std::string message;
  message.reserve(kSessionName.size() + time.size() + user.size() + 2);
  // The '|' separators keep time and user apart: time 100 with user 42 signs "tonehall|100|42",
  // which differs from time 1004 with user 2.
  message.append(kSessionName).append("|").append(time).append("|").append(user);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &len);
  return Base64Url(digest, len);
}

// Accepts only a whole decimal string that fits int64_t, so "42x", "" and an overflowing value
// fail. from_chars takes a leading '-' but no '+' or spaces.
bool ParseInt64(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string EncodeSessionCookie(std::string_view key, const Session& session, int64_t now) {
  const std::string time = std::to_string(now);
  // A session without a user gives an empty middle field, as in "100..<mac>".
  const std::string user = session.user_id ? std::to_string(*session.user_id) : "";
  return time + "." + user + "." + Mac(key, time, user);
}

Session DecodeSessionCookie(std::string_view key, std::string_view value, int64_t now) {
  const size_t a = value.find('.');
  // The value is split on its first two dots; the MAC alphabet has no dot, so everything after the
  // second dot belongs to the MAC.
  const size_t b = a == std::string_view::npos ? a : value.find('.', a + 1);
  if (b == std::string_view::npos) return {};
  const std::string_view time = value.substr(0, a);
  const std::string_view user = value.substr(a + 1, b - a - 1);
  const std::string_view mac = value.substr(b + 1);
  // The MAC is checked before either number is parsed, so unsigned text is never read as a time or
  // an id.
  const std::string want = Mac(key, time, user);
  // The size test comes first because CRYPTO_memcmp compares a fixed length and needs both buffers
  // to be that long.
  if (mac.size() != want.size() || CRYPTO_memcmp(mac.data(), want.data(), want.size()) != 0) {
    return {};
  }
  int64_t made = 0;
  // A cookie exactly kSessionMaxAge old still passes: a cookie made at 100 is rejected only once
  // now exceeds 100 + 2592000.
  if (!ParseInt64(time, made) || made < now - kSessionMaxAge) return {};
  Session session;
  int64_t id = 0;
  // An empty user field yields a verified session with no user_id, which GetUserID treats as not
  // logged in.
  if (!user.empty()) {
    if (!ParseInt64(user, id)) return {};
    session.user_id = id;
  }
  return session;
}

// Scans the Cookie fields starting from the first one, splitting each on ';' and trimming spaces
// and tabs. The name must match exactly, and one pair of surrounding quotes is stripped, so
// "tonehall=" gives an empty string rather than nullopt.
std::optional<std::string> FirstCookie(const http::fields& headers, std::string_view name) {
  for (auto it = headers.find(http::field::cookie); it != headers.end() &&
                                                     it->name() == http::field::cookie;
       ++it) {
    std::string_view line = it->value();
    while (!line.empty()) {
      size_t end = line.find(';');
      std::string_view part = line.substr(0, end);
      line = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
      while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos || part.substr(0, eq) != name) continue;
      std::string_view v = part.substr(eq + 1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return std::nullopt;
}

std::string SessionSetCookie(std::string_view value, int64_t now) {
  char expires[64];
  // Expires and Max-Age name the same moment, 30 days after now, with Expires formatted in UTC.
  time_t t = static_cast<time_t>(now + kSessionMaxAge);
  struct tm tm_utc {};
  gmtime_r(&t, &tm_utc);
  strftime(expires, sizeof expires, "%a, %d %b %Y %H:%M:%S GMT", &tm_utc);
  std::string out(kSessionName);
  out.append("=").append(value).append("; Path=/; Expires=").append(expires);
  out.append("; Max-Age=").append(std::to_string(kSessionMaxAge));
  out.append("; HttpOnly; SameSite=Strict");
  return out;
}

Session& API::LoadSession(Exchange& ex) {
  // The cookie is decoded once per exchange; later calls return the cached session, and the
  // reference lives as long as ex.
  if (!ex.session) {
    std::optional<std::string> value = FirstCookie(ex.r.msg, kSessionName);
    ex.session = value ? DecodeSessionCookie(cookie_key_, *value, ::time(nullptr)) : Session{};
  }
  return *ex.session;
}

core::Outcome API::SaveSession(Exchange& ex, const Session& session) {
  const int64_t now = ::time(nullptr);
  // Updating ex.session lets GetUserID, later in the same exchange, see the new user without
  // reparsing the cookie.
  ex.session = session;
  // Each save stamps a fresh time, restarting the 30-day window.
  ex.w.Header().insert(http::field::set_cookie,
                       SessionSetCookie(EncodeSessionCookie(cookie_key_, session, now), now));
  return {};
}

// Reads only the session cookie, with no database lookup, so the id is returned whatever the
// account's current state.
core::Result<int64_t> API::GetUserID(Exchange& ex) {
  const Session& session = LoadSession(ex);
  if (!session.user_id) return ErrNotLoggedIn();
  return *session.user_id;
}

int64_t API::GetUserLevel(Exchange& ex) {
  const Session& session = LoadSession(ex);
  if (!session.user_id) return 0;
  // A failed lookup also yields 0 rather than an error.
  core::Result<db::User> user = db_->GetUserById(*session.user_id);
  // A deactivated account loses its rights at once, not only at its next login.
  if (!user.ok() || !user->active) return 0;
  return user->role;
}

}  // namespace api
