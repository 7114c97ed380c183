// Reviews of files.

#include "db/database.h"

namespace db {

namespace {

// A row of getReviewsOnFile / getReviewsByUser: the review with its author and file.
Review ListedReview(sqlite3_stmt* s) {
  Review r;
  r.id = ColumnInt64(s, 0);
  r.created_at = ColumnInt64(s, 1);
  r.updated_at = ColumnInt64(s, 2);
  r.content = ColumnText(s, 3);
  // kBrief reads four author columns: id, username, role, avatar_id. With the author starting at
  // 4, they fill columns 4 to 7, which is why the file's columns start at 8.
  r.user = ReadUser(s, 4, UserColumns::kBrief);
  // emplace creates the file record. Only its id and filename are filled, and its other fields
  // keep their defaults.
  File& file = r.file.emplace();
  file.id = ColumnInt64(s, 8);
  file.filename = ColumnText(s, 9);
  return r;
}

}  // namespace

core::Outcome Database::InsertReview(const Review& review) {
  return WithConn([&](Conn& c) {
    // Only the author, the file, created_at and content are bound. The review's id and updated_at
    // are not written here.
    return Exec(c.stmt.insertReview, review.user_id, review.file_id, review.created_at,
                review.content);
  });
}

core::Result<std::vector<Review>> Database::GetReviewsOnFile(int64_t file_id) {
  return WithConn([&](Conn& c) { return QueryRows(c.stmt.getReviewsOnFile, ListedReview, file_id); });
}

core::Result<std::vector<Review>> Database::GetReviewsByUser(int64_t user_id) {
  return WithConn([&](Conn& c) { return QueryRows(c.stmt.getReviewsByUser, ListedReview, user_id); });
}

core::Result<Review> Database::GetReview(int64_t review_id) {
  return WithConn([&](Conn& c) {
    return QueryRow(
        c.stmt.getReview,
        [](sqlite3_stmt* s) {
          // Unlike ListedReview, this keeps the bare file and user ids and builds no user or file
          // record.
          Review r;
          r.id = ColumnInt64(s, 0);
          r.file_id = ColumnInt64(s, 1);
          r.user_id = ColumnInt64(s, 2);
          r.created_at = ColumnInt64(s, 3);
          r.updated_at = ColumnInt64(s, 4);
          r.content = ColumnText(s, 5);
          return r;
        },
        review_id);
  });
}

core::Outcome Database::UpdateReview(const Review& review) {
  return WithConn([&](Conn& c) {
    // Only content and updated_at change, on the row chosen by id. Author, file and created_at
    // keep their stored values.
    return Exec(c.stmt.updateReview, review.content, review.updated_at, review.id);
  });
}

core::Outcome Database::DeleteReview(int64_t review_id) {
  return WithConn([&](Conn& c) { return Exec(c.stmt.deleteReview, review_id); });
}

}  // namespace db
