#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/outcome.h"

namespace cache {

// What tests change in a Tmpfs; the service uses the defaults.
struct TmpfsOptions {
  // The clock in whole Unix seconds; empty: the system clock.
  std::function<int64_t()> now;
  // False: no cleaner thread; sweeps run only through Sweep().
  bool start_cleaner = true;
  // Called by a sweep just before it waits for a path's mutex, so a test knows where it stands.
  std::function<void(const std::string& path)> before_path_wait;
};

// The transcode cache: a directory of transcoded copies named <id>.<preset name>.<format>, the
// time of each copy's last use, one mutex per path serializing the writing and the removal of
// that file, and the cleaner thread that removes every copy unused for longer than the life time.
//
// Any thread may call every method. The object owns the cleaner thread; destruction stops and
// joins it (the service keeps its Tmpfs for the life of the process). PathLocks must not outlive
// the Tmpfs that gave them.
//
// Lock order: a path's own mutex, then guard_. guard_ is held only for map operations, never
// while waiting for a path's mutex, while a transcode runs or while a file is removed.
//
// A path's mutex stays filed while any thread holds it or waits for it: Lock counts the thread
// as a user under guard_ before it waits, and a sweep drops the entry of an expired path only
// when, holding that path's mutex, it finds no user counted. So a thread never continues under a
// mutex that is no longer its path's.
class Tmpfs {
 public:
  class PathLock;

  // Creates the directory config.root with its missing parents (mode 0755) when nothing exists
  // at that path, takes the files already in it that are named for one of presets into the
  // bookkeeping (their modification time as last use; other files are never touched), then
  // starts the cleaner, which sweeps at once and then one second after the end of each sweep.
  // Fails, code kIo, with the text "[tmpfs] Failed to create directory <root>" (the line the
  // caller logs before its fatal exit).
  static core::Result<std::unique_ptr<Tmpfs>> Create(const core::TmpfsConfig& config,
                                                     const std::vector<core::FfmpegConfig>& presets,
                                                     TmpfsOptions options = {});

  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  // The cached copy of file id in preset: root joined with "<id>.<name>.<format>", cleaned of
  // "." and ".." parts and doubled separators. Pure.
  std::string GetObjFilePath(int64_t id, const core::FfmpegConfig& preset) const;

  // Whether the bookkeeping holds path.
  bool Exits(const std::string& path);

  // Sets path's last use to now, adding it when absent. REQUIRES: the caller holds path's
  // PathLock when it adds a path (a transcode into it has just succeeded).
  void Record(const std::string& path);

  // The use of a cached copy: when the bookkeeping holds path, moves its last use to now and
  // returns true; otherwise returns false. Both under one hold of guard_, so a path the cleaner
  // has just dropped is never entered again without its mutex.
  bool RecordUse(const std::string& path);

  // Locks path's mutex (filing a new one when none is), waiting while another thread holds it.
  // The returned handle releases that very mutex on Unlock or destruction, on the same thread.
  PathLock Lock(const std::string& path);

  // One sweep of the cleaner: with one reading of the clock, every path whose last use lies more
  // than the life time back (strictly) is removed from the disk and from the bookkeeping. Waits
  // for each path's mutex in turn. Logs "[tmpfs] Failed to remove file" with the error when the
  // removal fails, then "[tmpfs] Deleted file" with the path in either case.
  void Sweep();

  const core::TmpfsConfig& config() const { return config_; }

 private:
  // A path's mutex and the number of threads holding it or waiting for it.
  struct PathMutex {
    std::mutex mu;
    int64_t users = 0;  // guarded by Tmpfs::guard_
  };

  Tmpfs(const core::TmpfsConfig& config, TmpfsOptions options);
  int64_t Now() const;
  void Adopt(const std::vector<core::FfmpegConfig>& presets);
  void CleanerLoop();
  void Release(const std::shared_ptr<PathMutex>& m);  // REQUIRES: m->mu is held

  const core::TmpfsConfig config_;
  const TmpfsOptions options_;

  std::mutex guard_;
  std::map<std::string, int64_t> record_;                    // guarded by guard_
  std::map<std::string, std::shared_ptr<PathMutex>> locks_;  // guarded by guard_

  std::mutex sweep_mu_;  // one sweep at a time

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;  // guarded by stop_mu_
  std::thread cleaner_;
};

// A held path mutex of a Tmpfs. Movable; releases the mutex on Unlock or destruction.
class Tmpfs::PathLock {
 public:
  PathLock(PathLock&& other) noexcept;
  PathLock& operator=(PathLock&& other) noexcept;
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;
  ~PathLock() { Unlock(); }

  // Releases the mutex; later calls do nothing.
  void Unlock();

  const std::string& path() const { return path_; }

 private:
  friend class Tmpfs;
  PathLock(Tmpfs* owner, std::string path, std::shared_ptr<PathMutex> m)
      : owner_(owner), path_(std::move(path)), m_(std::move(m)) {}

  Tmpfs* owner_ = nullptr;
  std::string path_;
  std::shared_ptr<PathMutex> m_;  // null once released
};

}  // namespace cache
