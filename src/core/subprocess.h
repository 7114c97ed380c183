#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/outcome.h"

namespace core {

// Where a child's standard output goes.
enum class StdoutMode {
  kPipe,     // a pipe that the owner reads with Read
  kDiscard,  // the null device
};

// A child process started from an argument vector (never through a shell), its standard input
// and standard error on the null device and its standard output piped to us or discarded.
//
// Destroying one not yet waited for kills (SIGKILL) and reaps it: an early return or a hung-up
// client leaves no zombie and no busy transcoder. Every descriptor we open is close-on-exec, so
// children never inherit server sockets or each other's pipes.
//
// One Subprocess is used by one thread at a time; it is movable, not copyable.
class Subprocess {
 public:
  // Starts argv[0], looked up on PATH, with argv as its arguments. Fails with the platform's
  // text for the reason it could not be started ("No such file or directory" for a program
  // that is not on PATH), code kChild. REQUIRES: argv is not empty.
  static Result<Subprocess> Start(const std::vector<std::string>& argv, StdoutMode mode);

  Subprocess(Subprocess&& other) noexcept;
  Subprocess& operator=(Subprocess&& other) noexcept;
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;
  ~Subprocess();

  // Reads the next bytes of the child's standard output into buf; 0 means the output ended.
  // Fails with the system's text, or when there is no output pipe (kDiscard, or after
  // CloseOutput).
  Result<size_t> Read(std::span<char> buf);

  // Closes our end of the output pipe: a child still writing to it then dies on its failed
  // write. Nothing happens when there is no pipe.
  void CloseOutput();

  // Closes the output pipe (see CloseOutput) and waits for the child to end. Returns its exit
  // code, zero or not. A child ended by a signal is a failure whose text names the signal
  // ("signal: killed", "signal: broken pipe"). Fails when the child was already waited for.
  Result<int> Wait();

  // Wait, with every exit code but 0 turned into the failure "exit status N" (code kChild).
  Outcome Finish();

  // The child's process id, or -1 once it has been waited for (or after a move).
  pid_t pid() const { return pid_; }

 private:
  Subprocess(pid_t pid, int out_fd) : pid_(pid), out_fd_(out_fd) {}
  void Release();  // kills and reaps a child not yet waited for, closes the pipe

  pid_t pid_ = -1;
  int out_fd_ = -1;  // read end of the child's standard output, or -1
};

}  // namespace core
