// The library scan (/walk) and the reset of the index (/reset). Who may call them is decided by
// the permission table only.

#include <cstdint>
#include <string>
#include <vector>

#include "api/api.h"
#include "core/log.h"

namespace api {

namespace {

struct WalkRequest {
  std::string root;
  std::vector<std::string> pattern;  // extensions with their dot; "" for names without one
  std::vector<int64_t> tag_ids;
  template <class V>
  void Fields(V& v) {
    v("root", root);
    v("pattern", pattern);
    v("tag_ids", tag_ids);
  }
};

}  // namespace

// Runs the whole scan inside the request and replies when it has ended. A logged-in user is
// needed even without tags: tags are put on files in that user's name.
void API::HandleWalk(Exchange& ex) {
  WalkRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  if (in.root.empty()) return HandleErrorString(ex, "key \"root\" can't be empty");
  if (in.pattern.empty()) return HandleErrorString(ex, "\"[]pattern\" can't be empty");
  core::Result<int64_t> user_id = GetUserID(ex);
  if (!user_id.ok()) return HandleError(ex, user_id.outcome());
  core::Log("[api] Walk", in.root, in.pattern, in.tag_ids);
  if (core::Outcome s = db_->Walk(in.root, in.pattern, in.tag_ids, *user_id); !s.ok()) {
    return HandleError(ex, s);
  }
  HandleStatus(ex, "Database udpated");
}

// Empties the index (files, folders, and the tag links and reviews naming their ids) as one
// transaction: on failure nothing has changed.
void API::HandleReset(Exchange& ex) {
  core::Log("[api] Reset database");
  if (core::Outcome s = db_->Reset(); !s.ok()) return HandleError(ex, s);
  HandleStatus(ex, "Database reseted");
}

}  // namespace api
