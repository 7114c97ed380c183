/*
 * Table-driven checks of two helpers from core/url.h. PathEscape is expected to keep ASCII
 * letters, digits and -._~$&+:=@ as they are and to turn every other byte into %XX with upper-case
 * hex. ParseDecimalInt64 is expected to accept only an optional sign followed by decimal digits
 * within the int64 range. The loops print the input of any failing case.
 */
#include "core/url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(PathEscapeTest, Cases) {
  // Each byte is escaped on its own, so a two-byte UTF-8 character becomes two triplets and a byte
  // such as 0xFF becomes %FF.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"a b;c.mp3", "a%20b%3Bc.mp3"},            // blank and semicolon
      {"caf\xC3\xA9.flac", "caf%C3%A9.flac"},    // each UTF-8 byte on its own
      {"AZaz09-._~$&+:=@", "AZaz09-._~$&+:=@"},  // the bytes that stay
      {"a/b?c,d#e%f", "a%2Fb%3Fc%2Cd%23e%25f"},  // separators and the percent sign
      {"\"'<>[]{}|\\^`!*()", "%22%27%3C%3E%5B%5D%7B%7D%7C%5C%5E%60%21%2A%28%29"},
      {std::string_view("\x00\x7F\xFF", 3), "%00%7F%FF"},  // control bytes, upper-case hex
      {"7.mp3 128k.mp3", "7.mp3%20128k.mp3"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(PathEscape(in), want) << "input: " << in;
}

TEST(ParseDecimalInt64Test, Cases) {
  // Everything other than one optional sign followed by at least one digit gives nullopt: empty
  // text, a bare or doubled sign, whitespace, hex, an exponent, separators and fractions. 2^63 is
  // one past INT64_MAX and is rejected, while -2^63 still parses because the negative range is one
  // larger.
  const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
      {"0", 0},
      {"42", 42},
      {"007", 7},  // leading zeros
      {"-5", -5},
      {"+5", 5},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},  // out of range
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5a", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1_000", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (auto [in, want] : cases) EXPECT_EQ(ParseDecimalInt64(in), want) << "input: " << in;
}

}  // namespace
}  // namespace core
