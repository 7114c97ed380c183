/*
 * Checks how DetectContentType maps leading bytes to a media type: fixed signatures for documents,
 * byte-order marks, images, media, fonts and archives, a UTF-8 text type for text and for empty
 * input, and application/octet-stream once a binary byte appears. The second test shows that only
 * the first 512 bytes are examined.
 */
#include "http/sniff.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(DetectContentTypeTest, Signatures) {
  // The s suffix is used wherever the data holds a zero byte, since a plain literal would stop
  // there and a shorter input would be sniffed. An "ftyp" box gives video/mp4 only for some
  // brands; "M4A " falls back to octet-stream.
  const std::pair<std::string, std::string> cases[] = {
      // Documents.
      {"<!DOCTYPE html><p>x", "text/html; charset=utf-8"},
      {"  \n<HtMl>", "text/html; charset=utf-8"},  // leading blanks, any letter case
      {"<p>hi", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<br/>", "text/plain; charset=utf-8"},  // a tag must end with a blank or '>'
      {"<html", "text/plain; charset=utf-8"},  // nothing after the tag
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      // Byte-order marks.
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      // Images.
      {"GIF87a....", "image/gif"},
      {"GIF89a....", "image/gif"},
      {"\x89PNG\x0D\x0A\x1A\x0A....", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"BM\x01\x02"s, "image/bmp"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      // Audio and video.
      {"ID3\x04\x00"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"RIFF\x24\x00\x00\x00" "AVI LIST"s, "video/avi"},
      {"FORM\x00\x00\x00\x10" "AIFFCOMM"s, "audio/aiff"},
      {"MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00" "isommp42"s, "video/mp4"},
      {"\x00\x00\x00\x14" "ftypisom\x00\x00\x00\x00" "mp41"s, "video/mp4"},
      {"\x00\x00\x00\x10" "ftypM4A \x00\x00\x00\x00"s, "application/octet-stream"},
      {"\x1A\x45\xDF\xA3\x01"s, "video/webm"},
      // Fonts.
      {"wOFF\x00\x01"s, "font/woff"},
      {"wOF2\x00\x01"s, "font/woff2"},
      {"OTTO\x00\x01"s, "font/otf"},
      {"\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
      {"ttcf\x00\x01"s, "font/collection"},
      {std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
      // Archives and code.
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"\x00" "asm\x01\x00\x00\x00"s, "application/wasm"},
      // Text and the rest.
      {"{\"status\":\"OK\"}\n", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {"caf\xC3\xA9 \x1B[0m", "text/plain; charset=utf-8"},  // escape is not binary
      {"abc\x00" "def"s, "application/octet-stream"},
      {"\x01\x02\x03"s, "application/octet-stream"},
  };
  for (const auto& [data, want] : cases) {
    // PrintToString shows the bytes escaped, so failures with binary data stay readable.
    EXPECT_EQ(httpd::DetectContentType(data), want) << "data: " << testing::PrintToString(data);
  }
}

TEST(DetectContentTypeTest, LooksAtTheFirst512BytesOnly) {
  std::string text(512, 'a');
  // The two binary bytes sit at offsets 512 and 513, just past the window, so the text verdict
  // stands.
  EXPECT_EQ(httpd::DetectContentType(text + std::string("\x00\x01", 2)),
            "text/plain; charset=utf-8");
  std::string binary(511, 'a');
  binary += '\x01';
  // Here the binary byte sits at offset 511, the last one examined, and it decides the result.
  EXPECT_EQ(httpd::DetectContentType(binary), "application/octet-stream");
}

}  // namespace
