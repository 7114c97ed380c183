/*
 * Builds the server's short replies on any ResponseWriter. Error sets a plain-text type and writes
 * a single line, and NotFound calls it with 404. Redirect sets Location through HexEscapeNonAscii
 * and, for GET, writes a link whose href goes through HtmlEscape.
 */
#include "http/replies.h"

#include <string>

namespace httpd {

namespace {

std::string HexEscapeNonAscii(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // For example, "/café" in UTF-8 becomes "/caf%C3%A9"; printable ASCII, '%' included, is left
    // alone.
    if (c >= 0x80 || c < 0x20 || c == 0x7F) {  // also keeps control bytes out of the header
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

void Error(ResponseWriter& w, std::string_view text, unsigned code) {
  http::fields& h = w.Header();
  // A Content-Length set for some other intended body would not match this message, so it is
  // dropped before the commit.
  h.erase(http::field::content_length);
  h.set(http::field::content_type, "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  std::string body(text);
  body += '\n';
  (void)w.Write(body);  // a client that is gone cannot be told anything more
}

void NotFound(ResponseWriter& w) { Error(w, "404 page not found", 404); }

void Redirect(ResponseWriter& w, const Request& r, std::string_view location, unsigned code) {
  std::string target = HexEscapeNonAscii(location);
  http::fields& h = w.Header();
  h.set(http::field::location, target);
  bool get = r.msg.method() == http::verb::get;
  if (get || r.msg.method() == http::verb::head) {
    h.set(http::field::content_type, "text/html; charset=utf-8");
  }
  w.WriteHeader(code);
  // HEAD gets the Content-Type but no body; other methods get only the status and Location.
  if (get) {
    std::string body = "<a href=\"" + HtmlEscape(target) + "\">";
    body += http::obsolete_reason(static_cast<http::status>(code));
    body += "</a>.\n\n";
    (void)w.Write(body);
  }
}

}  // namespace httpd
