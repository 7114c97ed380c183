#pragma once

// The plain replies of the HTTP layer: short text errors and redirects.

#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"

namespace httpd {

// Replies status code with the plain-text body text + "\n": Content-Type
// "text/plain; charset=utf-8", X-Content-Type-Options nosniff, and no Content-Length a caller
// may have set for another body.
void Error(ResponseWriter& w, std::string_view text, unsigned code);

// The not-found reply: status 404, body "404 page not found\n".
void NotFound(ResponseWriter& w);

// Redirects to location (sent as given, bytes above 0x7F percent-encoded) with code. GET and HEAD
// get a text/html Content-Type; GET also a short body with a link.
void Redirect(ResponseWriter& w, const Request& r, std::string_view location, unsigned code);

}  // namespace httpd
