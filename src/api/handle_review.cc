// Reviews of files: written by users, changed or deleted only by their author or an
// administrator.

#include <ctime>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/requests.h"
#include "core/log.h"

namespace api {

namespace {

// Wraps the list so the reply reads {"reviews": [...]}.
struct GetReviewsOnFileResponse {
  std::vector<db::Review> reviews;
  template <class V>
  void Fields(V& v) {
    v("reviews", reviews);
  }
};

// Wraps one review so the reply reads {"review": {...}}.
struct GetReviewResponse {
  db::Review review;
  template <class V>
  void Fields(V& v) {
    v("review", review);
  }
};

}  // namespace

// The review lookup comes first, so a missing review yields the lookup's error even for an
// administrator. GetUserLevel reads the users table, while GetUserID reads only the session. A
// non-administrator passes only with a session whose user id equals the stored review's user_id.
core::Outcome API::CheckUserCanModifyReview(Exchange& ex, int64_t review_id) {
  core::Result<db::Review> review = db_->GetReview(review_id);
  if (!review.ok()) return review.outcome();
  if (GetUserLevel(ex) == db::kRoleAdmin) return {};
  core::Result<int64_t> user_id = GetUserID(ex);
  if (!user_id.ok()) return user_id.outcome();
  if (*user_id != review->user_id) {
    return {core::Code::kDenied, "you are not allowed to modify this review"};
  }
  return {};
}

void API::HandleInsertReview(Exchange& ex) {
  db::Review review;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), review); !s.ok()) {
    return HandleError(ex, s);
  }
  core::Result<int64_t> user_id = GetUserID(ex);
  if (!user_id.ok()) return HandleError(ex, user_id.outcome());
  // Any user_id the body sent is overwritten by the session's user, and created_at by the server
  // clock in seconds.
  review.user_id = *user_id;
  core::Log("[api] Insert review by", review.user_id, review.content);
  review.created_at = ::time(nullptr);
  if (core::Outcome s = db_->InsertReview(review); !s.ok()) return HandleError(ex, s);
  HandleOK(ex);
}

void API::HandleGetReviewsOnFile(Exchange& ex) {
  IdRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  core::Result<std::vector<db::Review>> reviews = db_->GetReviewsOnFile(in.id);
  if (!reviews.ok()) return HandleError(ex, reviews.outcome());
  core::Log("[api] Get reviews on fileID", in.id);
  WriteJson(ex, GetReviewsOnFileResponse{std::move(*reviews)});
}

void API::HandleGetReview(Exchange& ex) {
  IdRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  core::Result<db::Review> review = db_->GetReview(in.id);
  if (!review.ok()) return HandleError(ex, review.outcome());
  core::Log("[api] Get review ID", in.id);
  WriteJson(ex, GetReviewResponse{std::move(*review)});
}

void API::HandleUpdateReview(Exchange& ex) {
  db::Review review;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), review); !s.ok()) {
    return HandleError(ex, s);
  }
  // The author compared is the stored review's, found by the id in the body. The body's other
  // fields, user_id included, reach UpdateReview as decoded, and only updated_at is set here.
  if (core::Outcome s = CheckUserCanModifyReview(ex, review.id); !s.ok()) {
    return HandleError(ex, s);
  }
  core::Log("[api] Update review", review.id, review.content);
  review.updated_at = ::time(nullptr);
  if (core::Outcome s = db_->UpdateReview(review); !s.ok()) return HandleError(ex, s);
  HandleOK(ex);
}

void API::HandleDeleteReview(Exchange& ex) {
  IdRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  // The check runs before anything is logged or deleted, so a refused caller leaves the review
  // untouched.
  if (core::Outcome s = CheckUserCanModifyReview(ex, in.id); !s.ok()) return HandleError(ex, s);
  core::Log("[api] Delete review ID", in.id);
  if (core::Outcome s = db_->DeleteReview(in.id); !s.ok()) return HandleError(ex, s);
  HandleOK(ex);
}

// The user id is not checked against the session; any caller reaching this route can list any
// user's reviews.
void API::HandleGetReviewsByUser(Exchange& ex) {
  IdRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  core::Result<std::vector<db::Review>> reviews = db_->GetReviewsByUser(in.id);
  if (!reviews.ok()) return HandleError(ex, reviews.outcome());
  WriteJson(ex, *reviews);  // a bare JSON array
}

}  // namespace api
