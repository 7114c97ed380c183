#pragma once

// The directory walk of the library scan and the path rules the index is built with.
//
// The walk visits the root first, then, for a directory, each of its entries in ascending byte
// order of their names, depth first. Nothing is followed: every entry is examined with lstat, so a
// symbolic link (the root included) is a single entry of its own, never a directory. All
// functions here are pure or touch only the file system; any thread may call them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/outcome.h"

namespace db {

// What lstat told about one entry of the walk.
struct WalkEntry {
  std::string name;  // the base name (for the root: BaseName of the root path)
  bool is_dir = false;
  int64_t size = 0;  // bytes; for a link the link's own size
};

// Called for every entry the walk visits, with the entry's path and, when the walk could examine
// it, its WalkEntry. `error` is not ok when the entry could not be examined (entry is null) or,
// for a directory, when its names could not be listed (entry is set, and the directory's
// contents are not visited). Returning a failed Outcome ends the walk with that Outcome.
using WalkStep = std::function<core::Outcome(const std::string& path, const WalkEntry* entry,
                                             const core::Outcome& error)>;

// Walks the tree at root, calling step for root and every entry below it. The root's path is root
// exactly as given; every other path is its parent's path joined with the name by one "/" and
// cleaned lexically (JoinPath). Returns ok when every step returned ok, else the first failure a
// step returned. Error texts name the operation and the path, e.g.
// "lstat /srv/none: No such file or directory" or "open /srv/locked: Permission denied".
core::Outcome WalkTree(const std::string& root, const WalkStep& step);

// The extension of a base name: from the last '.' to the end, the dot included, or "" when a '/'
// or '\\' or the start of the name comes before any '.'. "01 Intro.flac" gives ".flac",
// "archive.tar.gz" ".gz", ".mp3" ".mp3", "track." ".", "README" "".
std::string_view Extension(std::string_view name);

// The last element of path: trailing '/' removed, then what follows the last '/'. An empty path
// gives ".", a path of separators only gives "/". "/srv/music/Album/" gives "Album".
std::string BaseName(std::string_view path);

// Splits path after its last '/': the folder part (up to and including that '/') and the name.
// A path without '/' gives an empty folder part and the whole path as the name.
std::pair<std::string_view, std::string_view> SplitPath(std::string_view path);

}  // namespace db
