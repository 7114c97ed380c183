#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// Percent-encodes s for use as one URL path segment: the letters A-Z and a-z, the digits and
// - . _ ~ $ & + : = @ stay as they are; every other byte (the blank, / ; , ? and every byte from
// 128 up included) becomes % and two upper-case hexadecimal digits.
std::string PathEscape(std::string_view s);

// Parses text as a decimal integer with an optional sign ("-5", "+5", "007") in the signed 64-bit
// range, the form of an id in a query; nullopt for anything else, the empty text included.
std::optional<int64_t> ParseDecimalInt64(std::string_view text);

}  // namespace core
