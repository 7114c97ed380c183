#pragma once

// The one service object: owns the database, the transcode cache and the session key, routes
// every request under /api/v1/ to one of its Handle* methods and serves the front-end elsewhere.
// Built completely before serving starts and only read afterwards, so request threads use it
// without a lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "api/reply.h"
#include "cache/tmpfs.h"
#include "core/config.h"
#include "core/json.h"
#include "core/outcome.h"
#include "db/database.h"
#include "http/handler.h"
#include "http/router.h"

namespace api {

// The session a request carries in its "tonehall" cookie; it holds at most the caller's user id.
struct Session {
  std::optional<int64_t> user_id;
};

// One request as the handlers see it: the reply, the request, and its session, which is read from
// the cookie at most once per request and then shared by every later look.
struct Exchange {
  httpd::ResponseWriter& w;
  httpd::Request& r;
  std::optional<Session> session;  // loaded on first use
};

class API {
 public:
  // Opens the database, creates the cache directory and starts its cleaner, and registers the
  // routes. Fails with the database's text, or the cache's "[tmpfs] Failed to create directory".
  static core::Result<std::unique_ptr<API>> Create(const core::Config& config);

  // The top-level handler for the HTTP server: /api/v1/ to the API, everything else to the
  // front-end files under web/build.
  httpd::Handler TopLevelHandler();

  const core::APIConfig& config() const { return config_; }

  // ---- Replies (reply.cc) ----
  void HandleOK(Exchange& ex);
  void HandleStatus(Exchange& ex, std::string_view text);
  void HandleError(Exchange& ex, const core::Outcome& error);
  void HandleErrorString(Exchange& ex, std::string_view text);
  // Logs "[api] [Error] <code> <text>", then replies code with {"error": text}. When the reply
  // has already begun (a stream), the transfer is ended as failed instead of appending JSON.
  void HandleErrorStringCode(Exchange& ex, std::string_view text, unsigned code);
  // Writes record as the JSON reply (status 200). A failed write means the client is gone.
  template <class T>
  void WriteJson(Exchange& ex, const T& record);

  // ---- Sessions and permissions (session.cc, permission.cc) ----
  // The session's user id, or ErrNotLoggedIn. Does not consult the database.
  core::Result<int64_t> GetUserID(Exchange& ex);
  // The caller's role from the users table; 0 without a session, for a missing user, on a
  // database failure, and for an account that is not active.
  int64_t GetUserLevel(Exchange& ex);
  // Signs the session and adds its cookie to the reply.
  core::Outcome SaveSession(Exchange& ex, const Session& session);
  // The request's session (empty when the cookie is missing, forged, expired or undecodable).
  Session& LoadSession(Exchange& ex);
  // True when the caller may reach path; otherwise the denial has been replied.
  bool CheckPermission(Exchange& ex, const std::string& path);

  // ---- Handlers, one per route ----
  // Accounts (handle_user.cc)
  void HandleLogin(Exchange& ex);
  void LoginAsAnonymous(Exchange& ex);
  void HandleRegister(Exchange& ex);
  void HandleGetUserInfo(Exchange& ex);
  void HandleGetUsers(Exchange& ex);
  void HandleUpdateUserActive(Exchange& ex);
  void HandleUpdateUsername(Exchange& ex);
  void HandleUpdateUserPassword(Exchange& ex);
  // Tags (handle_tag.cc)
  void HandleGetTags(Exchange& ex);
  void HandleGetTagInfo(Exchange& ex);
  void HandleInsertTag(Exchange& ex);
  void HandleUpdateTag(Exchange& ex);
  void HandleDeleteTag(Exchange& ex);
  // Tags on files (handle_tag_on_file.cc)
  void HandlePutTagOnFile(Exchange& ex);
  void HandleGetTagsOnFile(Exchange& ex);
  void HandleDeleteTagOnFile(Exchange& ex);
  // Library scan (handle_scan.cc)
  void HandleWalk(Exchange& ex);
  void HandleReset(Exchange& ex);
  // Browsing and search (handle_browse.cc)
  void HandleSearchFiles(Exchange& ex);
  void HandleSearchFolders(Exchange& ex);
  void HandleGetFilesInFolder(Exchange& ex);
  void HandleGetRandomFiles(Exchange& ex);
  void HandleGetRandomFilesWithTag(Exchange& ex);
  void HandleGetFileInfo(Exchange& ex);
  // Library editing (handle_edit.cc)
  void HandleDeleteFile(Exchange& ex);
  void HandleUpdateFilename(Exchange& ex);
  void HandleResetFilename(Exchange& ex);
  void HandleUpdateFoldername(Exchange& ex);
  void HandleResetFoldername(Exchange& ex);
  // Raw delivery (handle_file.cc)
  void HandleGetFile(Exchange& ex);
  void HandleGetFileDirect(Exchange& ex);
  // Presets, live stream and prepared transcodes (handle_stream.cc)
  // The last preset named config_name, or nullopt when none (an empty name is never found).
  std::optional<core::FfmpegConfig> GetFfmpegConfig(std::string_view config_name) const;
  // Checks the query parameters id and config; on failure the error reply is written.
  core::Outcome CheckGetFileStream(Exchange& ex);
  void HandleGetFfmpegConfigs(Exchange& ex);
  void HandleGetFileStream(Exchange& ex);
  void HandlePrepareFileStreamDirect(Exchange& ex);
  void HandleGetFileStreamDirect(Exchange& ex);
  // Reviews (handle_review.cc)
  // Succeeds when the caller is the review's author or an administrator; otherwise the review
  // lookup's error, "not logged in", or "you are not allowed to modify this review".
  core::Outcome CheckUserCanModifyReview(Exchange& ex, int64_t review_id);
  void HandleInsertReview(Exchange& ex);
  void HandleGetReviewsOnFile(Exchange& ex);
  void HandleGetReview(Exchange& ex);
  void HandleUpdateReview(Exchange& ex);
  void HandleDeleteReview(Exchange& ex);
  void HandleGetReviewsByUser(Exchange& ex);
  // Feedback (handle_feedback.cc)
  void HandleFeedback(Exchange& ex);
  void HandleGetFeedbacks(Exchange& ex);
  void HandleDeleteFeedback(Exchange& ex);

  db::Database& db() { return *db_; }
  cache::Tmpfs& tmpfs() { return *tmpfs_; }

 private:
  using Method = void (API::*)(Exchange&);

  API() = default;
  void RegisterRoutes();
  // The API entry: strips /api/v1, runs the permission check, then the exact route.
  void ServeApi(httpd::ResponseWriter& w, httpd::Request& r);

  std::unique_ptr<db::Database> db_;
  core::APIConfig config_;
  std::unique_ptr<cache::Tmpfs> tmpfs_;
  std::string cookie_key_;  // the bytes of the configured secret
  std::unordered_map<std::string, Method> routes_;
  httpd::ServeMux top_;
};

}  // namespace api

namespace api {

template <class T>
void API::WriteJson(Exchange& ex, const T& record) {
  ex.w.Header().set(boost::beast::http::field::content_type, "application/json");
  (void)ex.w.Write(core::ToJson(record));  // a failed write means the client is gone
}

}  // namespace api
