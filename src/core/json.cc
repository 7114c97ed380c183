/*
 * Holds the non-template parts of the JSON layer: string escaping for the writer, first-value
 * parsing for the reader, ASCII case folding for key matching, and the type-mismatch error texts.
 * AppendJsonString walks the text byte by byte, handing each byte at or above 0x80 to
 * Utf8SequenceLength to decide whether a whole valid sequence is copied or one byte is replaced.
 * ParseFirstJsonValue produces the tree that the FromJson templates decode, and JsonTypeError
 * builds their messages from JsonKindName.
 */
#include "core/json.h"

#include <charconv>
#include <cstdio>

namespace core {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte there starts none.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const size_t left = s.size() - i;
  const auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they can only begin overlong two-byte forms, so "C0 80"
  // yields 0.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t n = Utf8SequenceLength(s, i);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
        continue;
      }
      // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) end lines in some script parsers.
      if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
        out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.data() + i, n);
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': case '>': case '&':
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

Result<boost::json::value> ParseFirstJsonValue(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && IsJsonBlank(text[start])) ++start;
  if (start == text.size()) return Outcome(Code::kBadInput, "EOF");

  boost::json::parse_options opts;
  opts.max_depth = 10000;
  opts.allow_invalid_utf8 = true;
  boost::json::stream_parser parser({}, opts);
  boost::system::error_code ec;
  // write_some stops once one complete value is parsed, so text after it is never examined; on
  // error, used is the offset reported.
  const size_t used = parser.write_some(text.data(), text.size(), ec);
  if (ec) {
    return Outcome(Code::kBadInput,
                   "invalid JSON at offset " + std::to_string(used) + ": " + ec.message());
  }
  // A top-level number such as "12" is not done after write_some, because more digits could
  // follow; finish ends it.
  if (!parser.done()) {
    parser.finish(ec);
    if (ec || !parser.done()) return Outcome(Code::kBadInput, "unexpected EOF");
  }
  return parser.release();
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII letters are folded; bytes above 0x7F must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace detail {

std::string JsonKindName(const boost::json::value& jv) {
  switch (jv.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64: return "number " + boost::json::serialize(jv);
    case boost::json::kind::double_: {
      char buf[64];
      // Doubles use to_chars' shortest form, e.g. 1.5 gives "number 1.5".
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, jv.get_double());
      return ec == std::errc() ? "number " + std::string(buf, end) : "number";
    }
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "value";
}

Outcome JsonTypeError(const boost::json::value& jv, const std::string& where,
                      std::string_view want) {
  std::string text = "cannot read " + JsonKindName(jv) + " into ";
  // For example, a string value at where "api.addr" read into an integer gives: cannot read string
  // into field "api.addr" of type integer.
  if (where.empty()) {
    text += "a value of type " + std::string(want);
  } else {
    text += "field \"" + where + "\" of type " + std::string(want);
  }
  return Outcome(Code::kBadInput, text);
}

}  // namespace detail

}  // namespace core
