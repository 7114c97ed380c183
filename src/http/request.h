#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http.hpp>

namespace httpd {

namespace http = boost::beast::http;

// One parsed request as a handler sees it. Built by the server on the connection's thread and
// owned by it for the duration of the handler call.
struct Request {
  http::request<http::string_body> msg;  // method, target, headers, whole body
  std::string path;       // the target's path, percent-decoded; routers may shorten it
  std::string raw_query;  // the target's query, without '?', still encoded
  std::string remote_addr;

  std::string_view method() const { return msg.method_string(); }
  const std::string& body() const { return msg.body(); }

  // The first value of the query parameter key ('+' is a blank, %XX decoded), or nullopt when the
  // parameter is not present at all. Pairs with a malformed escape are skipped.
  std::optional<std::string> QueryValue(std::string_view key) const;
};

}  // namespace httpd
