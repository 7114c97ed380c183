#pragma once

// The encoding of the session cookie, apart from the API object so it can be tested alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http.hpp>

#include "api/api.h"

namespace api {

inline constexpr int64_t kSessionMaxAge = 30 * 24 * 3600;  // seconds

// The signed cookie value for session, made at now.
std::string EncodeSessionCookie(std::string_view key, const Session& session, int64_t now);
// The session a cookie value carries, or an empty one when it does not verify under key or was
// made more than 30 days before now.
Session DecodeSessionCookie(std::string_view key, std::string_view value, int64_t now);
// The value of the first cookie called name in the request's Cookie headers.
std::optional<std::string> FirstCookie(const boost::beast::http::fields& headers,
                                       std::string_view name);
// The Set-Cookie header value for the session cookie: Path=/, Expires and Max-Age of 30 days,
// HttpOnly and SameSite=Strict.
std::string SessionSetCookie(std::string_view value, int64_t now);

}  // namespace api
