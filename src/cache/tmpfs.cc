#include "cache/tmpfs.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/log.h"

namespace cache {

namespace {

std::string ErrnoText(int err) { return std::generic_category().message(err); }

// mkdir -p with mode 0755: creates path and every missing parent. Succeeds when path ends up
// being a directory.
bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  if (errno == EEXIST) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  if (errno != ENOENT) return false;
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return false;
  size_t slash = path.find_last_of('/', end);
  if (slash == std::string::npos) return false;
  std::string parent = path.substr(0, slash == 0 ? 1 : slash);
  if (parent == path || !MakeDirs(parent)) return false;
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  struct stat st;
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The id part of a cache file name, when it is an id written the way GetObjFilePath writes it.
std::optional<int64_t> ParseId(std::string_view text) {
  int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (std::to_string(id) != text) return std::nullopt;  // no leading zeros or plus sign
  return id;
}

}  // namespace

core::Result<std::unique_ptr<Tmpfs>> Tmpfs::Create(const core::TmpfsConfig& config,
                                                   const std::vector<core::FfmpegConfig>& presets,
                                                   TmpfsOptions options) {
  // Only a path that does not exist is created; whatever else is there is left to fail later.
  struct stat st;
  if (::stat(config.root.c_str(), &st) != 0 && errno == ENOENT && !MakeDirs(config.root)) {
    return core::Outcome(core::Code::kIo, "[tmpfs] Failed to create directory " + config.root);
  }
  std::unique_ptr<Tmpfs> tmpfs(new Tmpfs(config, std::move(options)));
  tmpfs->Adopt(presets);
  if (tmpfs->options_.start_cleaner)
    tmpfs->cleaner_ = std::thread(&Tmpfs::CleanerLoop, tmpfs.get());
  return tmpfs;
}

Tmpfs::Tmpfs(const core::TmpfsConfig& config, TmpfsOptions options)
    : config_(config), options_(std::move(options)) {}

Tmpfs::~Tmpfs() {
  {
    std::lock_guard<std::mutex> lock(stop_mu_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  if (cleaner_.joinable()) cleaner_.join();
}

int64_t Tmpfs::Now() const {
  if (options_.now) return options_.now();
  return static_cast<int64_t>(std::time(nullptr));
}

std::string Tmpfs::GetObjFilePath(int64_t id, const core::FfmpegConfig& preset) const {
  std::string name = std::to_string(id) + "." + preset.name + "." + preset.format;
  return (std::filesystem::path(config_.root) / name).lexically_normal().string();
}

// Files of an earlier run: <id>.<name>.<format> of a preset that can be selected (a preset
// with an empty name never is), regular files only.
void Tmpfs::Adopt(const std::vector<core::FfmpegConfig>& presets) {
  std::error_code ec;
  std::filesystem::directory_iterator it(config_.root, ec);
  if (ec) return;
  std::lock_guard<std::mutex> lock(guard_);
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = it->path().filename().string();
    size_t dot = name.find('.');
    if (dot == std::string::npos) continue;
    std::optional<int64_t> id = ParseId(std::string_view(name).substr(0, dot));
    if (!id) continue;
    std::string_view rest = std::string_view(name).substr(dot + 1);
    for (const core::FfmpegConfig& preset : presets) {
      if (preset.name.empty() || rest != preset.name + "." + preset.format) continue;
      struct stat st;
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) break;
      std::string path = GetObjFilePath(*id, preset);
      record_[path] = static_cast<int64_t>(st.st_mtim.tv_sec);
      if (!locks_.count(path)) locks_[path] = std::make_shared<PathMutex>();
      break;
    }
  }
}

bool Tmpfs::Exits(const std::string& path) {
  std::lock_guard<std::mutex> lock(guard_);
  return record_.count(path) > 0;
}

void Tmpfs::Record(const std::string& path) {
  int64_t now = Now();
  std::lock_guard<std::mutex> lock(guard_);
  record_[path] = now;
  // Every recorded path has its mutex filed, or the cleaner would never look at it.
  if (!locks_.count(path)) locks_[path] = std::make_shared<PathMutex>();
}

bool Tmpfs::RecordUse(const std::string& path) {
  int64_t now = Now();
  std::lock_guard<std::mutex> lock(guard_);
  auto it = record_.find(path);
  if (it == record_.end()) return false;
  it->second = now;
  return true;
}

Tmpfs::PathLock Tmpfs::Lock(const std::string& path) {
  std::shared_ptr<PathMutex> m;
  {
    std::lock_guard<std::mutex> lock(guard_);
    std::shared_ptr<PathMutex>& slot = locks_[path];
    if (!slot) slot = std::make_shared<PathMutex>();
    m = slot;
    ++m->users;  // counted before waiting, so no sweep drops it from under us
  }
  m->mu.lock();
  return PathLock(this, path, std::move(m));
}

// REQUIRES: the calling thread holds m->mu.
void Tmpfs::Release(const std::shared_ptr<PathMutex>& m) {
  {
    std::lock_guard<std::mutex> lock(guard_);
    --m->users;
  }
  m->mu.unlock();
}

void Tmpfs::Sweep() {
  std::lock_guard<std::mutex> sweeping(sweep_mu_);
  const int64_t now = Now();
  std::vector<std::pair<std::string, std::shared_ptr<PathMutex>>> paths;
  {
    std::lock_guard<std::mutex> lock(guard_);
    paths.assign(locks_.begin(), locks_.end());
  }
  for (const auto& [path, m] : paths) {
    if (options_.before_path_wait) options_.before_path_wait(path);
    std::lock_guard<std::mutex> held(m->mu);
    {
      // The record goes first, so a use refreshed while the file is removed cannot revive it.
      std::lock_guard<std::mutex> lock(guard_);
      auto it = record_.find(path);
      if (it == record_.end() || !(now - it->second > config_.file_life_time)) continue;
      record_.erase(it);
    }
    if (::unlink(path.c_str()) != 0) {
      core::Log("[tmpfs] Failed to remove file", "remove " + path + ": " + ErrnoText(errno));
    }
    core::Log("[tmpfs] Deleted file", path);
    std::lock_guard<std::mutex> lock(guard_);
    auto it = locks_.find(path);
    if (m->users == 0 && it != locks_.end() && it->second == m) locks_.erase(it);
  }
}

void Tmpfs::CleanerLoop() {
  std::unique_lock<std::mutex> lock(stop_mu_);
  while (!stop_) {
    lock.unlock();
    Sweep();
    lock.lock();
    stop_cv_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; });
  }
}

Tmpfs::PathLock::PathLock(PathLock&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      path_(std::move(other.path_)),
      m_(std::move(other.m_)) {}

Tmpfs::PathLock& Tmpfs::PathLock::operator=(PathLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    owner_ = std::exchange(other.owner_, nullptr);
    path_ = std::move(other.path_);
    m_ = std::move(other.m_);
  }
  return *this;
}

void Tmpfs::PathLock::Unlock() {
  if (!m_) return;
  owner_->Release(m_);
  m_.reset();
}

}  // namespace cache
