/*
 * Percent-decoding and percent-encoding over one hexadecimal alphabet. UnescapePath and
 * UnescapeQuery both call Unescape and differ only in whether '+' becomes a blank. EscapePath
 * keeps the bytes that KeptInPath accepts and writes every other byte as '%' plus two uppercase
 * hex digits.
 */
#include "http/escape.h"

namespace httpd {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass: for "a%2fb+c" the path form gives "a/b+c" and the query form gives "a/b c".
// A '%' among the last two bytes, as in "ab%2", fails the whole string.
std::optional<std::string> Unescape(std::string_view s, bool plus_is_blank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool KeptInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '/':
    case '$': case '&': case '+': case ',': case ';': case '=': case ':': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> UnescapePath(std::string_view s) { return Unescape(s, false); }

std::optional<std::string> UnescapeQuery(std::string_view s) { return Unescape(s, true); }

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    // Unsigned, so bytes above 0x7F index kHex correctly: 0xC3 becomes "%C3" and a blank becomes
    // "%20".
    auto c = static_cast<unsigned char>(ch);
    if (KeptInPath(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace httpd
