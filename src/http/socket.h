#pragma once

// A connected stream socket owned by one connection thread: blocking sends that finish the whole
// buffer or fail with the system's text, and receives with an optional time limit.

#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/outcome.h"
#include "core/unique_fd.h"

namespace httpd {

using core::UniqueFd;

class Socket {
 public:
  enum class RecvStatus { kData, kEof, kTimeout, kError };

  explicit Socket(int fd) : fd_(fd) {}

  int fd() const { return fd_.get(); }

  // Sends every byte of the buffers in order. On failure the text is the system's (e.g.
  // "Broken pipe"); the socket should not be written again.
  core::Outcome SendAll(std::span<iovec> bufs);

  // Sends length bytes of file fd starting at offset with sendfile(2). Fails with the system's
  // text, or "unexpected EOF" when the file ends early.
  core::Outcome SendFile(int file_fd, uint64_t offset, uint64_t length);

  // Receives into buf. timeout zero means no limit. Sets *got on kData.
  RecvStatus Recv(std::span<char> buf, std::chrono::milliseconds timeout, size_t* got);

  // Half-closes the sending side and discards what the client still sends for a short while,
  // so a reply sent before closing is not destroyed by a reset; then the socket is closed.
  void LingeringClose();

 private:
  core::Outcome Fail(int err);

  UniqueFd fd_;
  std::chrono::milliseconds recv_timeout_{0};  // the SO_RCVTIMEO now set on the socket
};

}  // namespace httpd
