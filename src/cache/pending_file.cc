/*
 * Keeps a new file under a hidden temporary name beside its target until Commit renames it onto
 * the target, so the target path only ever names a complete file. The object owns the temporary
 * path and unlinks it when destroyed or move-assigned, unless Commit has already succeeded. Create
 * makes the empty file and Commit moves it into place.
 */
#include "cache/pending_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace cache {

// Example: target "music/a.mp3" with suffix ".mp3" gives "music/.a.mp3.XXXXXX.mp3". The suffix
// length tells mkostemps where the six X's end, and keeping the same directory keeps the later
// rename on one filesystem.
core::Result<PendingFile> PendingFile::Create(const std::string& target, std::string_view suffix) {
  size_t slash = target.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string name = dir + "." + base + ".XXXXXX" + std::string(suffix);
  int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return core::Outcome(core::Code::kIo, std::generic_category().message(errno));
  // mkostemps makes the file private (0600); a cached copy is as readable as its directory.
  ::fchmod(fd, 0644);
  ::close(fd);
  return PendingFile(std::move(name), target);
}

// Leaving other's path empty means its destructor unlinks nothing.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : path_(std::exchange(other.path_, std::string())), target_(std::move(other.target_)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    // The file this object still owns is dropped before it takes over other's.
    Remove();
    path_ = std::exchange(other.path_, std::string());
    target_ = std::move(other.target_);
  }
  return *this;
}

PendingFile::~PendingFile() { Remove(); }

void PendingFile::Remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

core::Outcome PendingFile::Commit() {
  if (path_.empty()) return core::Outcome(core::Code::kIo, "the pending file is gone");
  if (std::rename(path_.c_str(), target_.c_str()) != 0) {
    return core::Outcome(core::Code::kIo, std::generic_category().message(errno));
  }
  // The path is cleared only after a successful rename. A failed rename keeps it, so the
  // destructor still removes the temporary file, and a second Commit returns kIo.
  path_.clear();
  return {};
}

}  // namespace cache
