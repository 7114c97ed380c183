#pragma once

#include <string>
#include <string_view>

namespace core {

// Percent-encodes s for use as one URL path segment: the letters A-Z and a-z, the digits and
// - . _ ~ $ & + : = @ stay as they are; every other byte (the blank, / ; , ? and every byte from
// 128 up included) becomes % and two upper-case hexadecimal digits.
std::string PathEscape(std::string_view s);

}  // namespace core
