/*
 * Launches the server binary as a child process for tests. Spawn forks, moves the child into cwd,
 * points standard error at a given file and standard input and output at /dev/null, then execs.
 * Run polls the child every 10 ms until it exits or the deadline passes, then reads back its
 * stderr file. ServerProcess instead polls the port until it accepts a connection or the child
 * dies, and its destructor kills and reaps any child it still tracks.
 */
#include "testutil/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace testutil {

namespace {

pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, int err_fd) {
  pid_t pid = fork();
  // The parent returns here, including -1 when fork fails; only the child continues. Exit code 127
  // marks a failed chdir or exec.
  if (pid != 0) return pid;
  if (chdir(cwd.c_str()) != 0) _exit(127);
  dup2(err_fd, 2);
  int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, 0);
  dup2(null_fd, 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execv does no PATH search, so argv[0] must be a path.
  execv(args[0], args.data());
  _exit(127);
}

bool CanConnect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

RunResult Run(const std::vector<std::string>& argv, const std::string& cwd, int timeout_ms) {
  // The stderr file lives in cwd, so separate directories keep runs apart; it is unlinked after
  // reading.
  std::string err_path = cwd + "/.run_stderr";
  int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = Spawn(argv, cwd, err_fd);
  // The parent closes its copy at once; the child keeps its own duplicate as fd 2.
  close(err_fd);
  RunResult result;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child killed by a signal is not WIFEXITED, so exit_code keeps its -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.err = ReadFile(err_path);
  unlink(err_path.c_str());
  return result;
}

uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the kernel pick one; after close, the port is free only until something
  // else takes it.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const std::string& cwd,
                             uint16_t port)
    : port_(port), log_path_(cwd + "/stderr.log") {
  int err_fd = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = Spawn(argv, cwd, err_fd);
  close(err_fd);
  // Up to 1000 tries 10 ms apart, roughly ten seconds plus connect time.
  for (int i = 0; i < 1000; ++i) {
    if (CanConnect(port_)) {
      up_ = true;
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Setting pid_ to -1 after an early exit tells the destructor there is nothing to kill; up_
      // stays false.
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string ServerProcess::Log() const { return ReadFile(log_path_); }

}  // namespace testutil
