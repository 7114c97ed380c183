// Transcoding by ffmpeg: the preset list, the live stream (ffmpeg's standard output copied into
// the reply as it arrives), and copies prepared into the transcode cache and served from there
// with ranges and conditions.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/beast/http.hpp>

#include "api/api.h"
#include "cache/pending_file.h"
#include "cache/tmpfs.h"
#include "core/log.h"
#include "core/subprocess.h"
#include "core/url.h"
#include "http/static_files.h"

namespace api {

namespace {

namespace http = boost::beast::http;

// How much of ffmpeg's output one read moves into the reply.
constexpr size_t kStreamBytes = 64 * 1024;

struct FfmpegConfigList {
  std::optional<std::vector<core::FfmpegConfig>> ffmpeg_config_list;  // null when not configured
  template <class V>
  void Fields(V& v) {
    v("ffmpeg_config_list", ffmpeg_config_list);
  }
};

struct PrepareFileStreamDirectRequest {
  int64_t id = -1;  // a missing key stays negative and is refused
  std::string config_name;
  template <class V>
  void Fields(V& v) {
    v("id", id);
    v("config_name", config_name);
  }
};

struct PrepareFileStreamDirectResponse {
  db::File file;  // filesize is the cached copy's size
  template <class V>
  void Fields(V& v) {
    v("file", file);
  }
};

// The preset's options, split at every single blank: doubled, leading or trailing blanks give
// empty pieces, and an empty text gives one empty piece. Nothing is quoted or escaped.
std::vector<std::string> SplitArgs(const std::string& args) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t blank = args.find(' ', start);
    pieces.push_back(args.substr(start, blank - start));
    if (blank == std::string::npos) return pieces;
    start = blank + 1;
  }
}

// A file name as an ffmpeg argument: a relative path is written "./path", so that a name such as
// "http:x" or "concat:a|b" is never taken for one of ffmpeg's protocols.
std::string FfmpegPath(const std::string& path) {
  return !path.empty() && path[0] == '/' ? path : "./" + path;
}

// ffmpeg, its thread count and input, then the preset's options; the caller adds the output.
std::vector<std::string> FfmpegArgs(int64_t threads, const std::string& input,
                                    const core::FfmpegConfig& preset) {
  std::vector<std::string> argv = {"ffmpeg", "-threads", std::to_string(threads), "-i",
                                   FfmpegPath(input)};
  for (std::string& piece : SplitArgs(preset.args)) argv.push_back(std::move(piece));
  return argv;
}

std::string InlineDisposition(const std::string& name) {
  return "inline; filename*=UTF-8''" + core::PathEscape(name);
}

// Makes sure the cache holds file id converted by preset and returns the copy's size. Holds the
// copy's path lock throughout, so the cleaner cannot remove the copy before its size is read and
// overlapping prepares of one path convert once. ffmpeg writes into a temporary file beside the
// copy that replaces it only on success, so no reader ever sees a half-written copy. Fails with
// ffmpeg's start failure or "exit status N", or the system's text.
core::Result<int64_t> PrepareCopy(cache::Tmpfs& tmpfs, const std::string& cached,
                                  std::vector<std::string> argv, const std::string& format) {
  cache::Tmpfs::PathLock lock = tmpfs.Lock(cached);
  if (!tmpfs.Exits(cached)) {
    core::Result<cache::PendingFile> pending = cache::PendingFile::Create(cached, "." + format);
    if (!pending.ok()) return pending.outcome();
    argv.push_back("-y");
    argv.push_back(FfmpegPath(pending->path()));
    core::Result<core::Subprocess> child =
        core::Subprocess::Start(argv, core::StdoutMode::kDiscard);
    if (!child.ok()) return child.outcome();
    if (core::Outcome s = child->Finish(); !s.ok()) return s;
    if (core::Outcome s = pending->Commit(); !s.ok()) return s;
    tmpfs.Record(cached);
  }
  struct stat st;
  if (::stat(cached.c_str(), &st) != 0) {
    return core::Outcome(core::Code::kIo,
                         "stat " + cached + ": " + std::generic_category().message(errno));
  }
  return static_cast<int64_t>(st.st_size);
}

}  // namespace

std::optional<core::FfmpegConfig> API::GetFfmpegConfig(std::string_view config_name) const {
  std::optional<core::FfmpegConfig> found;
  if (config_name.empty() || !config_.ffmpeg_config_list) return found;  // never an empty name
  for (const core::FfmpegConfig& preset : *config_.ffmpeg_config_list) {
    if (preset.name == config_name) found = preset;  // the last one of the name wins
  }
  return found;
}

core::Outcome API::CheckGetFileStream(Exchange& ex) {
  core::Outcome error;
  std::optional<std::string> id = ex.r.QueryValue("id");
  if (!id) {
    error = core::Outcome(core::Code::kBadInput, "parameter \"id\" can't be empty");
  } else if (!core::ParseDecimalInt64(*id)) {
    error = core::Outcome(core::Code::kBadInput, "parameter \"id\" should be an integer");
  } else if (!ex.r.QueryValue("config")) {
    error = core::Outcome(core::Code::kBadInput, "parameter \"config\" can't be empty");
  }
  if (!error.ok()) HandleError(ex, error);
  return error;
}

void API::HandleGetFfmpegConfigs(Exchange& ex) {
  core::Log("[api] Get ffmpeg config list");
  WriteJson(ex, FfmpegConfigList{config_.ffmpeg_config_list});
}

void API::HandleGetFileStream(Exchange& ex) {
  if (!CheckGetFileStream(ex).ok()) return;
  int64_t id = *core::ParseDecimalInt64(*ex.r.QueryValue("id"));
  std::string config_name = *ex.r.QueryValue("config");
  core::Result<db::File> file = db_->GetFile(id);
  if (!file.ok()) return HandleError(ex, file.outcome());
  core::Result<std::string> path = file->Path();
  if (!path.ok()) return HandleError(ex, path.outcome());
  core::Log("[api] Stream file", *path, config_name);
  std::optional<core::FfmpegConfig> preset = GetFfmpegConfig(config_name);
  if (!preset) return HandleErrorStringCode(ex, "ffmpeg config not found", 404);
  ex.w.Header().set(http::field::content_disposition,
                    InlineDisposition(file->filename + "." + preset->name + "." + preset->format));

  std::vector<std::string> argv = FfmpegArgs(config_.ffmpeg_threads, *path, *preset);
  argv.insert(argv.end(), {"-f", preset->format, "-"});
  core::Result<core::Subprocess> child = core::Subprocess::Start(argv, core::StdoutMode::kPipe);
  if (!child.ok()) return HandleError(ex, child.outcome());
  std::string buf(kStreamBytes, '\0');
  for (;;) {
    core::Result<size_t> n = child->Read(buf);
    if (!n.ok()) return HandleError(ex, n.outcome());  // the child is killed and reaped
    if (*n == 0) break;
    // Each piece goes out at once, so playback can begin with ffmpeg's first bytes.
    core::Outcome sent = ex.w.Write(std::string_view(buf.data(), *n));
    if (sent.ok()) sent = ex.w.Flush();
    if (!sent.ok()) {
      // The client is gone: with our end of the pipe closed, ffmpeg ends on its next write.
      (void)child->Wait();
      return HandleError(ex, sent);
    }
  }
  // A failure after bytes went out ends the transfer as failed (HandleError): the client never
  // takes a cut-off stream for a whole one.
  if (core::Outcome s = child->Finish(); !s.ok()) return HandleError(ex, s);
}

void API::HandlePrepareFileStreamDirect(Exchange& ex) {
  PrepareFileStreamDirectRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  if (in.id < 0) return HandleErrorString(ex, "\"id\" can't be none or negative");
  if (in.config_name.empty()) return HandleErrorString(ex, "\"config_name\" can't be empty");
  core::Result<db::File> file = db_->GetFile(in.id);
  if (!file.ok()) return HandleError(ex, file.outcome());
  core::Result<std::string> path = file->Path();
  if (!path.ok()) return HandleError(ex, path.outcome());
  core::Log("[api] Prepare stream direct file", *path, in.config_name);
  std::optional<core::FfmpegConfig> preset = GetFfmpegConfig(in.config_name);
  if (!preset) return HandleErrorStringCode(ex, "ffmpeg config not found", 404);

  std::string cached = tmpfs_->GetObjFilePath(in.id, *preset);
  core::Result<int64_t> size = PrepareCopy(
      *tmpfs_, cached, FfmpegArgs(config_.ffmpeg_threads, *path, *preset), preset->format);
  if (!size.ok()) return HandleError(ex, size.outcome());
  file->filesize = *size;
  WriteJson(ex, PrepareFileStreamDirectResponse{*file});
}

void API::HandleGetFileStreamDirect(Exchange& ex) {
  if (!CheckGetFileStream(ex).ok()) return;
  std::string id_text = *ex.r.QueryValue("id");
  int64_t id = *core::ParseDecimalInt64(id_text);
  std::string config_name = *ex.r.QueryValue("config");
  std::optional<core::FfmpegConfig> preset = GetFfmpegConfig(config_name);
  if (!preset) return HandleErrorStringCode(ex, "ffmpeg config not found", 404);
  std::string cached = tmpfs_->GetObjFilePath(id, *preset);
  tmpfs_->RecordUse(cached);  // only a copy the cache knows has its use recorded
  // The offered name keeps the id as the client wrote it ("007" stays "007").
  ex.w.Header().set(http::field::content_disposition,
                    InlineDisposition(id_text + "." + preset->name + "." + preset->format));
  core::Log("[api] Get direct cached file", cached);
  httpd::ServeFile(ex.w, ex.r, cached);
}

}  // namespace api
