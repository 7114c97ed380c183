/*
 * Encodes a string as one URL path segment and parses a signed decimal id. PathEscape keeps the
 * bytes StaysInSegment accepts and writes every other byte as % and two hexadecimal digits.
 * ParseDecimalInt64 adds an optional plus sign on top of std::from_chars, which must consume the
 * whole text.
 */
#include "core/url.h"

#include <charconv>
#include <system_error>

namespace core {

namespace {

bool StaysInSegment(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string PathEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (StaysInSegment(c)) {
      out += ch;
    } else {
      out += '%';
      // High nibble, then low: a blank (0x20) becomes "%20" and "/" becomes "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::optional<int64_t> ParseDecimalInt64(std::string_view text) {
  // from_chars takes a minus sign but no plus sign; a plus sign before a minus is no number.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text, out-of-range values and trailing characters all give nullopt, e.g. "12a" or a lone
  // "+".
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace core
