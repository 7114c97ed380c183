/*
 * Tests LoadConfig, which reads a JSON file into core::Config with keys matched regardless of
 * case, and CheckConfig, which refuses a configuration without a secret.
 */
#include "core/config.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testutil/temp_dir.h"

namespace {

// Overwrites config.json in the directory on each call, so one TempDir serves several loads.
core::Result<core::Config> LoadText(const testutil::TempDir& dir, const std::string& text) {
  std::string path = dir.path() + "/config.json";
  std::ofstream(path) << text;
  return core::LoadConfig(path);
}

TEST(ConfigTest, ReadsEveryKeyCaseInsensitivelyAndIgnoresTheRest) {
  testutil::TempDir dir;
  // The upper-case "API" key still fills api, and the text after the closing brace is ignored.
  core::Result<core::Config> c = LoadText(dir, R"({
    "API": {"database_name": "music.sqlite3", "single_thread": true, "addr": ":8080",
            "ffmpeg_threads": 1, "secret": "s3",
            "ffmpeg_config_list": [{"name": "mp3 128k", "args": "-c:a libmp3lame -b:a 128k",
                                    "format": "mp3"}],
            "permission": {"/get_users": 1, "/feedback": 2}},
    "tmpfs": {"file_life_time": 600, "root": "tmpfs", "cleaner_internal": 5}
  } garbage after the object)");
  ASSERT_TRUE(c.ok()) << c.outcome().text();
  EXPECT_EQ(c->api.database_name, "music.sqlite3");
  EXPECT_TRUE(c->api.single_thread);
  EXPECT_EQ(c->api.addr, ":8080");
  EXPECT_EQ(c->api.ffmpeg_threads, 1);
  EXPECT_EQ(c->api.secret, "s3");
  ASSERT_TRUE(c->api.ffmpeg_config_list.has_value());
  ASSERT_EQ(c->api.ffmpeg_config_list->size(), 1u);
  EXPECT_EQ((*c->api.ffmpeg_config_list)[0].args, "-c:a libmp3lame -b:a 128k");
  EXPECT_EQ(c->api.permission.at("/get_users"), 1);
  EXPECT_EQ(c->tmpfs.file_life_time, 600);
  EXPECT_EQ(c->tmpfs.root, "tmpfs");
  // With a secret present the loaded configuration passes the check.
  EXPECT_TRUE(core::CheckConfig(*c).ok());
}

TEST(ConfigTest, AbsentKeysStayZeroAndSecretIsRequired) {
  testutil::TempDir dir;
  // A JSON null leaves the field at its default, just as an absent key does.
  core::Result<core::Config> c = LoadText(dir, R"({"api": {"single_thread": null}})");
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c->api.single_thread);
  EXPECT_FALSE(c->api.ffmpeg_config_list.has_value());
  EXPECT_TRUE(c->api.permission.empty());
  EXPECT_FALSE(core::CheckConfig(*c).ok());
}

TEST(ConfigTest, Failures) {
  testutil::TempDir dir;
  // An empty file fails with the bare text "EOF".
  EXPECT_EQ(LoadText(dir, "").outcome().text(), "EOF");
  // A fractional number for an integer field, and an object where a list is expected, both fail to
  // load.
  EXPECT_FALSE(LoadText(dir, R"({"api": {"ffmpeg_threads": 2.5}})").ok());
  EXPECT_FALSE(LoadText(dir, R"({"api": {"ffmpeg_config_list": {}}})").ok());
  core::Result<core::Config> missing = core::LoadConfig(dir.path() + "/nope.json");
  ASSERT_FALSE(missing.ok());
  // Open failures put the path before the system message.
  EXPECT_EQ(missing.outcome().text(),
            "open " + dir.path() + "/nope.json: No such file or directory");
}

}  // namespace
