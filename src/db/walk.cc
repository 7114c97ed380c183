#include "db/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "db/records.h"

namespace db {

namespace {

core::Outcome OsError(std::string_view op, const std::string& path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += std::generic_category().message(err);
  return core::Outcome(core::Code::kIo, std::move(text));
}

WalkEntry EntryFromStat(std::string name, const struct stat& st) {
  WalkEntry entry;
  entry.name = std::move(name);
  entry.is_dir = S_ISDIR(st.st_mode);
  entry.size = static_cast<int64_t>(st.st_size);
  return entry;
}

core::Result<WalkEntry> Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return OsError("lstat", path, errno);
  return EntryFromStat(BaseName(path), st);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// One entry of a directory: its path and what lstat said of it (or why it could not say).
struct Child {
  std::string path;
  core::Result<WalkEntry> entry;
};

// The entries of directory path (without "." and ".."), sorted in ascending byte order of their
// names, each already examined. Examining them relative to the open directory spares the
// kernel resolving the whole path again for every entry; the directory is closed before the
// caller descends, so a deep tree holds one descriptor at a time.
core::Result<std::vector<Child>> ReadDir(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return OsError("open", path, errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return OsError("readdirent", path, errno);
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // std::string compares as unsigned bytes, which is the order the walk promises.
  std::sort(names.begin(), names.end());
  std::vector<Child> children;
  children.reserve(names.size());
  for (std::string& name : names) {
    std::string child = JoinPath(path, name);
    struct stat st;
    if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      core::Outcome error = OsError("lstat", child, errno);
      children.push_back(Child{std::move(child), std::move(error)});
    } else {
      children.push_back(Child{std::move(child), EntryFromStat(std::move(name), st)});
    }
  }
  return children;
}

core::Outcome Visit(const std::string& path, const WalkEntry& entry, const WalkStep& step) {
  if (!entry.is_dir) return step(path, &entry, core::Outcome());
  core::Result<std::vector<Child>> children = ReadDir(path);
  if (!children.ok()) return step(path, &entry, children.outcome());
  if (core::Outcome s = step(path, &entry, core::Outcome()); !s.ok()) return s;
  for (const Child& c : *children) {
    core::Outcome s =
        c.entry.ok() ? Visit(c.path, *c.entry, step) : step(c.path, nullptr, c.entry.outcome());
    if (!s.ok()) return s;
  }
  return {};
}

}  // namespace

core::Outcome WalkTree(const std::string& root, const WalkStep& step) {
  core::Result<WalkEntry> entry = Lstat(root);
  if (!entry.ok()) return step(root, nullptr, entry.outcome());
  return Visit(root, *entry, step);
}

std::string_view Extension(std::string_view name) {
  for (size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '.') return name.substr(i - 1);
    if (c == '/' || c == '\\') break;
  }
  return {};
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  if (size_t slash = path.rfind('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  return std::string(path);
}

std::pair<std::string_view, std::string_view> SplitPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {path.substr(0, 0), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace db
