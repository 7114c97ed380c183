/*
 * Parses Range headers and evaluates the conditional request headers against one representation's
 * modification time and entity tag. Each header check returns a three-state Cond: kNone when the
 * header is absent or unusable, otherwise whether its condition held. CheckPreconditions runs them
 * in precedence order: If-Match (or, without it, If-Unmodified-Since) can fail the request first,
 * then If-None-Match (or, without it, If-Modified-Since) can turn it into a 304. If-Range is
 * consulted last and only decides whether a present Range header is honoured. ParseRange stands
 * apart and only interprets byte specs against a size.
 */
#include "http/conditional.h"

#include <charconv>
#include <limits>
#include <optional>

#include <boost/beast/core/string.hpp>

#include "http/http_date.h"

namespace httpd {

namespace {

// Only spaces and tabs are stripped, the optional whitespace of HTTP field syntax.
std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A run of decimal digits; values too large for 64 bits read as the largest value.
std::optional<uint64_t> ParseDigits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // Every character is checked first, so "12a" is rejected as a whole instead of from_chars
  // stopping at the letter and reading 12.
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Too many digits saturate rather than fail: "99999999999999999999" reads as UINT64_MAX, which
  // ParseRange then clips to the representation size or treats as beyond it.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<uint64_t>::max();
  return v;
}

// Entity tags: "xyz" or W/"xyz". Returns the tag and the rest, or an empty tag when s does not
// start with one.
std::pair<std::string_view, std::string_view> ScanETag(std::string_view s) {
  s = TrimOws(s);
  size_t start = 0;
  if (s.substr(0, 2) == "W/") start = 2;
  // The size test comes before s[start], so the index is in bounds; at least the opening quote and
  // one more character must remain after any W/ prefix.
  if (s.size() - start < 2 || s[start] != '"') return {{}, {}};
  for (size_t i = start + 1; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // The returned tag keeps its W/ prefix and both quotes, so callers can still tell weak tags
    // from strong ones.
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    // Allowed tag bytes are 0x21, 0x23 to 0x7E and anything from 0x80; a blank or control byte
    // ends the scan with no tag.
    if (c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80) continue;
    return {{}, {}};
  }
  // A tag whose closing quote never comes counts as no tag.
  return {{}, {}};
}

bool StrongMatch(std::string_view a, std::string_view b) {
  // A weak tag begins with 'W', not '"', so it never matches strongly, and an empty etag never
  // matches anything.
  return a == b && !a.empty() && a[0] == '"';
}

bool WeakMatch(std::string_view a, std::string_view b) {
  // Weak comparison ignores the W/ prefix on either side, so W/"a" matches "a".
  if (a.substr(0, 2) == "W/") a.remove_prefix(2);
  if (b.substr(0, 2) == "W/") b.remove_prefix(2);
  return a == b;
}

enum class Cond { kNone, kTrue, kFalse };

// Walks a list of entity tags; "*" and matches as the callers say.
template <class OnTag>
Cond WalkTags(std::string_view list, Cond on_star, Cond at_end, OnTag on_tag) {
  // at_end is the answer when no listed tag matched; a match yields its opposite.
  for (;;) {
    list = TrimOws(list);
    if (list.empty()) break;
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    // "*" decides at once, even when earlier tags in the list did not match.
    if (list[0] == '*') return on_star;
    auto [tag, rest] = ScanETag(list);
    // A token that is neither a comma, "*" nor a tag stops the scan as if the list had ended.
    if (tag.empty()) break;
    if (on_tag(tag)) return at_end == Cond::kTrue ? Cond::kFalse : Cond::kTrue;
    list = rest;
  }
  return at_end;
}

Cond CheckIfMatch(const Request& r, std::string_view etag) {
  auto it = r.msg.find(http::field::if_match);
  if (it == r.msg.end()) return Cond::kNone;
  // If-Match holds for "*" or for any strongly matching tag, and fails otherwise.
  return WalkTags(it->value(), Cond::kTrue, Cond::kFalse,
                  [&](std::string_view tag) { return StrongMatch(tag, etag); });
}

Cond CheckIfNoneMatch(const Request& r, std::string_view etag) {
  auto it = r.msg.find(http::field::if_none_match);
  if (it == r.msg.end()) return Cond::kNone;
  // If-None-Match is false (the precondition fails) for "*" or any weakly matching tag.
  return WalkTags(it->value(), Cond::kFalse, Cond::kTrue,
                  [&](std::string_view tag) { return WeakMatch(tag, etag); });
}

Cond CheckIfUnmodifiedSince(const Request& r, int64_t mtime) {
  auto it = r.msg.find(http::field::if_unmodified_since);
  // With no known modification time the date header is ignored rather than failing the request.
  if (it == r.msg.end() || mtime <= 0) return Cond::kNone;
  std::optional<int64_t> t = ParseHttpDate(it->value());
  if (!t) return Cond::kNone;
  // Holds when the representation was not modified after the given date, e.g. mtime 1000 against a
  // date of 1000.
  return mtime <= *t ? Cond::kTrue : Cond::kFalse;
}

bool IsGetOrHead(const Request& r) {
  return r.msg.method() == http::verb::get || r.msg.method() == http::verb::head;
}

Cond CheckIfModifiedSince(const Request& r, int64_t mtime) {
  if (!IsGetOrHead(r)) return Cond::kNone;
  auto it = r.msg.find(http::field::if_modified_since);
  if (it == r.msg.end() || mtime <= 0) return Cond::kNone;
  std::optional<int64_t> t = ParseHttpDate(it->value());
  if (!t) return Cond::kNone;
  // False means not modified since the date, which the caller turns into a 304.
  return mtime <= *t ? Cond::kFalse : Cond::kTrue;
}

Cond CheckIfRange(const Request& r, int64_t mtime, std::string_view etag) {
  if (!IsGetOrHead(r)) return Cond::kNone;
  auto it = r.msg.find(http::field::if_range);
  if (it == r.msg.end()) return Cond::kNone;
  auto [tag, rest] = ScanETag(it->value());
  // A weak tag can never match strongly, so a weak If-Range always makes the Range be ignored.
  if (!tag.empty()) return StrongMatch(tag, etag) ? Cond::kTrue : Cond::kFalse;
  // Otherwise a date, which must be the exact modification time.
  if (mtime <= 0) return Cond::kFalse;
  std::optional<int64_t> t = ParseHttpDate(it->value());
  // Exact equality only: a date of 999 against mtime 1000 is false, as is an unparsable date.
  return t && *t == mtime ? Cond::kTrue : Cond::kFalse;
}

}  // namespace

// Every range ParseRange produces has a length of at least one, so the last position never
// underflows; {500, 100} with size 1000 gives "bytes 500-599/1000".
std::string ByteRange::ContentRange(uint64_t size) const {
  return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
         std::to_string(size);
}

RangeRequest ParseRange(std::string_view header, uint64_t size) {
  RangeRequest out;
  constexpr std::string_view kUnit = "bytes=";
  if (header.empty()) return out;
  if (header.size() < kUnit.size() || !boost::beast::iequals(header.substr(0, kUnit.size()), kUnit)) {
    return out;  // a unit we do not serve: the Range is ignored
  }
  bool no_overlap = false;
  std::string_view ranges = header.substr(kUnit.size());
  while (true) {
    size_t comma = ranges.find(',');
    // Empty elements such as the middle of "bytes=0-1,,5-" are skipped; with no comma left, substr
    // takes the rest.
    std::string_view range = TrimOws(ranges.substr(0, comma));
    if (!range.empty()) {
      size_t dash = range.find('-');
      // One bad spec rejects the whole header, even after good ones.
      if (dash == std::string_view::npos) return {RangeRequest::kMalformed, {}};
      std::string_view first = TrimOws(range.substr(0, dash));
      std::string_view last = TrimOws(range.substr(dash + 1));
      if (first.empty()) {
        std::optional<uint64_t> suffix = ParseDigits(last);
        if (!suffix) return {RangeRequest::kMalformed, {}};
        if (*suffix == 0 || size == 0) {
          no_overlap = true;  // the last zero bytes, or any bytes of nothing
        } else {
          // "-500" with size 1000 gives {500, 500}; with size 300 it is clipped to {0, 300}.
          uint64_t n = std::min(*suffix, size);
          out.ranges.push_back({size - n, n});
        }
      } else {
        std::optional<uint64_t> start = ParseDigits(first);
        if (!start) return {RangeRequest::kMalformed, {}};
        if (last.empty()) {
          if (*start >= size) {
            no_overlap = true;
          } else {
            out.ranges.push_back({*start, size - *start});
          }
        } else {
          std::optional<uint64_t> end = ParseDigits(last);
          // start > end is malformed even when start also lies beyond the end.
          if (!end || *start > *end) return {RangeRequest::kMalformed, {}};
          if (*start >= size) {
            no_overlap = true;
          } else {
            // "900-2000" with size 1000 is cut to {900, 100}.
            uint64_t stop = std::min(*end, size - 1);
            out.ranges.push_back({*start, stop - *start + 1});
          }
        }
      }
    }
    if (comma == std::string_view::npos) break;
    ranges.remove_prefix(comma + 1);
  }
  if (out.ranges.empty()) {
    // An empty list such as "bytes=" or "bytes=," is not an error: the whole representation is
    // sent.
    out.kind = no_overlap ? RangeRequest::kUnsatisfiable : RangeRequest::kWhole;
    return out;
  }
  uint64_t sum = 0;
  for (const ByteRange& r : out.ranges) sum += r.length;  // each length is at most size
  // "bytes=0-,0-" against 10 bytes asks for 20: more than the whole, so the whole is sent instead.
  if (sum > size) return {RangeRequest::kWhole, {}};
  out.kind = RangeRequest::kRanges;
  return out;
}

PreconditionResult CheckPreconditions(const Request& r, int64_t mtime, std::string_view etag) {
  PreconditionResult out;
  Cond c = CheckIfMatch(r, etag);
  // If-Unmodified-Since counts only when If-Match is absent.
  if (c == Cond::kNone) c = CheckIfUnmodifiedSince(r, mtime);
  if (c == Cond::kFalse) {
    out.kind = PreconditionResult::kFailed;
    return out;
  }
  switch (CheckIfNoneMatch(r, etag)) {
    case Cond::kFalse:
      // A matching If-None-Match means 304 for GET and HEAD, 412 for other methods.
      out.kind = IsGetOrHead(r) ? PreconditionResult::kNotModified : PreconditionResult::kFailed;
      return out;
    case Cond::kNone:
      // If-Modified-Since counts only without If-None-Match, and CheckIfModifiedSince already
      // limits it to GET and HEAD.
      if (CheckIfModifiedSince(r, mtime) == Cond::kFalse) {
        out.kind = PreconditionResult::kNotModified;
        return out;
      }
      break;
    case Cond::kTrue:
      break;
  }
  // An If-Range that is absent or unusable (kNone) still lets the Range apply.
  out.use_range = r.msg.find(http::field::range) != r.msg.end() &&
                  CheckIfRange(r, mtime, etag) != Cond::kFalse;
  return out;
}

}  // namespace httpd
