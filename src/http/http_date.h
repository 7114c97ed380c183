#pragma once

// HTTP dates (IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT") in both directions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace httpd {

// The IMF-fixdate form of the Unix time t, always in GMT.
std::string FormatHttpDate(int64_t unix_seconds);

// Parses any of the three date forms a recipient must accept: IMF-fixdate, the obsolete RFC 850
// form ("Sunday, 06-Nov-94 08:49:37 GMT") and the asctime form ("Sun Nov  6 08:49:37 1994").
// Returns the Unix time, or nullopt for anything else.
std::optional<int64_t> ParseHttpDate(std::string_view text);

}  // namespace httpd
