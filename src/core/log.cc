/*
 * Builds and writes the logger's lines. LogTimePrefix formats a Unix time as the local
 * date-and-time prefix, and AppendPointer renders a pointer operand. WriteLogLine joins the
 * prefix, the operands and a newline, then writes the line to standard error under a mutex so that
 * lines from concurrent callers do not interleave.
 */
#include "core/log.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace core {

namespace detail {

void AppendPointer(std::string& out, const void* p) {
  if (p == nullptr) {
    out += "<nil>";
    return;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  out += buf;
}

}  // namespace detail

std::string LogTimePrefix(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm_local {};
  localtime_r(&t, &tm_local);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm_local.tm_year + 1900,
                tm_local.tm_mon + 1, tm_local.tm_mday, tm_local.tm_hour, tm_local.tm_min,
                tm_local.tm_sec);
  return buf;
}

void WriteLogLine(std::string_view operands) {
  static std::mutex mu;
  std::string line = LogTimePrefix(::time(nullptr));
  line += operands;
  line += '\n';
  std::lock_guard<std::mutex> lock(mu);
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    // An interrupted write is retried at the same offset; a short write goes on with the rest of
    // the line.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // standard error is gone; nothing else can be told
    done += static_cast<size_t>(n);
  }
}

}  // namespace core
