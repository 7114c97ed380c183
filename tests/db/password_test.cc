#include "db/password.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace db {
namespace {

using namespace std::string_literals;

bool InBcryptAlphabet(char c) {
  return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

TEST(PasswordTest, HashHasStandardFormAtCostFour) {
  core::Result<std::string> hash = EncryptPassword("secret");
  ASSERT_TRUE(hash.ok()) << hash.outcome().text();
  ASSERT_EQ(hash->size(), 60u);
  EXPECT_EQ(hash->substr(0, 7), "$2a$04$");
  for (char c : hash->substr(7)) EXPECT_TRUE(InBcryptAlphabet(c)) << *hash;
  EXPECT_TRUE(ComparePassword(*hash, "secret").ok());
}

TEST(PasswordTest, EverySaltIsFresh) {
  core::Result<std::string> a = EncryptPassword("same");
  core::Result<std::string> b = EncryptPassword("same");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->substr(7, 22), b->substr(7, 22));
  EXPECT_TRUE(ComparePassword(*a, "same").ok());
  EXPECT_TRUE(ComparePassword(*b, "same").ok());
}

// Known answers of the standard algorithm at cost 5: hashes made elsewhere, at another cost and
// with the other version markers, still verify.
TEST(PasswordTest, VerifiesStandardHashesOfAnyCostAndVersion) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
      {"U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"},
      {"U*U*U", "$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a"},
      {"", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy"},
      {"U*U", "$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
      {"U*U", "$2y$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
  };
  for (auto [password, hash] : cases) {
    core::Outcome o = ComparePassword(hash, password);
    EXPECT_TRUE(o.ok()) << hash << ": " << o.text();
    core::Outcome wrong = ComparePassword(hash, std::string(password) + "x");
    EXPECT_EQ(wrong.text(), "password does not match") << hash;
  }
}

TEST(PasswordTest, MismatchIsRefused) {
  core::Result<std::string> hash = EncryptPassword("right");
  ASSERT_TRUE(hash.ok());
  for (std::string_view wrong : {"wrong", "", "Right", "right ", "righ"}) {
    core::Outcome o = ComparePassword(*hash, wrong);
    EXPECT_FALSE(o.ok()) << wrong;
    EXPECT_EQ(o.code(), core::Code::kDenied);
    EXPECT_EQ(o.text(), "password does not match") << wrong;
  }
}

TEST(PasswordTest, MalformedHashIsRefusedWhateverThePassword) {
  const std::string good = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
  const std::string cases[] = {
      "",                                          // the anonymous user's stored password
      "U*U",                                       // a plain text
      good.substr(0, 59),                          // one character short
      good + "W",                                  // one character long
      "$2x" + good.substr(3),                      // a version this store does not accept
      "$3a" + good.substr(3),                      // version digit above 2
      "$2a$03" + good.substr(6),                   // cost below 4
      "$2a$32" + good.substr(6),                   // cost above 31
      "$2a$0a" + good.substr(6),                   // cost not a number
      "$2a$05!" + good.substr(7),                  // separator after the cost
      "x" + good.substr(1),                        // not starting with '$'
      good.substr(0, 30) + "*" + good.substr(31),  // outside bcrypt's alphabet
  };
  for (const std::string& hash : cases) {
    core::Outcome o = ComparePassword(hash, "U*U");
    EXPECT_EQ(o.text(), "password hash is malformed") << hash;
    EXPECT_EQ(o.code(), core::Code::kDenied) << hash;
  }
}

TEST(PasswordTest, OnlyTheFirst72BytesCount) {
  const std::string long_password = std::string(72, 'a') + "tail beyond the limit";
  core::Result<std::string> hash = EncryptPassword(long_password);
  ASSERT_TRUE(hash.ok()) << hash.outcome().text();
  EXPECT_TRUE(ComparePassword(*hash, long_password).ok());
  EXPECT_TRUE(ComparePassword(*hash, long_password.substr(0, 72)).ok());
  EXPECT_TRUE(ComparePassword(*hash, std::string(72, 'a') + "other tail").ok());
  EXPECT_EQ(ComparePassword(*hash, long_password.substr(0, 71)).text(), "password does not match");
}

TEST(PasswordTest, NulByteWithinTheCountedBytes) {
  // The hasher would stop at the NUL and store the hash of "abc" alone.
  core::Result<std::string> refused = EncryptPassword("abc\0def"s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.outcome().code(), core::Code::kBadInput);

  core::Result<std::string> hash = EncryptPassword("abc");
  ASSERT_TRUE(hash.ok());
  EXPECT_EQ(ComparePassword(*hash, "abc\0def"s).text(), "password does not match");
  EXPECT_EQ(ComparePassword(*hash, "abc\0"s).text(), "password does not match");

  // Beyond the 72 counted bytes a NUL is as irrelevant as any other byte.
  const std::string past = std::string(72, 'p') + "\0x"s;
  core::Result<std::string> long_hash = EncryptPassword(past);
  ASSERT_TRUE(long_hash.ok()) << long_hash.outcome().text();
  EXPECT_TRUE(ComparePassword(*long_hash, std::string(72, 'p')).ok());
}

}  // namespace
}  // namespace db
