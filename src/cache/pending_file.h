#pragma once

#include <string>
#include <string_view>

#include "core/outcome.h"

namespace cache {

// A file being written for the cache: created empty under a unique name beside its target, it
// replaces the target only through Commit, so readers never see it half-written; destroyed
// without a Commit, it is removed. Its name starts with "." so the cache never takes it for a
// cached copy, and ends in suffix (a writer can pick the format from the extension).
//
// One thread uses a PendingFile; it is movable, not copyable.
class PendingFile {
 public:
  // Creates the file "<dir of target>/.<base of target>.XXXXXX<suffix>", mode 0644. Fails with the
  // system's text (code kIo), e.g. when the directory is missing.
  static core::Result<PendingFile> Create(const std::string& target, std::string_view suffix);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // The temporary file's path.
  const std::string& path() const { return path_; }

  // Renames the file onto the target, replacing whatever is there. Fails with the system's text;
  // the temporary file is then still removed on destruction.
  core::Outcome Commit();

 private:
  PendingFile(std::string path, std::string target)
      : path_(std::move(path)), target_(std::move(target)) {}
  void Remove();

  std::string path_;  // empty once committed or moved from
  std::string target_;
};

}  // namespace cache
