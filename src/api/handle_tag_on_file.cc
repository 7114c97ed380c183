// Tags on files: put a tag on a file (in the caller's name), list a file's tags, take a tag off.

#include <cstdint>
#include <utility>
#include <vector>

#include "api/api.h"
#include "api/requests.h"
#include "core/log.h"

namespace api {

// The session is checked before the ids; a pair that exists keeps its first user.
void API::HandlePutTagOnFile(Exchange& ex) {
  TagOnFileRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  core::Result<int64_t> user_id = GetUserID(ex);
  if (!user_id.ok()) return HandleError(ex, user_id.outcome());
  if (in.tag_id == 0 || in.file_id == 0) return HandleError(ex, ErrEmpty());
  core::Log("[api] Put tag on file request:", in, "userID:", *user_id);
  if (core::Outcome s = db_->PutTagOnFile(in.tag_id, in.file_id, *user_id); !s.ok()) {
    return HandleError(ex, s);
  }
  HandleOK(ex);
}

void API::HandleGetTagsOnFile(Exchange& ex) {
  IdRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  core::Log("[api] Get tags on file request:", in);
  core::Result<std::vector<db::Tag>> tags = db_->GetTagsOnFile(in.id);
  if (!tags.ok()) return HandleError(ex, tags.outcome());
  WriteJson(ex, TagsReply{std::move(*tags)});
}

void API::HandleDeleteTagOnFile(Exchange& ex) {
  TagOnFileRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  if (in.tag_id == 0 || in.file_id == 0) return HandleError(ex, ErrEmpty());
  core::Log("[api] Delete tag on file request:", in);
  if (core::Outcome s = db_->DeleteTagOnFile(in.tag_id, in.file_id); !s.ok()) {
    return HandleError(ex, s);
  }
  HandleOK(ex);
}

}  // namespace api
