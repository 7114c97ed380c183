#pragma once

// Runs the real server binary from tests.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal or timed out
  std::string err;     // everything written to standard error
};

// Runs argv (argv[0] a path) in directory cwd, waits at most timeout_ms, and returns the exit code
// and standard error. A process still running at the timeout is killed.
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd, int timeout_ms = 20000);

// A free loopback TCP port at the time of the call.
uint16_t FreePort();

// A running server binary; killed and reaped on destruction.
class ServerProcess {
 public:
  // Starts argv in cwd with standard error going to cwd/stderr.log and waits until port accepts
  // connections (or the process ends). ok() tells whether it came up.
  ServerProcess(const std::vector<std::string>& argv, const std::string& cwd, uint16_t port);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool ok() const { return up_; }
  uint16_t port() const { return port_; }
  // What the server has written to standard error so far.
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  uint16_t port_;
  std::string log_path_;
  bool up_ = false;
};

}  // namespace testutil
