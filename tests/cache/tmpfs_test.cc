#include "cache/tmpfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testutil/temp_dir.h"

namespace cache {
namespace {

namespace fs = std::filesystem;

const core::FfmpegConfig kMp3{"mp3 128k", "-c:a libmp3lame -b:a 128k", "mp3"};
const core::FfmpegConfig kOpus{"opus96", "-c:a libopus -b:a 96k", "ogg"};

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void Touch(const std::string& path, const std::string& content = "audio") {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A cache in a fresh directory with a clock the test sets, and no cleaner thread unless asked.
class TmpfsTest : public testing::Test {
 protected:
  std::unique_ptr<Tmpfs> Make(int64_t life_time, std::vector<core::FfmpegConfig> presets = {},
                              TmpfsOptions options = {}) {
    if (!options.now) options.now = [this] { return now_.load(); };
    auto r = Tmpfs::Create(core::TmpfsConfig{life_time, root_}, presets, std::move(options));
    if (!r.ok()) {
      ADD_FAILURE() << r.outcome().text();
      return nullptr;
    }
    return std::move(*r);
  }
  // What a successful transcode does: write the copy under the path's lock, then record it.
  std::string Cache(Tmpfs& t, int64_t id, const core::FfmpegConfig& preset) {
    std::string path = t.GetObjFilePath(id, preset);
    Tmpfs::PathLock lock = t.Lock(path);
    Touch(path);
    t.Record(path);
    return path;
  }

  testutil::TempDir dir_;
  std::string root_ = dir_.path() + "/cache";
  std::atomic<int64_t> now_{1000};
};

TEST_F(TmpfsTest, CreatesTheMissingDirectoryWithItsParents) {
  root_ = dir_.path() + "/a/b/cache";
  auto t = Make(600);
  ASSERT_TRUE(t);
  struct stat st;
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
}

TEST_F(TmpfsTest, DirectoryThatCannotBeCreatedFailsWithTheFatalLine) {
  for (std::string root : {std::string(), std::string("/proc/tonehall-no-such/cache")}) {
    TmpfsOptions options;
    options.start_cleaner = false;
    auto r = Tmpfs::Create(core::TmpfsConfig{600, root}, {}, options);
    ASSERT_FALSE(r.ok()) << root;
    EXPECT_EQ(r.outcome().text(), "[tmpfs] Failed to create directory " + root);
  }
}

TEST_F(TmpfsTest, ExistingPathOfAnyKindIsLeftAsItIs) {
  Touch(root_, "not a directory");
  auto t = Make(600);
  ASSERT_TRUE(t);
  EXPECT_TRUE(fs::is_regular_file(root_));
}

TEST_F(TmpfsTest, ObjFilePathNamesIdPresetAndFormat) {
  root_ = dir_.path() + "/./c//d/../e/";
  TmpfsOptions options;
  options.start_cleaner = false;
  auto t = Make(600, {}, options);
  ASSERT_TRUE(t);
  const std::string base = dir_.path() + "/c/e/";
  struct Case {
    int64_t id;
    core::FfmpegConfig preset;
    std::string want;
  };
  const Case cases[] = {
      {42, kOpus, base + "42.opus96.ogg"},
      {7, kMp3, base + "7.mp3 128k.mp3"},                              // the blank stays
      {7, {"mp3 128k", "-b:a 320k", "mp3"}, base + "7.mp3 128k.mp3"},  // args take no part
      {-3, {"x", "", "flac"}, base + "-3.x.flac"},
      {0, {"", "", ""}, base + "0.."},
  };
  for (const Case& c : cases) EXPECT_EQ(t->GetObjFilePath(c.id, c.preset), c.want) << c.want;
}

TEST_F(TmpfsTest, ExpiresOnlyWhenOlderThanTheLifeTime) {
  struct Case {
    int64_t life_time;
    int64_t sweep_at;  // the copy is recorded at 1000
    bool kept;
  };
  const Case cases[] = {
      {600, 1600, true},  // age equal to the life time stays
      {600, 1601, false}, {0, 1000, true},
      {0, 1001, false},   {-1, 1000, false},  // a negative life time: gone at the first sweep
  };
  for (const Case& c : cases) {
    testutil::TempDir dir;
    root_ = dir.path() + "/cache";
    TmpfsOptions options;
    options.start_cleaner = false;
    auto t = Make(c.life_time, {}, options);
    ASSERT_TRUE(t);
    now_ = 1000;
    std::string path = Cache(*t, 5, kOpus);
    EXPECT_TRUE(t->Exits(path));
    now_ = c.sweep_at;
    testing::internal::CaptureStderr();
    t->Sweep();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t->Exits(path), c.kept) << c.life_time << " " << c.sweep_at;
    EXPECT_EQ(Exists(path), c.kept) << c.life_time << " " << c.sweep_at;
    EXPECT_EQ(log.find("[tmpfs] Deleted file " + path + "\n") != std::string::npos, !c.kept) << log;
    EXPECT_EQ(log.find("Failed"), std::string::npos) << log;
  }
}

TEST_F(TmpfsTest, UseMovesTheExpiryForward) {
  TmpfsOptions options;
  options.start_cleaner = false;
  auto t = Make(600, {}, options);
  ASSERT_TRUE(t);
  std::string path = Cache(*t, 5, kOpus);  // at 1000
  now_ = 1300;
  EXPECT_TRUE(t->RecordUse(path));
  EXPECT_FALSE(t->RecordUse(t->GetObjFilePath(6, kOpus)));  // unknown paths are not entered
  EXPECT_FALSE(t->Exits(t->GetObjFilePath(6, kOpus)));

  testing::internal::CaptureStderr();
  for (int64_t at : {1601, 1900}) {
    now_ = at;
    t->Sweep();
    EXPECT_TRUE(t->Exits(path)) << at;
  }
  now_ = 1901;
  t->Sweep();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(t->Exits(path));
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(t->RecordUse(path));  // a dropped path is not revived by a use
}

TEST_F(TmpfsTest, FileRemovedByHandLogsBothLinesAndIsDropped) {
  TmpfsOptions options;
  options.start_cleaner = false;
  auto t = Make(10, {}, options);
  ASSERT_TRUE(t);
  std::string path = Cache(*t, 9, kMp3);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  now_ = 1011;
  testing::internal::CaptureStderr();
  t->Sweep();
  std::string log = testing::internal::GetCapturedStderr();
  const std::regex want(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[tmpfs\] Failed to remove file .*)"
                        R"(No such file or directory\n)"
                        R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[tmpfs\] Deleted file )" +
                        std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                        "\n");
  EXPECT_TRUE(std::regex_match(log, want)) << log;
  EXPECT_FALSE(t->Exits(path));

  // The entry is gone: a later sweep has nothing to say about it.
  testing::internal::CaptureStderr();
  t->Sweep();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(TmpfsTest, SweepWaitsForAPathThatIsHeld) {
  std::promise<void> reached;
  std::atomic<bool> signalled{false};
  TmpfsOptions options;
  options.start_cleaner = false;
  const std::string* held_path = nullptr;
  options.before_path_wait = [&](const std::string& p) {
    if (held_path && p == *held_path && !signalled.exchange(true)) reached.set_value();
  };
  auto t = Make(10, {}, options);
  ASSERT_TRUE(t);
  std::string first = Cache(*t, 1, kOpus);  // "1.opus96.ogg" sorts before "2.opus96.ogg"
  std::string second = Cache(*t, 2, kOpus);
  held_path = &first;
  now_ = 2000;  // both expired

  Tmpfs::PathLock lock = t->Lock(first);
  testing::internal::CaptureStderr();
  std::thread sweeper([&] { t->Sweep(); });
  reached.get_future().wait();
  // The sweep stands at the held path; give a faulty one time to run ahead.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Exists(first));
  EXPECT_TRUE(t->Exits(first));
  EXPECT_TRUE(Exists(second));  // the rest of the sweep waits as well
  EXPECT_TRUE(t->Exits(second));
  lock.Unlock();
  sweeper.join();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(Exists(first));
  EXPECT_FALSE(Exists(second));
  EXPECT_FALSE(t->Exits(first));
}

TEST_F(TmpfsTest, AdoptsFilesOfAnEarlierRunNamedForAPreset) {
  ASSERT_TRUE(fs::create_directory(root_));
  const std::vector<core::FfmpegConfig> presets = {kMp3, kOpus, {"", "", "wav"}};
  const std::string adopted[] = {"7.mp3 128k.mp3", "8.opus96.ogg", "-2.opus96.ogg"};
  const std::string foreign[] = {
      "007.mp3 128k.mp3",          // not an id as the cache writes it
      "9.unknown.mp3",             // no such preset
      "x.opus96.ogg",              // no id
      "10..wav",                   // a preset with an empty name is never selected
      "11.opus96.mp3",             // wrong format for the preset
      ".5.opus96.ogg.Ab12Cd.ogg",  // a transcode in progress
      "notes.txt",
  };
  for (const std::string& name : adopted) Touch(root_ + "/" + name);
  for (const std::string& name : foreign) Touch(root_ + "/" + name);
  ASSERT_TRUE(fs::create_directory(root_ + "/12.opus96.ogg"));  // not a regular file
  const struct timespec times[2] = {{5000, 0}, {5000, 0}};
  for (const std::string& name : adopted) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + "/" + name).c_str(), times, 0), 0);
  }

  TmpfsOptions options;
  options.start_cleaner = false;
  auto t = Make(100, presets, options);
  ASSERT_TRUE(t);
  for (const std::string& name : adopted) EXPECT_TRUE(t->Exits(root_ + "/" + name)) << name;
  for (const std::string& name : foreign) EXPECT_FALSE(t->Exits(root_ + "/" + name)) << name;

  testing::internal::CaptureStderr();
  now_ = 5100;  // the modification time counts as the last use
  t->Sweep();
  for (const std::string& name : adopted) EXPECT_TRUE(Exists(root_ + "/" + name)) << name;
  now_ = 5101;
  t->Sweep();
  testing::internal::GetCapturedStderr();
  for (const std::string& name : adopted) EXPECT_FALSE(Exists(root_ + "/" + name)) << name;
  for (const std::string& name : foreign) EXPECT_TRUE(Exists(root_ + "/" + name)) << name;
  EXPECT_TRUE(fs::is_directory(root_ + "/12.opus96.ogg"));
}

TEST_F(TmpfsTest, CleanerThreadSweepsAtOnce) {
  ASSERT_TRUE(fs::create_directory(root_));
  std::string stale = root_ + "/3.opus96.ogg";
  Touch(stale);
  const struct timespec times[2] = {{100, 0}, {100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), times, 0), 0);
  std::promise<void> swept;
  std::atomic<bool> signalled{false};
  TmpfsOptions options;  // with the cleaner thread
  options.before_path_wait = [&](const std::string&) {
    if (!signalled.exchange(true)) swept.set_value();
  };
  testing::internal::CaptureStderr();
  {
    auto t = Make(10, {kOpus}, options);
    ASSERT_TRUE(t);
    swept.get_future().wait();
    while (t->Exits(stale)) std::this_thread::yield();
  }  // destruction stops and joins the cleaner
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(Exists(stale));
  EXPECT_NE(log.find("[tmpfs] Deleted file " + stale), std::string::npos) << log;
}

// Writers, users and sweeps on a few paths at once, with every copy expiring at the next sweep
// so that path mutexes are dropped and filed anew all the time. Run under TSan in CI.
TEST_F(TmpfsTest, ConcurrentLocksUsesAndSweepsKeepTheInvariants) {
  TmpfsOptions options;  // the cleaner thread runs, and a second thread sweeps too
  auto t = Make(-1, {kOpus}, options);
  ASSERT_TRUE(t);
  constexpr int kPaths = 3;
  constexpr int kRounds = 300;
  std::vector<std::string> paths;
  for (int i = 0; i < kPaths; ++i) paths.push_back(t->GetObjFilePath(i, kOpus));
  std::atomic<int> inside[kPaths] = {};
  std::atomic<int> violations{0};
  std::atomic<bool> done{false};

  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round) {
        int i = (w + round) % kPaths;
        Tmpfs::PathLock lock = t->Lock(paths[i]);
        if (inside[i].fetch_add(1) != 0) ++violations;              // two holders of one path
        if (t->Exits(paths[i]) && !Exists(paths[i])) ++violations;  // recorded yet gone
        Touch(paths[i]);
        t->Record(paths[i]);
        if (!Exists(paths[i])) ++violations;  // removed while held
        inside[i].fetch_sub(1);
        lock.Unlock();
        t->RecordUse(paths[(i + 1) % kPaths]);
      }
    });
  }
  std::thread sweeper([&] {
    while (!done) {
      ++now_;
      t->Sweep();
    }
  });
  for (std::thread& th : threads) th.join();
  done = true;
  sweeper.join();
  t.reset();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(violations.load(), 0);
}

}  // namespace
}  // namespace cache
