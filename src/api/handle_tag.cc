// Tags: list, read, create, change and delete. No role or ownership is checked here; the
// permission table decides who reaches each path.

#include <cstdint>
#include <utility>
#include <vector>

#include "api/api.h"
#include "api/requests.h"
#include "core/log.h"

namespace api {

void API::HandleGetTags(Exchange& ex) {
  core::Result<std::vector<db::Tag>> tags = db_->GetTags();
  if (!tags.ok()) return HandleError(ex, tags.outcome());
  core::Log("[api] Successfully got tags");
  WriteJson(ex, TagsReply{std::move(*tags)});
}

// The creator is always the caller: whatever the body says about it is ignored. A body that is
// the JSON null decodes as an empty tag.
void API::HandleInsertTag(Exchange& ex) {
  db::Tag tag;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), tag); !s.ok()) return HandleError(ex, s);
  core::Result<int64_t> user_id = GetUserID(ex);
  if (!user_id.ok()) return HandleError(ex, user_id.outcome());
  tag.created_by_user_id = *user_id;
  core::Result<int64_t> id = db_->InsertTag(tag);
  if (!id.ok()) return HandleError(ex, id.outcome());
  // Read back as a separate call: the reply shows the tag as stored, creator record included.
  core::Result<db::Tag> stored = db_->GetTag(*id);
  if (!stored.ok()) return HandleError(ex, stored.outcome());
  WriteJson(ex, TagReply{std::move(*stored)});
}

void API::HandleGetTagInfo(Exchange& ex) {
  IdRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  core::Result<db::Tag> tag = db_->GetTag(in.id);
  if (!tag.ok()) return HandleError(ex, tag.outcome());
  WriteJson(ex, TagReply{std::move(*tag)});
}

// Changes name and description only; the creator stays.
void API::HandleUpdateTag(Exchange& ex) {
  db::Tag tag;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), tag); !s.ok()) return HandleError(ex, s);
  if (core::Outcome s = db_->UpdateTag(tag); !s.ok()) return HandleError(ex, s);
  HandleOK(ex);
}

void API::HandleDeleteTag(Exchange& ex) {
  IdRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  if (core::Outcome s = db_->DeleteTag(in.id); !s.ok()) return HandleError(ex, s);
  core::Log("[api] Successfully deleted tag and its references", in.id);
  HandleOK(ex);
}

}  // namespace api
