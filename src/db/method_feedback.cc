// Feedback from users to the operators.

#include "db/database.h"

namespace db {

// Arguments bind in the order time, content, user_id, header, so that order must match
// insertFeedback's placeholders.
core::Outcome Database::InsertFeedback(int64_t time, const std::string& content, int64_t user_id,
                                       const std::string& header) {
  return WithConn(
      [&](Conn& c) { return Exec(c.stmt.insertFeedback, time, content, user_id, header); });
}

core::Result<std::vector<Feedback>> Database::GetFeedbacks() {
  return WithConn([&](Conn& c) {
    return QueryRows(c.stmt.getFeedbacks, [](sqlite3_stmt* s) {
      Feedback f;
      f.id = ColumnInt64(s, 0);
      f.time = ColumnInt64(s, 1);
      f.content = ColumnText(s, 2);
      f.header = ColumnText(s, 3);
      // The author is read from column 4 on, as id, username, role, active, avatar_id, so
      // getFeedbacks must select those five columns after the four feedback columns.
      f.user = ReadUser(s, 4, UserColumns::kWithActive);
      return f;
    });
  });
}

core::Outcome Database::DeleteFeedback(int64_t id) {
  return WithConn([&](Conn& c) { return Exec(c.stmt.deleteFeedback, id); });
}

}  // namespace db
