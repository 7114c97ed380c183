/*
 * Cleans and joins paths lexically, and turns a file record into its on-disk location. File::Path
 * fetches the folder row through the record's Database and joins the folder's stored path with the
 * file's on-disk name.
 */
#include "db/records.h"

#include <vector>

#include "db/database.h"

namespace db {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t kept_dotdots = 0;  // leading ".." of a relative path, which nothing can remove
  size_t start = 0;
  // The test is start <= size so that a trailing "/" yields one last empty part, which is skipped.
  // After the final part, start is size + 1 and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Only elements above the kept ".." can be removed: "../../x/.." keeps two, pushes x, then
      // pops it, giving "../..".
      if (parts.size() > kept_dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++kept_dotdots;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return CleanPath(name);
  if (name.empty()) return CleanPath(dir);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

core::Result<std::string> File::Path() const {
  if (db == nullptr) {
    return core::Outcome(core::Code::kNotFound, "file record has no database to find its folder");
  }
  core::Result<Folder> folder = db->GetFolder(folder_id);
  if (!folder.ok()) return folder.outcome();
  return JoinPath(folder->folder, realname);
}

core::Result<Folder> Database::GetFolder(int64_t folder_id) {
  return WithConn([&](Conn& c) {
    return QueryRow(
        c.stmt.getFolder,
        [&](sqlite3_stmt* s) {
          // Only column 0 is read: the Folder has db and folder set, while id and foldername keep
          // their zero and empty defaults.
          Folder folder;
          folder.db = this;
          folder.folder = ColumnText(s, 0);
          return folder;
        },
        folder_id);
  });
}

}  // namespace db
