/*
 * Checks the request-condition helpers against tables of cases. ParseRange turns a Range header
 * and a file size into a RangeRequest kind plus ranges, and ByteRange::ContentRange formats one
 * range for a reply. FormatHttpDate and ParseHttpDate convert between Unix seconds and header
 * dates. CheckPreconditions takes a request built by MakeRequest with headers set on it, a
 * modification time and an ETag, and returns a result kind and whether the Range header may be
 * used.
 */
#include "http/conditional.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_date.h"
#include "http/test_server.h"

namespace {

using httpd::ByteRange;
using httpd::PreconditionResult;
using httpd::RangeRequest;
using httpd::http::field;
using httpd::http::verb;
using httpd_test::MakeRequest;

TEST(ParseRangeTest, Cases) {
  struct Case {
    const char* header;
    uint64_t size;
    // kWhole means send the full body: no header, an empty spec, an unknown unit, or ranges that
    // together exceed the file; kUnsatisfiable means no range selects a byte of the file,
    // including any range on a zero-size file; kMalformed means a spec that cannot be parsed.
    RangeRequest::Kind kind;
    // Each range is a start and a length, not an end: bytes=10-19 gives {10, 10} because the last
    // byte is inclusive, 19 - 10 + 1 = 10.
    std::vector<ByteRange> ranges;
  };
  // A suffix counts back from the end, so bytes=-10 on 100 bytes starts at 100 - 10 = 90; a last
  // byte past the end, even one too big for 64 bits, is cut to byte 99; bytes=0-60,10-70 asks for
  // 61 + 61 = 122 bytes, more than 100, so the whole file is sent instead.
  const Case cases[] = {
      {"", 100, RangeRequest::kWhole, {}},
      {"bytes=0-99", 100, RangeRequest::kRanges, {{0, 100}}},
      {"bytes=0-0", 100, RangeRequest::kRanges, {{0, 1}}},
      {"bytes=10-19", 100, RangeRequest::kRanges, {{10, 10}}},
      {"bytes=90-", 100, RangeRequest::kRanges, {{90, 10}}},    // open-ended
      {"bytes=-10", 100, RangeRequest::kRanges, {{90, 10}}},    // suffix
      {"bytes=-500", 100, RangeRequest::kRanges, {{0, 100}}},   // suffix longer than the file
      {"bytes=50-500", 100, RangeRequest::kRanges, {{50, 50}}}, // last cut to the end
      {"bytes=0-99999999999999999999999", 100, RangeRequest::kRanges, {{0, 100}}},
      {"Bytes=1-2", 100, RangeRequest::kRanges, {{1, 2}}},      // unit in any case
      {"bytes= 0-1 , 5-6", 100, RangeRequest::kRanges, {{0, 2}, {5, 2}}},  // several
      {"bytes=0-9,20-29,-5", 100, RangeRequest::kRanges, {{0, 10}, {20, 10}, {95, 5}}},
      {"bytes=0-9,5-14", 100, RangeRequest::kRanges, {{0, 10}, {5, 10}}},  // overlapping
      {"bytes=0-60,10-70", 100, RangeRequest::kWhole, {}},  // more than the file in total
      {"bytes=100-", 100, RangeRequest::kUnsatisfiable, {}},
      {"bytes=200-300", 100, RangeRequest::kUnsatisfiable, {}},
      {"bytes=-0", 100, RangeRequest::kUnsatisfiable, {}},  // the last zero bytes
      {"bytes=0-1", 0, RangeRequest::kUnsatisfiable, {}},
      {"bytes=-5", 0, RangeRequest::kUnsatisfiable, {}},
      {"bytes=200-300,5-6", 100, RangeRequest::kRanges, {{5, 2}}},  // the others still count
      {"bytes=", 100, RangeRequest::kWhole, {}},
      {"items=0-5", 100, RangeRequest::kWhole, {}},  // a unit we do not know is ignored
      {"bytes=5", 100, RangeRequest::kMalformed, {}},
      {"bytes=a-b", 100, RangeRequest::kMalformed, {}},
      {"bytes=9-5", 100, RangeRequest::kMalformed, {}},
      {"bytes=--5", 100, RangeRequest::kMalformed, {}},
      {"bytes=+1-2", 100, RangeRequest::kMalformed, {}},
      {"bytes=-", 100, RangeRequest::kMalformed, {}},
      {"bytes=0-1,x", 100, RangeRequest::kMalformed, {}},
  };
  // Ranges are compared for every case, so kinds other than kRanges must come with an empty list.
  for (const Case& c : cases) {
    RangeRequest got = httpd::ParseRange(c.header, c.size);
    EXPECT_EQ(got.kind, c.kind) << c.header << " size " << c.size;
    EXPECT_EQ(got.ranges, c.ranges) << c.header << " size " << c.size;
  }
}

// The length turns back into an inclusive last byte: {999, 1} ends at 999 + 1 - 1 = 999.
TEST(ParseRangeTest, ContentRange) {
  EXPECT_EQ((ByteRange{0, 100}).ContentRange(1000), "bytes 0-99/1000");
  EXPECT_EQ((ByteRange{999, 1}).ContentRange(1000), "bytes 999-999/1000");
}

// The three parsed forms, the IMF date, the dashed form with a full weekday and two-digit year,
// and the asctime form with a space-padded day, all give the same seconds.
TEST(HttpDateTest, FormatsAndParsesAllThreeForms) {
  EXPECT_EQ(httpd::FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpd::FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // Rejected: any zone but GMT, a day without its leading zero in the first form, a day the month
  // does not have, free text and the empty string.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Thu, 01 Jan 2026 00:00:00 GMT", 1767225600},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (auto [text, want] : cases) EXPECT_EQ(httpd::ParseHttpDate(text), want) << text;
}

TEST(CheckPreconditionsTest, StandardPrecedence) {
  const int64_t mtime = 1700000000;
  // The dates ten seconds either side of mtime come from the same formatter, so at parses back to
  // exactly mtime.
  const std::string at = httpd::FormatHttpDate(mtime);
  const std::string before = httpd::FormatHttpDate(mtime - 10);
  const std::string after = httpd::FormatHttpDate(mtime + 10);
  struct Case {
    const char* name;
    verb method;
    std::vector<std::pair<field, std::string>> headers;
    std::string etag;
    PreconditionResult::Kind kind;
    // use_range reports whether the Range header may be applied: false without one, and false when
    // If-Range names an older date, a weak etag or text that is neither.
    bool use_range;
  };
  // The table fixes the order: If-Match comes first (star passes, weak tags never match, an empty
  // etag matches no tag), else If-Unmodified-Since, which fails when mtime is after the date and
  // wins over If-None-Match; If-None-Match compares weakly and answers star with not-modified on
  // GET but failed on PUT.
  const Case cases[] = {
      {"no conditions", verb::get, {}, "", PreconditionResult::kProceed, false},
      {"range alone", verb::get, {{field::range, "bytes=0-1"}}, "",
       PreconditionResult::kProceed, true},
      {"ims at mtime", verb::get, {{field::if_modified_since, at}}, "",
       PreconditionResult::kNotModified, false},
      {"ims after", verb::head, {{field::if_modified_since, after}}, "",
       PreconditionResult::kNotModified, false},
      {"ims before", verb::get, {{field::if_modified_since, before}}, "",
       PreconditionResult::kProceed, false},
      {"ims on POST is ignored", verb::post, {{field::if_modified_since, at}}, "",
       PreconditionResult::kProceed, false},
      {"ims unparsable", verb::get, {{field::if_modified_since, "soon"}}, "",
       PreconditionResult::kProceed, false},
      {"ius before", verb::get, {{field::if_unmodified_since, before}}, "",
       PreconditionResult::kFailed, false},
      {"ius at", verb::get, {{field::if_unmodified_since, at}}, "",
       PreconditionResult::kProceed, false},
      {"if-match star", verb::get, {{field::if_match, "*"}}, "", PreconditionResult::kProceed,
       false},
      {"if-match without etag", verb::get, {{field::if_match, "\"x\""}}, "",
       PreconditionResult::kFailed, false},
      {"if-match matching", verb::get, {{field::if_match, "\"a\", \"x\""}}, "\"x\"",
       PreconditionResult::kProceed, false},
      {"if-match weak never matches", verb::get, {{field::if_match, "W/\"x\""}}, "W/\"x\"",
       PreconditionResult::kFailed, false},
      {"if-match beats ius", verb::get,
       {{field::if_match, "*"}, {field::if_unmodified_since, before}}, "",
       PreconditionResult::kProceed, false},
      {"inm star GET", verb::get, {{field::if_none_match, "*"}}, "",
       PreconditionResult::kNotModified, false},
      {"inm star PUT", verb::put, {{field::if_none_match, "*"}}, "",
       PreconditionResult::kFailed, false},
      {"inm weak match", verb::get, {{field::if_none_match, "W/\"x\""}}, "\"x\"",
       PreconditionResult::kNotModified, false},
      {"inm no match beats ims", verb::get,
       {{field::if_none_match, "\"y\""}, {field::if_modified_since, at}}, "\"x\"",
       PreconditionResult::kProceed, false},
      {"ius fails before inm", verb::get,
       {{field::if_unmodified_since, before}, {field::if_none_match, "*"}}, "",
       PreconditionResult::kFailed, false},
      {"if-range date equal", verb::get, {{field::range, "bytes=0-1"}, {field::if_range, at}}, "",
       PreconditionResult::kProceed, true},
      {"if-range date older", verb::get,
       {{field::range, "bytes=0-1"}, {field::if_range, before}}, "",
       PreconditionResult::kProceed, false},
      {"if-range etag match", verb::get,
       {{field::range, "bytes=0-1"}, {field::if_range, "\"x\""}}, "\"x\"",
       PreconditionResult::kProceed, true},
      {"if-range weak etag", verb::get,
       {{field::range, "bytes=0-1"}, {field::if_range, "W/\"x\""}}, "W/\"x\"",
       PreconditionResult::kProceed, false},
      {"if-range garbage", verb::get, {{field::range, "bytes=0-1"}, {field::if_range, "zz"}}, "",
       PreconditionResult::kProceed, false},
  };
  // A non-matching If-None-Match keeps If-Modified-Since from being consulted; that header applies
  // to GET and HEAD, is ignored on POST or when unparsable, and gives not-modified when mtime is
  // at or before the date.
  for (const Case& c : cases) {
    httpd::Request r = MakeRequest(c.method, "/f");
    for (const auto& [f, v] : c.headers) r.msg.set(f, v);
    PreconditionResult got = httpd::CheckPreconditions(r, mtime, c.etag);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.use_range, c.use_range) << c.name;
  }
}

// A modification time of 0 counts as unknown: If-Modified-Since at a later date would give
// not-modified and If-Unmodified-Since at second 1 would fail, yet both are skipped.
TEST(CheckPreconditionsTest, UnknownModificationTimeSkipsDateConditions) {
  httpd::Request r = MakeRequest(verb::get, "/f");
  r.msg.set(field::if_modified_since, httpd::FormatHttpDate(1700000000));
  r.msg.set(field::if_unmodified_since, httpd::FormatHttpDate(1));
  EXPECT_EQ(httpd::CheckPreconditions(r, 0, "").kind, PreconditionResult::kProceed);
}

}  // namespace
