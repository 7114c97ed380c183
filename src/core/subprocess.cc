/*
 * Starts a child with posix_spawnp and owns it until it is reaped. Start sets up the optional
 * output pipe, the descriptor redirections and the signal settings, then hands the pid and the
 * pipe's read end to a Subprocess. Read and CloseOutput use that read end, while Wait and Finish
 * close it first and reap the child, setting pid_ to -1. Release runs on destruction and
 * move-assignment and kills and reaps a child not yet waited for.
 */
#include "core/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/unique_fd.h"

extern char** environ;

namespace core {

namespace {

// Turns an error number into the system's text, e.g. ENOENT gives "No such file or directory".
std::string ErrnoText(int err) { return std::generic_category().message(err); }

// The spawn file actions, destroyed on every way out.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

// The spawn attributes, destroyed on every way out.
class SpawnAttr {
 public:
  SpawnAttr() { posix_spawnattr_init(&attr_); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// "signal: broken pipe" for SIGPIPE: the platform's description in lower case.
std::string SignalText(int sig) {
  const char* descr = sigdescr_np(sig);
  // Without a description from the platform, the text falls back to "signal N".
  std::string text = descr ? descr : "signal " + std::to_string(sig);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "signal: " + text;
}

}  // namespace

Result<Subprocess> Subprocess::Start(const std::vector<std::string>& argv, StdoutMode mode) {
  UniqueFd read_end, write_end;
  if (mode == StdoutMode::kPipe) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of every child; this child gets the write end only as
    // the dup2 copy on its standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return Outcome(Code::kChild, ErrnoText(errno));
    // Held by UniqueFd, so an early return on a failed spawn closes both ends.
    read_end.Reset(fds[0]);
    write_end.Reset(fds[1]);
  }

  FileActions actions;
  // The dup2 comes first so that a pipe end that happens to be descriptor 0 or 2 is moved
  // before that descriptor is reopened on the null device.
  if (mode == StdoutMode::kPipe) {
    posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  // A server ignores SIGPIPE and a request thread may block signals; the child gets neither,
  // so that it dies on a write into a pipe nobody reads any more.
  SpawnAttr attr;
  sigset_t none, pipe_default;
  sigemptyset(&none);
  sigemptyset(&pipe_default);
  sigaddset(&pipe_default, SIGPIPE);
  posix_spawnattr_setsigmask(attr.get(), &none);
  posix_spawnattr_setsigdefault(attr.get(), &pipe_default);
  // Without these flags the empty mask and the SIGPIPE default set above would not be applied.
  posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // posix_spawnp takes char* const[], hence the cast; the strings live in argv for the whole call,
  // and the list ends with the null pointer that exec requires.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp returns its error number instead of setting errno, so err is what goes to
  // ErrnoText.
  int err = ::posix_spawnp(&pid, args[0], actions.get(), attr.get(), args.data(), environ);
  if (err != 0) return Outcome(Code::kChild, ErrnoText(err));
  // Our write end closes when write_end goes out of scope here, so once the child closes its
  // output Read returns 0.
  return Subprocess(pid, read_end.release());
}

Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), out_fd_(std::exchange(other.out_fd_, -1)) {}

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept {
  if (this != &other) {
    // The child this object held is killed and reaped before another's is taken over.
    Release();
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
  }
  return *this;
}

Subprocess::~Subprocess() { Release(); }

void Subprocess::Release() {
  CloseOutput();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Retrying on EINTR ensures that the killed child is reaped and leaves no zombie.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

Result<size_t> Subprocess::Read(std::span<char> buf) {
  if (out_fd_ < 0) return Outcome(Code::kChild, "read: the child's output is not piped to us");
  for (;;) {
    ssize_t n = ::read(out_fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Outcome(Code::kChild, ErrnoText(errno));
  }
}

void Subprocess::CloseOutput() {
  if (out_fd_ >= 0) ::close(std::exchange(out_fd_, -1));
}

Result<int> Subprocess::Wait() {
  CloseOutput();
  if (pid_ <= 0) return Outcome(Code::kChild, "wait: the child was already waited for");
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  int err = errno;
  // Cleared even when waitpid failed, so a second Wait reports "already waited for" and Release
  // kills nothing.
  pid_ = -1;
  if (got < 0) return Outcome(Code::kChild, ErrnoText(err));
  // A child ended by SIGKILL gives "signal: killed"; a normal exit returns its code, zero or not.
  if (WIFSIGNALED(status)) return Outcome(Code::kChild, SignalText(WTERMSIG(status)));
  return WEXITSTATUS(status);
}

Outcome Subprocess::Finish() {
  Result<int> code = Wait();
  if (!code.ok()) return code.outcome();
  // E.g. exit code 3 becomes the failure "exit status 3".
  if (*code != 0) return Outcome(Code::kChild, "exit status " + std::to_string(*code));
  return {};
}

}  // namespace core
