#pragma once

// Percent-encoding of URL paths and query components.

#include <optional>
#include <string>
#include <string_view>

namespace httpd {

// Decodes %XX escapes of a URL path ('+' stays a plus). nullopt when a '%' is not followed by
// two hexadecimal digits.
std::optional<std::string> UnescapePath(std::string_view s);

// Decodes a query component: '+' is a blank and %XX escapes are decoded. nullopt on a bad escape.
std::optional<std::string> UnescapeQuery(std::string_view s);

// Encodes a decoded path for use in a URL (a Location header): letters, digits, "-._~", the
// separator '/' and the sub-delimiters "$&+,;=:@" stay; every other byte becomes %XX.
std::string EscapePath(std::string_view path);

}  // namespace httpd
