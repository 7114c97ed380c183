#pragma once

// Content sniffing: the media type of a body judged from its first bytes.

#include <string>
#include <string_view>

namespace httpd {

// The largest prefix DetectContentType looks at.
inline constexpr size_t kSniffLength = 512;

// The media type of data by the WHATWG MIME sniffing rules (only the first 512 bytes count):
// HTML and XML documents, PDF, PostScript, text with a byte-order mark, image, audio, video, font
// and archive signatures; "text/plain; charset=utf-8" for data without binary bytes, else
// "application/octet-stream". Never empty.
std::string DetectContentType(std::string_view data);

}  // namespace httpd
