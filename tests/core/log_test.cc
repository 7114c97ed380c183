/*
 * Tests log formatting: AppendLogOperand renders one value, and Log writes a local-time prefix and
 * its operands joined by single blanks, ending in a newline, to standard error.
 */
#include "core/log.h"

#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct User {
  int64_t id = 0;
  std::string username;
  std::string password;
  int64_t role = 0;
  bool active = false;
  int64_t avatar_id = 0;
  template <class V>
  void Fields(V& v) {
    v("id", id);
    v("username", username);
    v.Hidden(password);
    v("role", role);
    v("active", active);
    v("avatar_id", avatar_id);
  }
};

template <class T>
std::string Operand(const T& value) {
  std::string out;
  core::AppendLogOperand(out, value);
  return out;
}

TEST(LogTest, OperandForms) {
  EXPECT_EQ(Operand(User{2, "alice", "", 2, true, 0}), "&{2 alice  2 true 0}");
  // Lists print in brackets with their elements separated by blanks.
  EXPECT_EQ(Operand(std::vector<std::string>{".mp3", ".flac"}), "[.mp3 .flac]");
  EXPECT_EQ(Operand(std::vector<int64_t>{3, 4}), "[3 4]");
  EXPECT_EQ(Operand(std::map<std::string, bool>{{".mp3", true}, {".flac", true}}),
            "map[.flac:true .mp3:true]");
  EXPECT_EQ(Operand(core::Outcome(core::Code::kIo, "gone")), "gone");
  // An empty optional prints as <nil>.
  EXPECT_EQ(Operand(std::optional<int64_t>()), "<nil>");
  EXPECT_EQ(Operand(int64_t{-5}), "-5");
}

TEST(LogTest, LineFormWithEmptyOperandAndPrefix) {
  testing::internal::CaptureStderr();
  // The empty last operand still gets its separating blank, so the line ends in a space.
  core::Log("Starting", "music.sqlite3", "");
  core::Log("[api] [Error]", 500u, "EOF");
  std::string out = testing::internal::GetCapturedStderr();
  const std::regex line(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Starting music.sqlite3 \n)"
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[api\] \[Error\] 500 EOF\n)");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
}

TEST(LogTest, TimePrefixIsLocalAndZeroPadded) {
  // With TZ set to UTC, local time equals UTC; the setting stays in effect for the rest of the
  // process.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(core::LogTimePrefix(1659344707), "2022/08/01 09:05:07 ");
}

}  // namespace
