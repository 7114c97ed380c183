// Start-up of the real binary: command line, configuration failures, exit codes and log lines.

#include <sys/stat.h>

#include <fstream>
#include <algorithm>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"
#include "testutil/process.h"
#include "testutil/temp_dir.h"

namespace {

// Writes config_text to config.json in dir only when it is non-empty, so an empty string leaves no
// file, then runs the binary with dir as its working directory; args is taken by value so the
// binary path can go in front.
testutil::RunResult RunIn(const testutil::TempDir& dir, std::vector<std::string> args,
                          const std::string& config_text = "") {
  if (!config_text.empty()) std::ofstream(dir.path() + "/config.json") << config_text;
  args.insert(args.begin(), TONEHALL_BINARY);
  return testutil::Run(args, dir.path());
}

// Anchored with ^, so the captured error output must begin with the date and the time of day
// followed by a space.
const char* kTimePrefix = "^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ";

TEST(StartupTest, FatalConfigurationFailuresAreOneLineAndStatusOne) {
  struct Case {
    const char* name;
    std::string config;  // empty: no file at all
    std::string want;    // text of the one log line after the date and time
  };
  // A single space makes the file exist but hold no JSON value, so decoding reports EOF rather
  // than the open error; the last case names the field by its dotted path.
  const Case cases[] = {
      {"no config file", "", "open config.json: No such file or directory"},
      {"empty file", " ", "EOF"},
      {"empty object: no secret", "{}", "api.secret is missing"},
      {"fraction for an integer", R"({"api":{"secret":"s","ffmpeg_threads":2.5}})",
       "cannot read number 2.5 into field \"api.ffmpeg_threads\" of type integer"},
  };
  for (const Case& c : cases) {
    // A fresh directory per case keeps a config.json written for one case away from the next.
    testutil::TempDir dir;
    testutil::RunResult r = RunIn(dir, {}, c.config);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(kTimePrefix))) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << c.name << ": " << r.err;
    // One newline in total means nothing else was logged before or after the fatal line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
  }
}

TEST(StartupTest, CommandLineOptions) {
  testutil::TempDir dir;
  testutil::RunResult help = RunIn(dir, {"-h"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.err.find("backend config file path"), std::string::npos);
  EXPECT_EQ(RunIn(dir, {"--help"}).exit_code, 0);
  // An unknown option exits with 2 and prints the same usage text as -h, which exits with 0.
  testutil::RunResult unknown = RunIn(dir, {"-port", "1"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("backend config file path"), std::string::npos);
  // Both spellings of the option reach the named file (which is missing here).
  for (auto args : {std::vector<std::string>{"-config", "x.json"},
                    std::vector<std::string>{"--config=x.json"}}) {
    testutil::RunResult r = RunIn(dir, args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("open x.json: No such file or directory"), std::string::npos) << r.err;
  }
}

TEST(StartupTest, CacheDirectoryThatCannotBeCreated) {
  // No tmpfs section: the empty path cannot be created; a path below /proc cannot either.
  for (const char* tmpfs : {"", R"(,"tmpfs":{"root":"/proc/tonehall/cache"})"}) {
    testutil::TempDir dir;
    // The secret and database name are valid, so start-up gets as far as the cache directory and
    // stops there.
    testutil::RunResult r =
        RunIn(dir, {}, std::string(R"({"api":{"secret":"s","database_name":"m.sqlite3"})") + tmpfs +
                           "}");
    EXPECT_EQ(r.exit_code, 1) << tmpfs;
    EXPECT_NE(r.err.find("[tmpfs] Failed to create directory"), std::string::npos) << r.err;
  }
}

TEST(StartupTest, DatabaseLackingAColumnFailsStartUp) {
  testutil::TempDir dir;
  // python3 builds an SQLite database whose files table has only id and folder_id, so the server's
  // start-up fails with SQLite's no such column error.
  testutil::RunResult made = testutil::Run(
      {"/usr/bin/env", "python3", "-c",
       "import sqlite3; c=sqlite3.connect('m.sqlite3'); "
       "c.execute('CREATE TABLE files (id INTEGER PRIMARY KEY, folder_id INTEGER)'); c.commit()"},
      dir.path());
  // Stops the test if the database could not be built, since the start-up failure below would then
  // have another cause.
  ASSERT_EQ(made.exit_code, 0) << made.err;
  testutil::RunResult r = RunIn(
      dir, {}, R"({"api":{"secret":"s","database_name":"m.sqlite3"},"tmpfs":{"root":"t"}})");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("no such column"), std::string::npos) << r.err;
}

TEST(StartupTest, StartsServesAndReportsAddressInUse) {
  testutil::TempDir dir;
  uint16_t port = testutil::FreePort();
  // The section key is spelled API, and the database name and address are still read from it, so
  // section names match regardless of case; the relative root cache/dir is made under the working
  // directory, as the stat below checks.
  std::string config = R"({"API":{"secret":"s","database_name":"m.sqlite3","addr":"127.0.0.1:)" +
                       std::to_string(port) + R"("},"tmpfs":{"root":"cache/dir"}})";
  std::ofstream(dir.path() + "/config.json") << config;
  testutil::ServerProcess server({TONEHALL_BINARY}, dir.path(), port);
  ASSERT_TRUE(server.ok()) << server.Log();
  EXPECT_TRUE(std::regex_search(server.Log(),
                                std::regex(std::string(kTimePrefix) + "Starting m.sqlite3 127.0.0.1:" +
                                           std::to_string(port) + "\n")))
      << server.Log();
  struct stat st {};
  EXPECT_EQ(stat((dir.path() + "/cache/dir").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  testutil::HttpReply hello = testutil::Fetch(port, "GET", "/api/v1/hello");
  EXPECT_EQ(hello.status, 200u);
  EXPECT_EQ(hello.body, "{\"status\":\"OK\"}\n");

  // A second server on the same address logs its Starting line, then the listener's error.
  testutil::RunResult second = testutil::Run({TONEHALL_BINARY}, dir.path());
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("Starting m.sqlite3"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("Address already in use"), std::string::npos) << second.err;
}

}  // namespace
