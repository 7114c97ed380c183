/*
 * Wraps blocking system calls on the owned socket descriptor, so each operation either completes
 * or reports the system's error text through Fail. SendAll and SendFile loop until every byte is
 * written and retry on EINTR. Recv caches the SO_RCVTIMEO value it last set, so repeated calls
 * with the same limit skip setsockopt. LingeringClose uses Recv with a shrinking limit to drain
 * input before the descriptor is released.
 */
#include "http/socket.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace httpd {

// Turns an errno value into a kIo outcome carrying strerror's text.
core::Outcome Socket::Fail(int err) { return core::Outcome(core::Code::kIo, std::strerror(err)); }

core::Outcome Socket::SendAll(std::span<iovec> bufs) {
  size_t first = 0;
  while (first < bufs.size()) {
    // Empty buffers are stepped over, so msg_iov always starts at a buffer with bytes left.
    if (bufs[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = &bufs[first];
    // The kernel rejects more than IOV_MAX entries in one call, so a longer span is sent in
    // several rounds.
    msg.msg_iovlen = std::min<size_t>(bufs.size() - first, IOV_MAX);
    // MSG_NOSIGNAL makes writing to a peer that has closed fail with EPIPE instead of raising
    // SIGPIPE.
    ssize_t n = ::sendmsg(fd_.get(), &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    auto left = static_cast<size_t>(n);
    // Whole buffers that were sent are skipped, and the partly sent one is trimmed in place, so
    // the caller's iovecs are modified. Example: buffers of 10 and 20 bytes with n = 15 leave
    // first = 1, with its base advanced by 5 and its length set to 15.
    while (first < bufs.size() && left >= bufs[first].iov_len) {
      left -= bufs[first].iov_len;
      ++first;
    }
    if (left > 0) {
      bufs[first].iov_base = static_cast<char*>(bufs[first].iov_base) + left;
      bufs[first].iov_len -= left;
    }
  }
  return {};
}

core::Outcome Socket::SendFile(int file_fd, uint64_t offset, uint64_t length) {
  auto off = static_cast<off_t>(offset);
  while (length > 0) {
    // Each call asks for at most 1 GiB; the kernel advances off by the bytes it sent.
    size_t step = static_cast<size_t>(std::min<uint64_t>(length, 1u << 30));
    ssize_t n = ::sendfile(fd_.get(), file_fd, &off, step);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    // A zero return with bytes still owed means the file is shorter than offset plus length.
    if (n == 0) return core::Outcome(core::Code::kIo, "unexpected EOF");
    length -= static_cast<uint64_t>(n);
  }
  return {};
}

Socket::RecvStatus Socket::Recv(std::span<char> buf, std::chrono::milliseconds timeout,
                                size_t* got) {
  // setsockopt is called only when the limit changes; a zero timeval means no limit.
  if (timeout != recv_timeout_) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // Example: 1500 ms gives tv_sec 1 and tv_usec 500000.
    tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
      return RecvStatus::kError;
    }
    recv_timeout_ = timeout;
  }
  for (;;) {
    ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return RecvStatus::kData;
    }
    if (n == 0) return RecvStatus::kEof;
    if (errno == EINTR) continue;
    // An expired SO_RCVTIMEO shows up as EAGAIN or EWOULDBLOCK.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return RecvStatus::kTimeout;
    return RecvStatus::kError;
  }
}

void Socket::LingeringClose() {
  // Half-closing first sends the FIN while the reading side still accepts input.
  if (!fd_.valid()) return;
  ::shutdown(fd_.get(), SHUT_WR);
  // Read and drop for at most about two seconds and 64 MiB; whatever comes later is the
  // client's loss.
  constexpr uint64_t kMaxDrain = 64u << 20;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  char sink[4096];
  uint64_t drained = 0;
  while (drained < kMaxDrain) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The loop stops before the remaining time reaches zero, because passing zero to Recv would
    // remove the time limit.
    if (left.count() <= 0) break;
    size_t got = 0;
    if (Recv(sink, left, &got) != RecvStatus::kData) break;
    drained += got;
  }
  // Assigning an empty UniqueFd closes the descriptor. EOF, a timeout, an error or the byte cap
  // all end up here.
  fd_ = UniqueFd();
}

}  // namespace httpd
