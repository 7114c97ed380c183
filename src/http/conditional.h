#pragma once

// Byte ranges and conditional requests for one stored representation (a file): which part of it
// a request asks for, and whether the request's preconditions let it be sent at all.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"

namespace httpd {

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;

  // The Content-Range value "bytes first-last/size".
  std::string ContentRange(uint64_t size) const;
  bool operator==(const ByteRange&) const = default;
};

struct RangeRequest {
  enum Kind {
    kWhole,          // no usable Range: send everything (absent, another unit, or too much asked)
    kRanges,         // send these parts, in the order asked
    kUnsatisfiable,  // no part overlaps the representation
    kMalformed,      // the byte ranges cannot be parsed
  };
  Kind kind = kWhole;
  std::vector<ByteRange> ranges;
};

// Interprets a Range header value against a representation of size bytes: "bytes=" (unit in any
// letter case) followed by comma-separated first-last, first- and -suffix specs. Specs that start
// at or beyond the end, and suffixes of zero, do not overlap; last positions beyond the end are
// cut to it. Ranges adding up to more than size are ignored (kWhole), as are other range units.
RangeRequest ParseRange(std::string_view header, uint64_t size);

struct PreconditionResult {
  enum Kind {
    kProceed,      // serve the representation
    kNotModified,  // reply 304
    kFailed,       // reply 412
  };
  Kind kind = kProceed;
  bool use_range = false;  // a Range header is present and If-Range (if any) allows it
};

// Evaluates If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since and If-Range in their
// standard order of precedence for a representation last modified at mtime (Unix seconds, 0 when
// unknown) whose entity tag is etag ("" when it has none).
PreconditionResult CheckPreconditions(const Request& r, int64_t mtime, std::string_view etag);

}  // namespace httpd
