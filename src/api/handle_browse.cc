// Browsing and search of the library index: search files and folders by display name, page
// through a folder, draw random files (optionally with one tag), read one file's details.
// These routes only read; the permission table decides who reaches them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "api/requests.h"
#include "core/log.h"

namespace api {

namespace {

// How many files a random draw holds at most.
constexpr int64_t kRandomFiles = 10;

struct SearchFilesRequest {
  std::string filename;
  int64_t limit = 0;
  int64_t offset = 0;
  template <class V>
  void Fields(V& v) {
    v("filename", filename);
    v("limit", limit);
    v("offset", offset);
  }
};

struct SearchFoldersRequest {
  std::string foldername;
  int64_t limit = 0;
  int64_t offset = 0;
  template <class V>
  void Fields(V& v) {
    v("foldername", foldername);
    v("limit", limit);
    v("offset", offset);
  }
};

struct GetFilesInFolderRequest {
  int64_t folder_id = -1;  // a missing key stays negative and is refused
  int64_t limit = 0;
  int64_t offset = 0;
  template <class V>
  void Fields(V& v) {
    v("folder_id", folder_id);
    v("limit", limit);
    v("offset", offset);
  }
};

struct SearchFoldersResponse {
  std::vector<db::Folder> folders;
  template <class V>
  void Fields(V& v) {
    v("folders", folders);
  }
};

// Accepts a search limit of 1 to 10. Any other value is logged, answered with the error reply
// "\"limit\" can't be zero or more than 10" and returned; the caller then writes nothing more.
core::Outcome CheckLimit(API& api, Exchange& ex, int64_t limit) {
  if (limit >= 1 && limit <= 10) return {};
  core::Log("[api] [Warning] Limit error", limit);
  core::Outcome error(core::Code::kBadInput, "\"limit\" can't be zero or more than 10");
  api.HandleError(ex, error);
  return error;
}

}  // namespace

void API::HandleSearchFiles(Exchange& ex) {
  SearchFilesRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  if (in.filename.empty()) return HandleErrorString(ex, "\"filename\" can't be empty");
  if (!CheckLimit(*this, ex, in.limit).ok()) return;
  core::Result<std::vector<db::File>> files = db_->SearchFiles(in.filename, in.limit, in.offset);
  if (!files.ok()) return HandleError(ex, files.outcome());
  core::Log("[api] Search files", in.filename, in.limit, in.offset);
  WriteJson(ex, FilesReply{std::move(*files)});
}

void API::HandleSearchFolders(Exchange& ex) {
  SearchFoldersRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  if (in.foldername.empty()) return HandleErrorString(ex, "\"foldername\" can't be empty");
  if (!CheckLimit(*this, ex, in.limit).ok()) return;
  core::Result<std::vector<db::Folder>> folders =
      db_->SearchFolders(in.foldername, in.limit, in.offset);
  if (!folders.ok()) return HandleError(ex, folders.outcome());
  core::Log("[api] Search folders", in.foldername, in.limit, in.offset);
  WriteJson(ex, SearchFoldersResponse{std::move(*folders)});
}

// Limit and offset go to the database as sent: a limit of 0 gives no rows, a negative one every
// row from the offset on.
void API::HandleGetFilesInFolder(Exchange& ex) {
  GetFilesInFolderRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  if (in.folder_id < 0) return HandleErrorString(ex, "\"folder_id\" can't be none or negative");
  core::Result<std::vector<db::File>> files =
      db_->GetFilesInFolder(in.folder_id, in.limit, in.offset);
  if (!files.ok()) return HandleError(ex, files.outcome());
  core::Log("[api] Get files in folder", in.folder_id);
  WriteJson(ex, FilesReply{std::move(*files)});
}

void API::HandleGetRandomFiles(Exchange& ex) {
  core::Result<std::vector<db::File>> files = db_->GetRandomFiles(kRandomFiles);
  if (!files.ok()) return HandleError(ex, files.outcome());
  core::Log("[api] Get random files");
  WriteJson(ex, FilesReply{std::move(*files)});
}

// The id is not checked: a tag that does not exist or is on no file gives an empty list.
void API::HandleGetRandomFilesWithTag(Exchange& ex) {
  IdRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  core::Result<std::vector<db::File>> files = db_->GetRandomFilesWithTag(in.id, kRandomFiles);
  if (!files.ok()) return HandleError(ex, files.outcome());
  core::Log("[api] Get random files with tag", in.id);
  WriteJson(ex, FilesReply{std::move(*files)});
}

void API::HandleGetFileInfo(Exchange& ex) {
  IdRequest in{-1};  // a missing id stays negative and is refused
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  if (in.id < 0) return HandleErrorString(ex, "\"id\" can't be none or negative");
  core::Log("[api] Get file info", in.id);
  core::Result<db::File> file = db_->GetFile(in.id);
  if (!file.ok()) return HandleError(ex, file.outcome());
  WriteJson(ex, *file);
}

}  // namespace api
