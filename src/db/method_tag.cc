// Tags and tags on files: the tags table and the file_has_tag links.

#include <cstdint>
#include <string>
#include <vector>

#include "db/database.h"

namespace db {

namespace {

// A row of getTag/getTags: the tag, then its creator (id, username, role, avatar_id). The
// creator's active flag is not read and stays false; created_by_user_id stays 0.
Tag TagWithCreatorFromRow(sqlite3_stmt* s) {
  Tag tag;
  tag.id = ColumnInt64(s, 0);
  tag.name = ColumnText(s, 1);
  tag.description = ColumnText(s, 2);
  tag.created_by_user = ReadUser(s, 3, UserColumns::kBrief);
  return tag;
}

// A row of getTagsOnFile: the tag with its creator's id; no creator record.
Tag TagFromRow(sqlite3_stmt* s) {
  Tag tag;
  tag.id = ColumnInt64(s, 0);
  tag.name = ColumnText(s, 1);
  tag.description = ColumnText(s, 2);
  tag.created_by_user_id = ColumnInt64(s, 3);
  return tag;
}

}  // namespace

core::Result<int64_t> Database::InsertTag(const Tag& tag) {
  return WithConn([&](Conn& c) {
    return ExecInsert(c.stmt.insertTag, tag.name, tag.description, tag.created_by_user_id);
  });
}

core::Result<Tag> Database::GetTag(int64_t id) {
  return WithConn([&](Conn& c) { return QueryRow(c.stmt.getTag, TagWithCreatorFromRow, id); });
}

core::Result<std::vector<Tag>> Database::GetTags() {
  return WithConn([&](Conn& c) { return QueryRows(c.stmt.getTags, TagWithCreatorFromRow); });
}

core::Outcome Database::UpdateTag(const Tag& tag) {
  return WithConn([&](Conn& c) -> core::Outcome {
    core::Result<int64_t> changed =
        ExecChanges(c.stmt.updateTag, tag.name, tag.description, tag.id);
    if (!changed.ok()) return changed.outcome();
    if (*changed == 0) return core::Outcome(core::Code::kNotFound, "No rows affected");
    return {};
  });
}

core::Outcome Database::DeleteTag(int64_t id) {
  return InTransaction([&](Conn& c) -> core::Outcome {
    if (core::Outcome o = Exec(c.stmt.deleteTag, id); !o.ok()) return o;
    return Exec(c.stmt.deleteTagReferenceInFileHasTag, id);
  });
}

core::Outcome Database::PutTagOnFile(int64_t tag_id, int64_t file_id, int64_t user_id) {
  return WithConn([&](Conn& c) { return Exec(c.stmt.putTagOnFile, tag_id, file_id, user_id); });
}

core::Result<std::vector<Tag>> Database::GetTagsOnFile(int64_t file_id) {
  return WithConn([&](Conn& c) { return QueryRows(c.stmt.getTagsOnFile, TagFromRow, file_id); });
}

core::Outcome Database::DeleteTagOnFile(int64_t tag_id, int64_t file_id) {
  return WithConn([&](Conn& c) -> core::Outcome {
    core::Result<int64_t> deleted = ExecChanges(c.stmt.deleteTagOnFile, tag_id, file_id);
    if (!deleted.ok()) return deleted.outcome();
    if (*deleted == 0) return ErrTagNotFound();
    return {};
  });
}

}  // namespace db
