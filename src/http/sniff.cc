/*
 * Chooses a media type for a body from at most its first kSniffLength bytes by trying a fixed
 * sequence of signature rules, the first match winning. HTML tags and the XML declaration are
 * matched after leading whitespace is skipped; every other signature must start at the very first
 * byte. The helpers are small matchers over string_view: exact prefixes, masked byte patterns, a
 * walk over an ISO "ftyp" box and a case-insensitive tag match. When no signature fits, the answer
 * is plain text or octet-stream, depending on whether a binary byte appears.
 */
#include "http/sniff.h"

#include <cstdint>

namespace httpd {

namespace {

using namespace std::string_view_literals;

// The whitespace skipped before the HTML and XML checks.
bool IsWhitespace(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}

// Bytes that never occur in text (the control characters other than tab, line feed, form feed,
// carriage return and escape).
bool IsBinary(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// An HTML tag: matched after leading whitespace, letters without regard to case, and followed by
// a blank or '>'.
bool HtmlMatch(std::string_view data, std::string_view tag) {
  // One byte beyond the tag is required for the terminating blank or '>', so data ending right
  // after "<HTML" does not match.
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char want = static_cast<unsigned char>(tag[i]);
    unsigned char got = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 folds an ASCII lowercase letter to uppercase. It is done only where the
    // tag byte is an uppercase letter, so punctuation such as '!' and '-' must match exactly.
    if (want >= 'A' && want <= 'Z') got &= 0xDF;
    if (want != got) return false;
  }
  // Example: for "<br>", tag "<B" fails because the next byte is 'r', and the later tag "<BR"
  // matches because the next byte is '>'.
  char next = data[tag.size()];
  return next == ' ' || next == '>';
}

// Each data byte is ANDed with its mask byte before the comparison, so a zero mask byte accepts
// any value at that position. The mask must be at least as long as the pattern. Data shorter than
// the pattern never matches.
bool MaskedMatch(std::string_view data, std::string_view mask, std::string_view pattern) {
  if (data.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pattern[i])) {
      return false;
    }
  }
  return true;
}

bool HasPrefix(std::string_view data, std::string_view prefix) {
  // substr clamps to the data's size, so data shorter than the prefix compares unequal.
  return data.substr(0, prefix.size()) == prefix;
}

// An ISO base media file whose "ftyp" box names an mp4 brand.
bool IsMp4(std::string_view data) {
  if (data.size() < 12) return false;
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
  // The box size is read as a big-endian 32-bit number from the first four bytes.
  uint32_t box_size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  // The whole box must lie within the sniffed bytes, and its size must be a multiple of four, so
  // every 4-byte field the loop reads is inside data.
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // Example: with box_size 24, brands are checked at offsets 8 and then 16 and 20; offset 12 is
  // skipped.
  for (uint32_t start = 8; start < box_size; start += 4) {
    if (start == 12) continue;  // the minor version, not a brand
    if (data.substr(start, 3) == "mp4") return true;
  }
  return false;
}

struct Exact {
  std::string_view prefix;
  const char* type;
};

constexpr std::string_view kHtmlTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",    "<DIV", "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B",   "<BODY",   "<BR", "<P",   "<!--",
};

// Signatures tried after the document and byte-order-mark rules, in order.
constexpr Exact kImageSignatures[] = {
    {"\x00\x00\x01\x00"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "image/x-icon"},
    {"BM"sv, "image/bmp"},
    {"GIF87a"sv, "image/gif"},
    {"GIF89a"sv, "image/gif"},
};

struct Masked {
  std::string_view mask;
  std::string_view pattern;
  const char* type;
};

constexpr std::string_view kRiffMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv;

constexpr Masked kMaskedMedia[] = {
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "RIFF\x00\x00\x00\x00WEBPVP"sv, "image/webp"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
    {"\xFF\xFF\xFF"sv, "\xFF\xD8\xFF"sv, "image/jpeg"},
    {kRiffMask, "FORM\x00\x00\x00\x00" "AIFF"sv, "audio/aiff"},
    {"\xFF\xFF\xFF"sv, "ID3"sv, "audio/mpeg"},
    {"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, "application/ogg"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, "audio/midi"},
    {kRiffMask, "RIFF\x00\x00\x00\x00" "AVI "sv, "video/avi"},
    {kRiffMask, "RIFF\x00\x00\x00\x00WAVE"sv, "audio/wave"},
};

constexpr Exact kLateSignatures[] = {
    {"\x00\x01\x00\x00"sv, "font/ttf"},
    {"OTTO"sv, "font/otf"},
    {"ttcf"sv, "font/collection"},
    {"wOFF"sv, "font/woff"},
    {"wOF2"sv, "font/woff2"},
    {"\x1F\x8B\x08"sv, "application/x-gzip"},
    {"PK\x03\x04"sv, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
    {"\x00\x61\x73\x6D"sv, "application/wasm"},
};

// Embedded OpenType: "LP" at offset 34.
bool IsEmbeddedOpenType(std::string_view data) {
  // At least 36 bytes are needed so that offsets 34 and 35 exist.
  return data.size() >= 36 && data.substr(34, 2) == "LP";
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  // Only the first kSniffLength bytes take part in every rule below.
  if (data.size() > kSniffLength) data = data.substr(0, kSniffLength);
  size_t first_non_ws = 0;
  while (first_non_ws < data.size() &&
         IsWhitespace(static_cast<unsigned char>(data[first_non_ws]))) {
    ++first_non_ws;
  }
  // The trimmed view is used only by the HTML and XML rules and by the final binary-byte scan.
  std::string_view trimmed = data.substr(first_non_ws);

  for (std::string_view tag : kHtmlTags) {
    if (HtmlMatch(trimmed, tag)) return "text/html; charset=utf-8";
  }
  if (HasPrefix(trimmed, "<?xml")) return "text/xml; charset=utf-8";
  // From here on the rules test the untrimmed data, so leading whitespace makes these signatures
  // fail.
  if (HasPrefix(data, "%PDF-")) return "application/pdf";
  if (HasPrefix(data, "%!PS-Adobe-")) return "application/postscript";
  // Byte-order marks (the masks ask for four bytes, as the reference tables do).
  if (MaskedMatch(data, "\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv)) {
    return "text/plain; charset=utf-16be";
  }
  if (MaskedMatch(data, "\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv)) {
    return "text/plain; charset=utf-16le";
  }
  if (MaskedMatch(data, "\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv)) {
    return "text/plain; charset=utf-8";
  }
  for (const Exact& sig : kImageSignatures) {
    if (HasPrefix(data, sig.prefix)) return sig.type;
  }
  for (const Masked& sig : kMaskedMedia) {
    if (MaskedMatch(data, sig.mask, sig.pattern)) return sig.type;
  }
  if (IsMp4(data)) return "video/mp4";
  if (HasPrefix(data, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  if (IsEmbeddedOpenType(data)) return "application/vnd.ms-fontobject";
  for (const Exact& sig : kLateSignatures) {
    if (HasPrefix(data, sig.prefix)) return sig.type;
  }
  // A single binary byte anywhere in the trimmed data turns the fallback from text to
  // octet-stream. Empty data has none, so it is reported as UTF-8 text.
  bool binary = false;
  for (char c : trimmed) {
    if (IsBinary(static_cast<unsigned char>(c))) {
      binary = true;
      break;
    }
  }
  if (!binary) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace httpd
