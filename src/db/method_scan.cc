// The library scan (walking a folder tree into the index) and the reset of the index.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "db/database.h"
#include "db/walk.h"

namespace db {

namespace {

// How many matching files one transaction of a scan writes. Each batch is one hold of the
// single-thread lock and of SQLite's write lock; other requests get the database between
// batches, and grouping the writes spares a journal sync per file.
constexpr size_t kScanBatch = 10000;

// Folder path -> id, valid within one transaction only: a reset between two transactions would
// leave any id kept longer pointing at nothing.
using FolderIds = std::map<std::string, int64_t, std::less<>>;

// The id of the folders row of folder, inserted (with the base name as display name) when no row
// has that path. A failing lookup is returned rather than answered with an insert.
// REQUIRES: a transaction is open on c, so no other writer can insert the same folder meanwhile.
core::Result<int64_t> FindOrInsertFolder(Conn& c, std::string_view folder, FolderIds& known) {
  if (auto it = known.find(folder); it != known.end()) return it->second;
  core::Result<int64_t> id = QueryInt64(c.stmt.findFolder, folder);
  if (!id.ok() && id.outcome().code() == core::Code::kNoRows) {
    id = ExecInsert(c.stmt.insertFolder, folder, BaseName(folder));
  }
  if (id.ok()) known.emplace(std::string(folder), *id);
  return id;
}

// The id of the file at path: its existing row (left unchanged) or a new one with realname and
// filename both the name part and the given size.
// REQUIRES: a transaction is open on c.
core::Result<int64_t> FindOrInsertFile(Conn& c, std::string_view path, int64_t filesize,
                                       FolderIds& known) {
  auto [folder, name] = SplitPath(path);
  core::Result<int64_t> folder_id = FindOrInsertFolder(c, folder, known);
  if (!folder_id.ok()) return folder_id;
  core::Result<int64_t> id = QueryInt64(c.stmt.findFile, *folder_id, name);
  if (id.ok() || id.outcome().code() != core::Code::kNoRows) return id;
  return ExecInsert(c.stmt.insertFile, *folder_id, name, name, filesize);
}

// A matching file the walk found and the scan has not written yet.
struct FoundFile {
  std::string path;
  int64_t size = 0;
};

}  // namespace

core::Result<int64_t> Database::FindFolder(const std::string& folder) {
  return WithConn([&](Conn& c) { return QueryInt64(c.stmt.findFolder, folder); });
}

core::Result<int64_t> Database::InsertFolder(const std::string& folder) {
  return WithConn(
      [&](Conn& c) { return ExecInsert(c.stmt.insertFolder, folder, BaseName(folder)); });
}

core::Result<int64_t> Database::FindFile(int64_t folder_id, const std::string& realname) {
  return WithConn([&](Conn& c) { return QueryInt64(c.stmt.findFile, folder_id, realname); });
}

core::Result<int64_t> Database::InsertFile(int64_t folder_id, const std::string& realname,
                                           int64_t filesize) {
  return WithConn([&](Conn& c) {
    return ExecInsert(c.stmt.insertFile, folder_id, realname, realname, filesize);
  });
}

core::Result<int64_t> Database::Insert(const std::string& path, int64_t filesize) {
  return InTransaction([&](Conn& c) {
    FolderIds known;
    return FindOrInsertFile(c, path, filesize, known);
  });
}

core::Outcome Database::Walk(const std::string& root, const std::vector<std::string>& pattern,
                             const std::vector<int64_t>& tag_ids, int64_t user_id) {
  std::map<std::string, bool, std::less<>> patterns;
  for (const std::string& p : pattern) patterns[p] = true;
  core::Log("[db] Walk", root, patterns);

  std::vector<int64_t> tags;
  for (int64_t id : tag_ids) {
    core::Result<Tag> tag = GetTag(id);
    if (!tag.ok()) return tag.outcome();
    tags.push_back(tag->id);
  }

  // Writes the pending files in order, with their tags, as one transaction. On a failure the
  // files before the failing one are still committed, and the failure is returned.
  std::vector<FoundFile> pending;
  auto write_pending = [&]() -> core::Outcome {
    if (pending.empty()) return {};
    core::Outcome failed;
    core::Outcome committed = InTransaction([&](Conn& c) -> core::Outcome {
      FolderIds known;
      for (const FoundFile& f : pending) {
        core::Result<int64_t> file_id = FindOrInsertFile(c, f.path, f.size, known);
        if (!file_id.ok()) {
          failed = file_id.outcome();
          return {};
        }
        for (int64_t tag_id : tags) {
          if (core::Outcome o = Exec(c.stmt.putTagOnFile, tag_id, *file_id, user_id); !o.ok()) {
            failed = o;
            return {};
          }
        }
      }
      return {};
    });
    pending.clear();
    // When SQLite rolled the transaction back by itself, the commit's complaint ("no transaction
    // is active") would hide the cause.
    if (!failed.ok()) return failed;
    return committed;
  };

  core::Outcome walked = WalkTree(root,
                                  [&](const std::string& path, const WalkEntry* entry,
                                      const core::Outcome& error) -> core::Outcome {
                                    if (!error.ok()) return error;
                                    if (entry->is_dir) return {};
                                    if (patterns.find(Extension(entry->name)) == patterns.end())
                                      return {};
                                    pending.push_back(FoundFile{path, entry->size});
                                    if (pending.size() >= kScanBatch) return write_pending();
                                    return {};
                                  });
  // Everything pending was found before whatever stopped the walk, so it is written first.
  if (core::Outcome o = write_pending(); !o.ok()) return o;
  return walked;
}

core::Outcome Database::Reset() {
  return InTransaction([&](Conn& c) -> core::Outcome {
    core::Log("[db] Reset files");
    if (core::Outcome o = Exec(c.stmt.dropFiles); !o.ok()) return o;
    if (core::Outcome o = Exec(c.stmt.initFilesTable); !o.ok()) return o;
    core::Log("[db] Reset folders");
    if (core::Outcome o = Exec(c.stmt.dropFolder); !o.ok()) return o;
    if (core::Outcome o = Exec(c.stmt.initFoldersTable); !o.ok()) return o;
    // The new files take ids from 1 again: links and reviews naming old ids would attach to them.
    if (core::Outcome o = Exec(c.stmt.deleteAllFileHasTag); !o.ok()) return o;
    if (core::Outcome o = Exec(c.stmt.deleteAllReviews); !o.ok()) return o;
    for (StmtPtr Stmt::*index : kIndexStmts) {
      if (core::Outcome o = Exec(c.stmt.*index); !o.ok()) return o;
    }
    return {};
  });
}

}  // namespace db
