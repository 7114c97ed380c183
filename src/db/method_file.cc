// Browsing and search of the library index, and editing its display names and entries.

#include <cstdint>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/walk.h"

namespace db {

namespace {

// Prefixes the failure's text with context the client reads ("Error searching files at query
// no such table: files").
core::Outcome Prefixed(const char* prefix, const core::Outcome& o) {
  return core::Outcome(o.code(), prefix + o.text());
}

// QueryRows for the two searches, whose failures carry a prefix: query_prefix when the query
// cannot be bound or its first step fails, scan_prefix when a later step fails. A failure never
// yields a shorter list.
template <class Read, class... A>
auto SearchRows(const StmtPtr& stmt, Read&& read, const char* query_prefix, const char* scan_prefix,
                const A&... args)
    -> core::Result<std::vector<std::decay_t<decltype(read(stmt.get()))>>> {
  std::vector<std::decay_t<decltype(read(stmt.get()))>> rows;
  StmtUse q(stmt);
  if (core::Outcome b = Bind(q.get(), args...); !b.ok()) return Prefixed(query_prefix, b);
  for (bool first = true;; first = false) {
    const int rc = sqlite3_step(q.get());
    if (rc == SQLITE_DONE) return rows;
    if (rc != SQLITE_ROW) {
      return Prefixed(first ? query_prefix : scan_prefix, SqlError(sqlite3_db_handle(q.get())));
    }
    rows.push_back(read(q.get()));
  }
}

// The LIKE pattern of a search: the text anywhere in the name. Its own % and _ keep their
// wildcard meaning.
std::string ContainsPattern(const std::string& text) { return "%" + text + "%"; }

// A row of searchFiles, getRandomFiles and getRandomFilesWithTag.
File ListedFileFromRow(Database* db, sqlite3_stmt* s) {
  File file;
  file.db = db;
  file.id = ColumnInt64(s, 0);
  file.folder_id = ColumnInt64(s, 1);
  file.filename = ColumnText(s, 2);
  file.foldername = ColumnText(s, 3);
  file.filesize = ColumnInt64(s, 4);
  return file;
}

}  // namespace

core::Result<std::vector<File>> Database::SearchFiles(const std::string& filename, int64_t limit,
                                                      int64_t offset) {
  return WithConn([&](Conn& c) {
    return SearchRows(
        c.stmt.searchFiles, [&](sqlite3_stmt* s) { return ListedFileFromRow(this, s); },
        "Error searching files at query ", "Error scanning SearchFiles exit without full result",
        ContainsPattern(filename), limit, offset);
  });
}

core::Result<std::vector<Folder>> Database::SearchFolders(const std::string& foldername,
                                                          int64_t limit, int64_t offset) {
  return WithConn([&](Conn& c) {
    return SearchRows(
        c.stmt.searchFolders,
        [&](sqlite3_stmt* s) {
          Folder folder;
          folder.db = this;
          folder.id = ColumnInt64(s, 0);
          folder.folder = ColumnText(s, 1);
          folder.foldername = ColumnText(s, 2);
          return folder;
        },
        "Error searching folders at query ", "Error scanning SearchFolders",
        ContainsPattern(foldername), limit, offset);
  });
}

core::Result<std::vector<File>> Database::GetFilesInFolder(int64_t folder_id, int64_t limit,
                                                           int64_t offset) {
  return WithConn([&](Conn& c) {
    return QueryRows(
        c.stmt.getFilesInFolder,
        [&](sqlite3_stmt* s) {
          File file;
          file.db = this;
          file.folder_id = folder_id;
          file.id = ColumnInt64(s, 0);
          file.filename = ColumnText(s, 1);
          file.filesize = ColumnInt64(s, 2);
          file.foldername = ColumnText(s, 3);
          return file;
        },
        folder_id, limit, offset);
  });
}

core::Result<std::vector<File>> Database::GetRandomFiles(int64_t limit) {
  return WithConn([&](Conn& c) {
    return QueryRows(
        c.stmt.getRandomFiles, [&](sqlite3_stmt* s) { return ListedFileFromRow(this, s); }, limit);
  });
}

core::Result<std::vector<File>> Database::GetRandomFilesWithTag(int64_t tag_id, int64_t limit) {
  return WithConn([&](Conn& c) {
    return QueryRows(
        c.stmt.getRandomFilesWithTag, [&](sqlite3_stmt* s) { return ListedFileFromRow(this, s); },
        tag_id, limit);
  });
}

core::Result<File> Database::GetFile(int64_t id) {
  return WithConn([&](Conn& c) {
    return QueryRow(
        c.stmt.getFile,
        [&](sqlite3_stmt* s) {
          File file;
          file.db = this;
          file.id = ColumnInt64(s, 0);
          file.folder_id = ColumnInt64(s, 1);
          file.realname = ColumnText(s, 2);
          file.filename = ColumnText(s, 3);
          file.foldername = ColumnText(s, 4);
          file.filesize = ColumnInt64(s, 5);
          return file;
        },
        id);
  });
}

core::Outcome Database::DeleteFile(int64_t file_id) {
  return InTransaction([&](Conn& c) -> core::Outcome {
    if (core::Outcome o = Exec(c.stmt.deleteFile, file_id); !o.ok()) return o;
    if (core::Outcome o = Exec(c.stmt.deleteFileReferenceInFileHasTag, file_id); !o.ok()) {
      return o;
    }
    return Exec(c.stmt.deleteFileReferenceInReviews, file_id);
  });
}

core::Outcome Database::UpdateFilename(int64_t file_id, const std::string& filename) {
  return WithConn([&](Conn& c) { return Exec(c.stmt.updateFilename, filename, file_id); });
}

core::Outcome Database::ResetFilename(int64_t file_id) {
  return WithConn([&](Conn& c) { return Exec(c.stmt.resetFilename, file_id); });
}

core::Outcome Database::UpdateFoldername(int64_t folder_id, const std::string& foldername) {
  return WithConn([&](Conn& c) { return Exec(c.stmt.updateFoldername, foldername, folder_id); });
}

core::Outcome Database::ResetFoldername(int64_t folder_id) {
  // Two operations, each under its own hold of the lock.
  core::Result<Folder> folder = GetFolder(folder_id);
  if (!folder.ok()) return folder.outcome();
  return UpdateFoldername(folder_id, BaseName(folder->folder));
}

}  // namespace db
