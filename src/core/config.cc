/*
 * Reads the configuration file whole into memory and decodes it as JSON into a Config; checking
 * the decoded values is a separate step, CheckConfig, so a file may load successfully and still be
 * refused.
 */
#include "core/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/json.h"
#include "core/unique_fd.h"

namespace core {

Result<Config> LoadConfig(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Outcome(Code::kIo, "open " + path + ": " + std::strerror(errno));
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A read interrupted by a signal is retried rather than reported as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Outcome(Code::kIo, "read " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  Config config;
  if (Outcome s = DecodeJson(text, config); !s.ok()) return s;
  return config;
}

Outcome CheckConfig(const Config& config) {
  // Only the secret is checked; every other field may keep its zero value.
  if (config.api.secret.empty()) {
    return Outcome(Code::kBadInput,
                   "api.secret is missing in the configuration: set it to a long random text");
  }
  return {};
}

}  // namespace core
