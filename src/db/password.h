#pragma once

// bcrypt password hashes in the standard 60-character text form: "$2a$", the cost as two
// digits, "$", 22 characters of salt and 31 of hash in bcrypt's base-64 alphabet. Only the first
// 72 bytes of a password take part; longer passwords are accepted. Both functions hold no shared
// state and may be called from any thread.

#include <string>
#include <string_view>

#include "core/outcome.h"

namespace db {

// Hashes password at cost 4 with a fresh 16-byte salt from the system's secure random source.
// Fails (nothing to store) when the random source or the hasher fails, or when a NUL byte lies
// within the 72 bytes that count: the hasher would silently ignore everything after it.
core::Result<std::string> EncryptPassword(std::string_view password);

// Checks password against a stored hash made at any cost, comparing in constant time.
// Success when they match; "password does not match" when not; "password hash is malformed"
// when hash is not a well-formed $2a$/$2b$/$2y$ text (the anonymous user's empty one included).
core::Outcome ComparePassword(std::string_view hash, std::string_view password);

}  // namespace db
