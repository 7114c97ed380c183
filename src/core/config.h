#pragma once

// The configuration file: one JSON object read once at start-up and never changed afterwards, so
// request threads read it without a lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/outcome.h"

namespace core {

// One transcoding preset: ffmpeg output options (split at single blanks) and the container format.
struct FfmpegConfig {
  std::string name;
  std::string args;
  std::string format;

  template <class V>
  void Fields(V& v) {
    v("name", name);
    v("args", args);
    v("format", format);
  }
};

struct APIConfig {
  std::string database_name;
  bool single_thread = false;
  std::string addr;
  int64_t ffmpeg_threads = 0;
  // Absent in the file: no list (written back as null); an empty list stays empty.
  std::optional<std::vector<FfmpegConfig>> ffmpeg_config_list;
  std::string secret;
  // Route path without the /api/v1 prefix -> highest role number admitted.
  std::map<std::string, int64_t> permission;

  template <class V>
  void Fields(V& v) {
    v("database_name", database_name);
    v("single_thread", single_thread);
    v("addr", addr);
    v("ffmpeg_threads", ffmpeg_threads);
    v("ffmpeg_config_list", ffmpeg_config_list);
    v("secret", secret);
    v("permission", permission);
  }
};

struct TmpfsConfig {
  int64_t file_life_time = 0;
  std::string root;

  template <class V>
  void Fields(V& v) {
    v("file_life_time", file_life_time);
    v("root", root);
  }
};

struct Config {
  APIConfig api;
  TmpfsConfig tmpfs;

  template <class V>
  void Fields(V& v) {
    v("api", api);
    v("tmpfs", tmpfs);
  }
};

// Reads the configuration file at path: the first JSON value only, keys matched without regard to
// letter case (exact match preferred), unknown keys ignored, null leaving a field at zero. Fails
// with the system's open error (naming the path), "EOF" for an empty file, or the JSON reader's
// text. Does not check the values (see CheckConfig).
Result<Config> LoadConfig(const std::string& path);

// Checks what the service cannot run without: a non-empty secret.
Outcome CheckConfig(const Config& config);

}  // namespace core
