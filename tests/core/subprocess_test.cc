/*
 * Tests Subprocess, which runs an argument vector without a shell, with standard input and error
 * on the null device and standard output piped back or discarded. Read returns 0 at the end of
 * output; Wait yields the exit code or fails with kChild when a signal ended the child; Finish
 * waits and turns a non-zero code into an "exit status N" failure. Destroying an object or
 * assigning over it kills and reaps a running child, and a moved-from or finished object reports
 * pid -1.
 */
#include "core/subprocess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testutil/temp_dir.h"

namespace core {
namespace {

// Reads the child's whole output.
std::string ReadAll(Subprocess& p) {
  std::string out;
  char buf[4096];
  for (;;) {
    Result<size_t> n = p.Read(buf);
    if (!n.ok()) {
      ADD_FAILURE() << "read: " << n.outcome().text();
      return out;
    }
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

Subprocess MustStart(const std::vector<std::string>& argv, StdoutMode mode = StdoutMode::kPipe) {
  Result<Subprocess> p = Subprocess::Start(argv, mode);
  if (!p.ok()) {
    ADD_FAILURE() << "start " << argv[0] << ": " << p.outcome().text();
    // Falls back to a child running true, so the test can go on with a usable object after
    // recording the failure.
    return std::move(*Subprocess::Start({"true"}, mode));
  }
  return std::move(*p);
}

TEST(SubprocessTest, PassesEveryArgumentUnchangedWithoutAShell) {
  // Empty arguments, blanks and shell characters reach the program as they are.
  Subprocess p = MustStart({"printf", "%s|", "a b", "", "$HOME", "*", "x;y", "  "});
  // printf reuses its format for each argument, so every argument, even the empty one, ends with a
  // bar.
  EXPECT_EQ(ReadAll(p), "a b||$HOME|*|x;y|  |");
  Result<int> code = p.Wait();
  ASSERT_TRUE(code.ok()) << code.outcome().text();
  EXPECT_EQ(*code, 0);
}

TEST(SubprocessTest, ExitCodes) {
  struct Case {
    const char* script;
    int code;
    const char* finish_text;  // empty: Finish succeeds
  };
  const Case cases[] = {
      {"exit 0", 0, ""},
      {"exit 1", 1, "exit status 1"},
      {"printf partial; exit 3", 3, "exit status 3"},
      {"exit 255", 255, "exit status 255"},
  };
  for (const Case& c : cases) {
    Subprocess p = MustStart({"sh", "-c", c.script});
    // Draining the pipe first keeps the child from stalling on a full pipe before Wait.
    ReadAll(p);
    Result<int> code = p.Wait();
    ASSERT_TRUE(code.ok()) << c.script << ": " << code.outcome().text();
    EXPECT_EQ(*code, c.code) << c.script;

    Subprocess q = MustStart({"sh", "-c", c.script}, StdoutMode::kDiscard);
    Outcome s = q.Finish();
    EXPECT_EQ(s.text(), c.finish_text) << c.script;
    EXPECT_EQ(s.ok(), std::string(c.finish_text).empty()) << c.script;
    if (!s.ok()) {
      EXPECT_EQ(s.code(), Code::kChild);
    }
  }
}

TEST(SubprocessTest, ProgramNotOnPathFailsWithThePlatformText) {
  Result<Subprocess> p = Subprocess::Start({"tonehall-no-such-program-x"}, StdoutMode::kPipe);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.outcome().code(), Code::kChild);
  // The text is the system message for the failed start, without the program name.
  EXPECT_EQ(p.outcome().text(), "No such file or directory");
}

TEST(SubprocessTest, ChildKilledBySignalIsAFailure) {
  Subprocess p = MustStart({"sh", "-c", "kill -9 $$"});
  Result<int> code = p.Wait();
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.outcome().text(), "signal: killed");
  EXPECT_EQ(code.outcome().code(), Code::kChild);
}

TEST(SubprocessTest, StandardInputAndErrorAreTheNullDevice) {
  Subprocess p = MustStart(
      {"sh", "-c", "readlink /proc/$$/fd/0; readlink /proc/$$/fd/2; readlink /proc/$$/fd/1"});
  std::string out = ReadAll(p);
  // Each "/dev/null\n" is ten characters, so the first 20 cover descriptors 0 and 2.
  EXPECT_EQ(out.substr(0, 20), "/dev/null\n/dev/null\n");
  EXPECT_EQ(out.substr(20, 5), "pipe:");
  EXPECT_TRUE(p.Finish().ok());
}

TEST(SubprocessTest, DiscardedOutputGoesToTheNullDevice) {
  testutil::TempDir dir;
  std::string file = dir.path() + "/fd1";
  // sh -c passes the argument after the script as $0; descriptor 3 copies 1, so readlink reports
  // the child's standard output and not its own redirected one.
  Subprocess p = MustStart({"sh", "-c", "exec 3>&1; readlink /proc/$$/fd/3 > \"$0\"", file},
                           StdoutMode::kDiscard);
  char buf[16];
  // In kDiscard mode there is no pipe, so Read fails instead of returning 0.
  EXPECT_FALSE(p.Read(buf).ok());  // nothing to read from
  ASSERT_TRUE(p.Finish().ok());
  std::ifstream in(file);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "/dev/null\n");
}

TEST(SubprocessTest, ChildrenDoNotInheritOtherChildrensPipes) {
  Subprocess first = MustStart({"sleep", "60"});
  char link[64] = {};
  std::string fd1 = "/proc/" + std::to_string(first.pid()) + "/fd/1";
  // readlink adds no terminating NUL, hence the zeroed buffer and the size minus one.
  ASSERT_GT(::readlink(fd1.c_str(), link, sizeof link - 1), 0);
  std::string first_pipe = link;
  ASSERT_EQ(first_pipe.substr(0, 5), "pipe:");

  Subprocess second = MustStart({"sh", "-c", "ls -l /proc/$$/fd/"});
  std::string listing = ReadAll(second);
  EXPECT_TRUE(second.Finish().ok());
  EXPECT_EQ(listing.find(first_pipe), std::string::npos) << listing;
}

TEST(SubprocessTest, ClosingOurEndKillsAWritingChildEvenWhenWeIgnoreSigpipe) {
  // Servers ignore SIGPIPE; the child must still die on its failed write.
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  Subprocess p = MustStart({"yes"});
  char buf[1024];
  Result<size_t> n = p.Read(buf);
  ASSERT_TRUE(n.ok());
  EXPECT_GT(*n, 0u);
  // The output is left unread; yes can only end once our read end is closed, and since an ignored
  // SIGPIPE survives exec, the child dies of it only if its disposition was reset to the default.
  Result<int> code = p.Wait();
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.outcome().text(), "signal: broken pipe");
}

// True when pid is neither running nor a zombie of ours.
bool Reaped(pid_t pid) {
  int status;
  // ECHILD from waitpid means no unwaited child with this pid, and ESRCH from kill means no such
  // process, not even a zombie.
  return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD && ::kill(pid, 0) < 0 &&
         errno == ESRCH;
}

TEST(SubprocessTest, DestructionKillsAndReapsARunningChild) {
  pid_t pid;
  {
    Subprocess p = MustStart({"sleep", "1000"});
    pid = p.pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_TRUE(Reaped(pid));
}

TEST(SubprocessTest, MovesHandOverTheChild) {
  Subprocess a = MustStart({"sh", "-c", "printf moved"});
  pid_t pid = a.pid();
  Subprocess b = std::move(a);
  EXPECT_EQ(a.pid(), -1);
  EXPECT_EQ(b.pid(), pid);
  EXPECT_EQ(ReadAll(b), "moved");
  EXPECT_TRUE(b.Finish().ok());

  // Assigning over a running child kills and reaps it.
  Subprocess sleeper = MustStart({"sleep", "1000"});
  pid_t sleeper_pid = sleeper.pid();
  // The old sleeper must be killed and reaped before the new child takes its place.
  sleeper = MustStart({"true"});
  EXPECT_TRUE(Reaped(sleeper_pid));
  EXPECT_TRUE(sleeper.Finish().ok());
}

TEST(SubprocessTest, WaitingTwiceFails) {
  Subprocess p = MustStart({"true"});
  EXPECT_TRUE(p.Finish().ok());
  EXPECT_EQ(p.pid(), -1);
  // After Finish there is no child left to wait for.
  EXPECT_FALSE(p.Wait().ok());
}

}  // namespace
}  // namespace core
