#include "http/request.h"

#include "http/escape.h"

namespace httpd {

std::optional<std::string> Request::QueryValue(std::string_view key) const {
  std::string_view rest = raw_query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // A ';' is no separator here: such a pair is refused, so a parameter cannot hide in it.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::string_view raw_key = pair.substr(0, eq);
    std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    std::optional<std::string> k = UnescapeQuery(raw_key);
    if (!k || *k != key) continue;
    std::optional<std::string> v = UnescapeQuery(raw_value);
    if (!v) continue;  // a malformed pair is skipped, a later one may still give the value
    return v;
  }
  return std::nullopt;
}

}  // namespace httpd
