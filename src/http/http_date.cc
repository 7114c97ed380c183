/*
 * Formats and parses HTTP dates. Parsing tries the IMF-fixdate, RFC 850 and asctime layouts in
 * turn, each with a fresh Scanner that runs every step without checking them one by one. Done then
 * accepts a layout only if every step matched and the whole text was used. ToUnix validates the
 * fields and converts them with timegm, so every form ends as seconds since the epoch in UTC.
 */
#include "http/http_date.h"

#include <time.h>

#include <array>
#include <cstdio>

namespace httpd {

namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                   "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the date text; every step fails softly so the caller checks once at the end.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool Literal(std::string_view lit) {
    // Assigning false to ok_ latches the failure: later steps still run, but Done will reject.
    if (s_.substr(pos_, lit.size()) != lit) return ok_ = false;
    pos_ += lit.size();
    return true;
  }
  // Exactly n digits (n > 0); a leading blank stands for a zero when allow_blank is set.
  int Digits(size_t n, bool allow_blank = false) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      // Reading past the end gives '\0', which fails the digit check.
      char c = pos_ < s_.size() ? s_[pos_] : '\0';
      // For " 6" with n = 2, the blank counts as the first digit and 6 is returned.
      if (allow_blank && i == 0 && c == ' ') {
        ++pos_;
        continue;
      }
      if (c < '0' || c > '9') {
        ok_ = false;
        return 0;
      }
      v = v * 10 + (c - '0');
      ++pos_;
    }
    return v;
  }
  // One of the names; returns its index.
  template <size_t N>
  int Name(const std::array<std::string_view, N>& names) {
    for (size_t i = 0; i < N; ++i) {
      // The first name that matches wins; the index is a month from 0 to 11 or a weekday.
      if (s_.substr(pos_, names[i].size()) == names[i]) {
        pos_ += names[i].size();
        return static_cast<int>(i);
      }
    }
    ok_ = false;
    return 0;
  }
  bool Done() const { return ok_ && pos_ == s_.size(); }

 private:
  std::string_view s_;
  size_t pos_ = 0;
  bool ok_ = true;
};

std::optional<int64_t> ToUnix(int year, int month, int day, int hour, int min, int sec) {
  // month is the 0-based index from Name. No field can be negative, since Digits reads only
  // digits, and sec may be 60.
  if (month < 0 || month > 11 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) {
    return std::nullopt;
  }
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC and normalises out-of-range values in tm, which the day check
  // on the next line relies on.
  time_t t = timegm(&tm);
  if (tm.tm_mday != day) return std::nullopt;  // e.g. 31 Feb was normalised into March
  return static_cast<int64_t>(t);
}

}  // namespace

std::string FormatHttpDate(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[40];
  // For 784111777 this gives "Sun, 06 Nov 1994 08:49:37 GMT"; tm_wday and tm_mon index the name
  // tables.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday].data(),
                tm.tm_mday, kMonths[tm.tm_mon].data(), tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::optional<int64_t> ParseHttpDate(std::string_view text) {
  {  // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
    Scanner s(text);
    // The weekday is matched but never compared with the date.
    s.Name(kDays);
    s.Literal(", ");
    int day = s.Digits(2);
    s.Literal(" ");
    int month = s.Name(kMonths);
    s.Literal(" ");
    int year = s.Digits(4);
    s.Literal(" ");
    int hour = s.Digits(2);
    s.Literal(":");
    int min = s.Digits(2);
    s.Literal(":");
    int sec = s.Digits(2);
    s.Literal(" GMT");
    if (s.Done()) return ToUnix(year, month, day, hour, min, sec);
  }
  {  // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
    Scanner s(text);
    s.Name(kLongDays);
    s.Literal(", ");
    int day = s.Digits(2);
    s.Literal("-");
    int month = s.Name(kMonths);
    s.Literal("-");
    int year = s.Digits(2);
    s.Literal(" ");
    int hour = s.Digits(2);
    s.Literal(":");
    int min = s.Digits(2);
    s.Literal(":");
    int sec = s.Digits(2);
    s.Literal(" GMT");
    // Two-digit years: 69 to 99 are 1969 to 1999, the rest 2000 to 2068.
    if (s.Done()) return ToUnix(year + (year >= 69 ? 1900 : 2000), month, day, hour, min, sec);
  }
  {  // asctime: Sun Nov  6 08:49:37 1994
    Scanner s(text);
    s.Name(kDays);
    s.Literal(" ");
    int month = s.Name(kMonths);
    s.Literal(" ");
    int day = s.Digits(2, /*allow_blank=*/true);
    s.Literal(" ");
    int hour = s.Digits(2);
    s.Literal(":");
    int min = s.Digits(2);
    s.Literal(":");
    int sec = s.Digits(2);
    s.Literal(" ");
    // Four digits of year, after which nothing may follow.
    int year = s.Digits(4);
    if (s.Done()) return ToUnix(year, month, day, hour, min, sec);
  }
  return std::nullopt;
}

}  // namespace httpd
