#pragma once

#include <string>
#include <string_view>

#include <boost/beast/http.hpp>

namespace api {

// A header field name in canonical form: the first letter and every letter after a hyphen
// upper-case, the rest lower-case. A name holding a byte that cannot appear in a field name is
// returned unchanged.
std::string CanonicalHeaderName(std::string_view name);

// The request's header fields as text: one "Name: value\r\n" line per value, names canonical and
// sorted in byte order, values of one name in the order received. Cookie, Authorization,
// Proxy-Authorization and Host are left out, so no credential is ever stored.
std::string HeaderText(const boost::beast::http::fields& headers);

}  // namespace api
