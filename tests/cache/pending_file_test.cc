/*
 * Tests PendingFile, a temporary file made beside a target and named from a dot, the target's file
 * name, a dot, a part that differs per call and the given suffix. Commit renames it over the
 * target. Destroying an uncommitted one, including an object it was moved into, removes the file,
 * while a moved-from object holds an empty path.
 */
#include "cache/pending_file.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testutil/temp_dir.h"

namespace cache {
namespace {

// lstat rather than stat, so a symlink counts as present even when what it points to is gone.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PendingFileTest, IsCreatedBesideTheTargetWithAHiddenNameAndTheSuffix) {
  testutil::TempDir dir;
  // The blank in the target's name must carry over into the temporary name.
  std::string target = dir.path() + "/7.mp3 128k.mp3";
  auto a = PendingFile::Create(target, ".mp3");
  auto b = PendingFile::Create(target, ".mp3");
  ASSERT_TRUE(a.ok()) << a.outcome().text();
  ASSERT_TRUE(b.ok()) << b.outcome().text();
  const std::string prefix = dir.path() + "/.7.mp3 128k.mp3.";
  for (const std::string& p : {a->path(), b->path()}) {
    EXPECT_EQ(p.substr(0, prefix.size()), prefix) << p;
    EXPECT_EQ(p.substr(p.size() - 4), ".mp3") << p;
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0644u) << p;  // readable like any cached copy
  }
  // Two pending files for one target never share a name.
  EXPECT_NE(a->path(), b->path());
  // Create makes only the temporary file; the target appears only on Commit.
  EXPECT_FALSE(Exists(target));
}

TEST(PendingFileTest, CommitReplacesTheTarget) {
  testutil::TempDir dir;
  std::string target = dir.WriteFile("5.opus96.ogg", "old copy");
  auto p = PendingFile::Create(target, ".ogg");
  ASSERT_TRUE(p.ok()) << p.outcome().text();
  std::string temp = p->path();
  std::ofstream(temp, std::ios::binary | std::ios::trunc) << "new copy";
  ASSERT_TRUE(p->Commit().ok());
  EXPECT_EQ(Read(target), "new copy");
  EXPECT_FALSE(Exists(temp));
  { PendingFile gone = std::move(*p); }  // a committed file is not removed afterwards
  EXPECT_EQ(Read(target), "new copy");
}

TEST(PendingFileTest, RemovedWhenNotCommitted) {
  testutil::TempDir dir;
  std::string target = dir.WriteFile("5.opus96.ogg", "old copy");
  std::string temp;
  {
    auto p = PendingFile::Create(target, ".ogg");
    ASSERT_TRUE(p.ok());
    PendingFile moved = std::move(*p);
    temp = moved.path();
    // The moved-from object gives up its path, so only the moved-to object removes the file.
    EXPECT_TRUE(p->path().empty());
    EXPECT_TRUE(Exists(temp));
  }
  EXPECT_FALSE(Exists(temp));
  EXPECT_EQ(Read(target), "old copy");  // the target is untouched
}

TEST(PendingFileTest, MissingDirectoryFailsWithTheSystemText) {
  testutil::TempDir dir;
  auto p = PendingFile::Create(dir.path() + "/missing/5.opus96.ogg", ".ogg");
  ASSERT_FALSE(p.ok());
  // The failure text is the system message alone, without the path.
  EXPECT_EQ(p.outcome().text(), "No such file or directory");
}

}  // namespace
}  // namespace cache
