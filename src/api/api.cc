/*
 * Builds the service and dispatches its requests. Create opens the database and the transcode
 * cache, copies the API configuration and secret, and fills the route table before any request is
 * served. TopLevelHandler mounts ServeApi under /api/v1/ and the file server under web/build.
 * ServeApi strips the prefix, runs the permission check for the remaining path, and then calls the
 * member function mapped to that exact path. Each handler receives one Exchange holding the
 * writer, the request and a session slot that is filled on first use.
 */
#include "api/api.h"

#include "http/replies.h"
#include "http/static_files.h"

namespace api {

namespace {

constexpr std::string_view kApiPrefix = "/api/v1";
constexpr const char* kFrontEndRoot = "web/build";

}  // namespace

// Each step that can fail returns its failure at once, and the unique_ptr then frees the partly
// built API.
core::Result<std::unique_ptr<API>> API::Create(const core::Config& config) {
  std::unique_ptr<API> api(new API());
  api->config_ = config.api;
  core::Result<std::unique_ptr<db::Database>> database =
      db::Database::Open(config.api.database_name, config.api.single_thread);
  if (!database.ok()) return database.outcome();
  api->db_ = std::move(*database);
  api->cookie_key_ = config.api.secret;
  // A configuration without a preset list reaches the cache as an empty list.
  core::Result<std::unique_ptr<cache::Tmpfs>> tmpfs = cache::Tmpfs::Create(
      config.tmpfs, config.api.ffmpeg_config_list.value_or(std::vector<core::FfmpegConfig>{}));
  if (!tmpfs.ok()) return tmpfs.outcome();
  api->tmpfs_ = std::move(*tmpfs);
  api->RegisterRoutes();
  return api;
}

void API::RegisterRoutes() {
  // Keys must equal the path left after the prefix is stripped, so "/hello/" finds nothing and
  // gets NotFound. Assigning replaces any earlier table.
  routes_ = {
      {"/hello", &API::HandleOK},
      {"/get_file", &API::HandleGetFile},
      {"/get_file_direct", &API::HandleGetFileDirect},
      {"/search_files", &API::HandleSearchFiles},
      {"/search_folders", &API::HandleSearchFolders},
      {"/get_files_in_folder", &API::HandleGetFilesInFolder},
      {"/get_random_files", &API::HandleGetRandomFiles},
      {"/get_random_files_with_tag", &API::HandleGetRandomFilesWithTag},
      {"/get_file_stream", &API::HandleGetFileStream},
      {"/get_ffmpeg_config_list", &API::HandleGetFfmpegConfigs},
      {"/get_file_info", &API::HandleGetFileInfo},
      {"/get_file_stream_direct", &API::HandleGetFileStreamDirect},
      {"/prepare_file_stream_direct", &API::HandlePrepareFileStreamDirect},
      {"/delete_file", &API::HandleDeleteFile},
      {"/update_filename", &API::HandleUpdateFilename},
      {"/reset_filename", &API::HandleResetFilename},
      {"/reset_foldername", &API::HandleResetFoldername},
      {"/feedback", &API::HandleFeedback},
      {"/get_feedbacks", &API::HandleGetFeedbacks},
      {"/delete_feedback", &API::HandleDeleteFeedback},
      {"/login", &API::HandleLogin},
      {"/register", &API::HandleRegister},
      {"/logout", &API::LoginAsAnonymous},
      {"/get_user_info", &API::HandleGetUserInfo},
      {"/get_users", &API::HandleGetUsers},
      {"/update_user_active", &API::HandleUpdateUserActive},
      {"/update_username", &API::HandleUpdateUsername},
      {"/update_user_password", &API::HandleUpdateUserPassword},
      {"/get_tags", &API::HandleGetTags},
      {"/get_tag_info", &API::HandleGetTagInfo},
      {"/insert_tag", &API::HandleInsertTag},
      {"/update_tag", &API::HandleUpdateTag},
      {"/put_tag_on_file", &API::HandlePutTagOnFile},
      {"/get_tags_on_file", &API::HandleGetTagsOnFile},
      {"/delete_tag_on_file", &API::HandleDeleteTagOnFile},
      {"/delete_tag", &API::HandleDeleteTag},
      {"/update_foldername", &API::HandleUpdateFoldername},
      {"/insert_review", &API::HandleInsertReview},
      {"/get_reviews_on_file", &API::HandleGetReviewsOnFile},
      {"/get_review", &API::HandleGetReview},
      {"/update_review", &API::HandleUpdateReview},
      {"/delete_review", &API::HandleDeleteReview},
      {"/get_reviews_by_user", &API::HandleGetReviewsByUser},
      {"/walk", &API::HandleWalk},
      {"/reset", &API::HandleReset},
  };
}

// Registers both patterns on top_ each time it is called. The returned handler and the API lambda
// capture this, so the API must outlive any server using them.
httpd::Handler API::TopLevelHandler() {
  top_.Handle(std::string(kApiPrefix) + "/",
              [this](httpd::ResponseWriter& w, httpd::Request& r) { ServeApi(w, r); });
  top_.Handle("/", httpd::FileServer(kFrontEndRoot));
  return [this](httpd::ResponseWriter& w, httpd::Request& r) { top_.Serve(w, r); };
}

void API::ServeApi(httpd::ResponseWriter& w, httpd::Request& r) {
  // kApiPrefix is 7 characters long, so "/api/v1/search_files" becomes "/search_files".
  r.path.erase(0, kApiPrefix.size());  // the mux sends only the /api/v1/ subtree here
  // The session starts empty, so LoadSession reads the cookie only when a check or handler first
  // asks for it.
  Exchange ex{w, r, std::nullopt};
  // The permission check runs before the route lookup. An unknown path that is absent from the
  // permission table passes the check and then gets NotFound.
  if (!CheckPermission(ex, r.path)) return;
  auto route = routes_.find(r.path);
  if (route == routes_.end()) return httpd::NotFound(w);
  (this->*(route->second))(ex);
}

bool API::CheckPermission(Exchange& ex, const std::string& path) {
  auto entry = config_.permission.find(path);
  // A path missing from the permission table, or mapped to 0, is open to every caller, whether
  // logged in or not.
  if (entry == config_.permission.end() || entry->second == 0) return true;
  // Administrators pass every mapped path; other roles from 2 up to the mapped number. Roles
  // below 1 (the anonymous user, no session, or a role number registration let through) never do.
  const int64_t level = GetUserLevel(ex);
  // With a mapped number of 3, roles 2 and 3 pass, and role 4 is refused unless it equals
  // kRoleAdmin.
  if (level == db::kRoleAdmin || (level >= 2 && level <= entry->second)) return true;
  // Returning false tells ServeApi that the denial reply has already been written.
  HandleErrorString(ex, kNoPermission);
  return false;
}

}  // namespace api
