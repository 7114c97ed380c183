// Raw delivery of an indexed file exactly as stored: /get_file copies it into the reply piece by
// piece; /get_file_direct hands it to the file server, which answers ranges and conditions.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include <boost/beast/http.hpp>

#include "api/api.h"
#include "api/requests.h"
#include "core/log.h"
#include "core/unique_fd.h"
#include "core/url.h"
#include "http/static_files.h"

namespace api {

namespace {

namespace http = boost::beast::http;

// How much of a file one read moves into the reply.
constexpr size_t kCopyBytes = 64 * 1024;

core::Outcome SystemError(const std::string& op, const std::string& path, int err) {
  return core::Outcome(core::Code::kIo,
                       op + " " + path + ": " + std::generic_category().message(err));
}

}  // namespace

void API::HandleGetFile(Exchange& ex) {
  IdRequest in{-1};  // a missing id stays negative and is refused
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  if (in.id < 0) return HandleErrorString(ex, "\"id\" can't be none or negative");
  core::Result<db::File> file = db_->GetFile(in.id);
  if (!file.ok()) return HandleError(ex, file.outcome());
  core::Result<std::string> path = file->Path();
  if (!path.ok()) return HandleError(ex, path.outcome());
  core::Log("[api] Get pipe raw file", *path);

  core::UniqueFd f(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (f.get() < 0) return HandleError(ex, SystemError("open", *path, errno));
  std::string buf(kCopyBytes, '\0');
  for (;;) {
    ssize_t n = ::read(f.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    // A read failure must not pass for the end of the file: before any byte it is the error
    // reply, after some bytes the transfer is ended as failed.
    if (n < 0) return HandleError(ex, SystemError("read", *path, errno));
    if (n == 0) return;
    // A failed write means the client is gone: the copy ends there, unreported.
    if (!ex.w.Write(std::string_view(buf.data(), static_cast<size_t>(n))).ok()) return;
  }
}

void API::HandleGetFileDirect(Exchange& ex) {
  std::optional<std::string> id_text = ex.r.QueryValue("id");
  if (!id_text) return HandleErrorString(ex, "parameter \"id\" can't be empty");
  std::optional<int64_t> id = core::ParseDecimalInt64(*id_text);
  if (!id) return HandleErrorString(ex, "parameter \"id\" should be an integer");
  core::Result<db::File> file = db_->GetFile(*id);
  if (!file.ok()) return HandleError(ex, file.outcome());
  core::Result<std::string> path = file->Path();
  if (!path.ok()) return HandleError(ex, path.outcome());
  ex.w.Header().set(http::field::content_disposition,
                    "inline; filename*=UTF-8''" + core::PathEscape(file->filename));
  core::Log("[api] Get direct raw file", *path);
  httpd::ServeFile(ex.w, ex.r, *path);
}

}  // namespace api
