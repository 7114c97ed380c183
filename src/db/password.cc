#include "db/password.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace db {

namespace {

constexpr unsigned long kCost = 4;
constexpr size_t kSaltBytes = 16;
constexpr size_t kMaxPasswordBytes = 72;  // bcrypt uses no more of a password
constexpr size_t kHashLength = 60;
constexpr size_t kChecksumLength = 31;  // the part after version, cost and salt

core::Outcome ErrMalformedHash() {
  return core::Outcome(core::Code::kDenied, "password hash is malformed");
}
core::Outcome ErrMismatch() {
  return core::Outcome(core::Code::kDenied, "password does not match");
}

bool IsBcryptBase64(char c) {
  return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

// "$2a$" / "$2b$" / "$2y$", cost 04 to 31, "$", then 53 characters of bcrypt's alphabet.
bool IsWellFormedHash(std::string_view h) {
  if (h.size() != kHashLength || h[0] != '$' || h[1] != '2' || h[3] != '$' || h[6] != '$') {
    return false;
  }
  if (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') return false;
  if (h[4] < '0' || h[4] > '9' || h[5] < '0' || h[5] > '9') return false;
  const int cost = (h[4] - '0') * 10 + (h[5] - '0');
  if (cost < 4 || cost > 31) return false;
  for (size_t i = 7; i < h.size(); ++i) {
    if (!IsBcryptBase64(h[i])) return false;
  }
  return true;
}

// The bytes of password that bcrypt uses.
std::string_view KeyBytes(std::string_view password) {
  return password.substr(0, std::min(password.size(), kMaxPasswordBytes));
}

// crypt_rn of key with setting (a salt setting or a whole stored hash); none, errno set, on
// failure. crypt_data is large (tens of KiB), so it lives on the heap rather than a request's
// stack.
std::optional<std::string> Crypt(std::string_view key, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();  // zeroed, as a first use requires
  const std::string key_text(key);
  const char* out = crypt_rn(key_text.c_str(), setting.c_str(), data.get(), sizeof *data);
  if (out == nullptr || out[0] == '*') return std::nullopt;
  return std::string(out);
}

}  // namespace

core::Result<std::string> EncryptPassword(std::string_view password) {
  const std::string_view key = KeyBytes(password);
  if (key.find('\0') != std::string_view::npos) {
    return core::Outcome(core::Code::kBadInput, "password must not contain a NUL byte");
  }
  unsigned char salt[kSaltBytes];
  if (RAND_bytes(salt, sizeof salt) != 1) {
    return core::Outcome(core::Code::kIo, "cannot read random bytes for a password salt");
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  errno = 0;
  if (crypt_gensalt_rn("$2a$", kCost, reinterpret_cast<const char*>(salt), sizeof salt, setting,
                       sizeof setting) == nullptr) {
    return core::Outcome(core::Code::kIo,
                         std::string("cannot make a password salt: ") + std::strerror(errno));
  }
  errno = 0;
  std::optional<std::string> hash = Crypt(key, setting);
  if (!hash || !IsWellFormedHash(*hash)) {
    return core::Outcome(core::Code::kIo,
                         std::string("cannot hash the password: ") + std::strerror(errno));
  }
  return std::move(*hash);
}

core::Outcome ComparePassword(std::string_view hash, std::string_view password) {
  if (!IsWellFormedHash(hash)) return ErrMalformedHash();
  const std::string_view key = KeyBytes(password);
  // The stored hash never comes from a key with a NUL byte (EncryptPassword refuses one), and
  // the hasher would read only up to it.
  if (key.find('\0') != std::string_view::npos) return ErrMismatch();
  std::optional<std::string> computed = Crypt(key, std::string(hash));
  if (!computed || computed->size() != kHashLength) return ErrMalformedHash();
  // Version, cost and salt came from the stored text; only the checksum tells the passwords
  // apart (the hasher may write a salt's unused low bits differently from a foreign hash).
  const size_t at = kHashLength - kChecksumLength;
  if (CRYPTO_memcmp(computed->data() + at, hash.data() + at, kChecksumLength) != 0) {
    return ErrMismatch();
  }
  return {};
}

}  // namespace db
