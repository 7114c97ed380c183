// Library editing: change or restore the display name of a file or a folder, delete a file from
// the index. Only the index changes; nothing on disk is renamed, moved or deleted.

#include <cstdint>
#include <string>

#include "api/api.h"
#include "api/requests.h"
#include "core/log.h"
#include "http/replies.h"

namespace api {

namespace {

struct UpdateFilenameRequest {
  int64_t id = 0;
  std::string filename;
  template <class V>
  void Fields(V& v) {
    v("id", id);
    v("filename", filename);
  }
};

struct UpdateFoldernameRequest {
  int64_t id = 0;  // a folder id
  std::string foldername;
  template <class V>
  void Fields(V& v) {
    v("id", id);
    v("foldername", foldername);
  }
};

constexpr unsigned kBadRequest = 400;
constexpr unsigned kInternalError = 500;

}  // namespace

// Deletes the file's row with its tag links and reviews; an id without a file replies OK.
void API::HandleDeleteFile(Exchange& ex) {
  IdRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  core::Log("[api] delete file", in.id);
  if (core::Outcome s = db_->DeleteFile(in.id); !s.ok()) return HandleError(ex, s);
  HandleOK(ex);
}

void API::HandleUpdateFilename(Exchange& ex) {
  UpdateFilenameRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  core::Log("[api] update filename", in.id, in.filename);
  if (core::Outcome s = db_->UpdateFilename(in.id, in.filename); !s.ok()) {
    return HandleError(ex, s);
  }
  HandleOK(ex);
}

void API::HandleResetFilename(Exchange& ex) {
  IdRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  core::Log("[api] reset filename", in.id);
  if (core::Outcome s = db_->ResetFilename(in.id); !s.ok()) return HandleError(ex, s);
  HandleOK(ex);
}

// A body that cannot be decoded is answered in plain text with status 400 (not logged); a
// failure to reset is the JSON error reply.
void API::HandleResetFoldername(Exchange& ex) {
  IdRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) {
    return httpd::Error(ex.w, s.text(), kBadRequest);
  }
  core::Log("[api] Reset foldername folderID", in.id);
  if (core::Outcome s = db_->ResetFoldername(in.id); !s.ok()) return HandleError(ex, s);
  HandleOK(ex);
}

// Both failures are answered in plain text (not logged): 400 for a body that cannot be decoded,
// 500 for a failed update.
void API::HandleUpdateFoldername(Exchange& ex) {
  UpdateFoldernameRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) {
    return httpd::Error(ex.w, s.text(), kBadRequest);
  }
  core::Log("[api] Update foldername folderID", in.id, in.foldername);
  if (core::Outcome s = db_->UpdateFoldername(in.id, in.foldername); !s.ok()) {
    return httpd::Error(ex.w, s.text(), kInternalError);
  }
  HandleOK(ex);
}

}  // namespace api
