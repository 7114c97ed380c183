#pragma once

// Request and reply records that several routes share. Each route's own records live beside its
// handler.

#include <cstdint>
#include <vector>

#include "db/records.h"

namespace api {

// A body naming one row by id (a file, folder, tag, review, user or feedback, as the route says).
// A missing key reads as 0.
struct IdRequest {
  int64_t id = 0;
  template <class V>
  void Fields(V& v) {
    v("id", id);
  }
};

// A body naming a tag and a file.
struct TagOnFileRequest {
  int64_t tag_id = 0;
  int64_t file_id = 0;
  template <class V>
  void Fields(V& v) {
    v("tag_id", tag_id);
    v("file_id", file_id);
  }
};

// {"files": [...]}, never null.
struct FilesReply {
  std::vector<db::File> files;
  template <class V>
  void Fields(V& v) {
    v("files", files);
  }
};

// {"tags": [...]}, never null.
struct TagsReply {
  std::vector<db::Tag> tags;
  template <class V>
  void Fields(V& v) {
    v("tags", tags);
  }
};

// {"tag": {...}}.
struct TagReply {
  db::Tag tag;
  template <class V>
  void Fields(V& v) {
    v("tag", tag);
  }
};

}  // namespace api
