#pragma once

// The records that carry rows between the storage operations and the handlers, with their JSON
// form (core/fields.h). Each query fills only the fields its statement reads; the others keep
// their zero value (or stay absent), and every non-hidden key is still written. Hidden fields
// (the on-disk names, the password hash, the database reference) never appear in JSON and cannot
// be set from a request body. Records are plain values owned by whoever asked for them; the
// Database a File or Folder refers to is shared and never owned.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/outcome.h"

namespace db {

class Database;

// Role of an administrator; 0 is the anonymous user, 2 an ordinary user.
constexpr int64_t kRoleAdmin = 1;

// One indexed audio file. JSON keys: id, folder_id, foldername, filename, filesize.
struct File {
  Database* db = nullptr;  // lets Path look up the folder
  int64_t id = 0;
  int64_t folder_id = 0;
  std::string foldername;  // the folder's display name
  std::string realname;    // the name on disk inside the folder
  std::string filename;    // display name
  int64_t filesize = 0;

  // The file's location on disk: the folder's stored path joined with realname (JoinPath). Needs
  // db, folder_id and realname filled (GetFile does). Fails with the folder lookup's error, e.g.
  // "sql: no rows in result set" when the folder row is gone. Checks nothing on disk.
  core::Result<std::string> Path() const;

  template <class V>
  void Fields(V& v) {
    v.Hidden(db);
    v("id", id);
    v("folder_id", folder_id);
    v("foldername", foldername);
    v.Hidden(realname);
    v("filename", filename);
    v("filesize", filesize);
  }
};

// One folder of the index. JSON keys: id, foldername.
struct Folder {
  Database* db = nullptr;
  int64_t id = 0;
  std::string folder;  // the directory's path on disk, as the scan stored it
  std::string foldername;

  template <class V>
  void Fields(V& v) {
    v.Hidden(db);
    v("id", id);
    v.Hidden(folder);
    v("foldername", foldername);
  }
};

// JSON keys: id, username, role, active, avatar_id.
struct User {
  int64_t id = 0;
  std::string username;
  std::string password;  // the stored bcrypt hash; filled only by Login
  int64_t role = 0;
  bool active = false;
  int64_t avatar_id = 0;

  template <class V>
  void Fields(V& v) {
    v("id", id);
    v("username", username);
    v.Hidden(password);
    v("role", role);
    v("active", active);
    v("avatar_id", avatar_id);
  }
};

// JSON keys: id, name, description, created_by_user_id, created_by_user (null when absent).
struct Tag {
  int64_t id = 0;
  std::string name;
  std::string description;
  int64_t created_by_user_id = 0;
  std::optional<User> created_by_user;

  template <class V>
  void Fields(V& v) {
    v("id", id);
    v("name", name);
    v("description", description);
    v("created_by_user_id", created_by_user_id);
    v("created_by_user", created_by_user);
  }
};

// JSON keys: id, file_id, file, user_id, user, created_at, updated_at (0: never changed), content.
struct Review {
  int64_t id = 0;
  int64_t file_id = 0;
  std::optional<File> file;
  int64_t user_id = 0;
  std::optional<User> user;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::string content;

  template <class V>
  void Fields(V& v) {
    v("id", id);
    v("file_id", file_id);
    v("file", file);
    v("user_id", user_id);
    v("user", user);
    v("created_at", created_at);
    v("updated_at", updated_at);
    v("content", content);
  }
};

// JSON keys: id, user_id, user, content, header, time.
struct Feedback {
  int64_t id = 0;
  int64_t user_id = 0;
  std::optional<User> user;
  std::string content;
  std::string header;  // the request's header lines
  int64_t time = 0;

  template <class V>
  void Fields(V& v) {
    v("id", id);
    v("user_id", user_id);
    v("user", user);
    v("content", content);
    v("header", header);
    v("time", time);
  }
};

// Joins dir and name with "/" and cleans the result lexically: repeated separators collapse, "."
// elements go, ".." removes the element before it (at the root it goes; in a relative path with
// nothing left to remove it stays), a trailing separator goes. Empty parts contribute nothing;
// an empty result is ".". JoinPath("a/b/", "c.mp3") is "a/b/c.mp3".
std::string JoinPath(std::string_view dir, std::string_view name);

// The lexical cleaning of JoinPath on one path: CleanPath("a//b/./../c/") is "a/c".
std::string CleanPath(std::string_view path);

}  // namespace db
