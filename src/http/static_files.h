#pragma once

// Serving files from disk: one file with byte ranges and conditional requests (ServeFile), and a
// front-end directory tree (FileServer). The bytes go from the file to the socket with
// sendfile(2), never read whole into memory.

#include <string>
#include <string_view>

#include "http/handler.h"

namespace httpd {

// The media type for a file name's extension (letter case ignored), or "" when unknown.
std::string_view ContentTypeByExtension(std::string_view file_name);

// Serves the regular file at fs_path as the reply to r. Headers the caller set (for example
// Content-Disposition, or an ETag to match) are kept.
//
// Sets Last-Modified (the file's mtime), Accept-Ranges and Content-Length, and Content-Type from
// the extension or, when unknown, from the first 512 bytes (unless the caller set one). Answers
// If-Match / If-Unmodified-Since (412), If-None-Match / If-Modified-Since (304 for GET and HEAD),
// If-Range, and Range: one range gives 206 with Content-Range, several a multipart/byteranges
// 206, none overlapping 416 with "Content-Range: bytes */size". A missing file gives 404 "404
// page not found", one that may not be read 403 "403 Forbidden", a directory or other non-regular
// file 404, other failures 500 "500 Internal Server Error", all as plain text.
void ServeFile(ResponseWriter& w, const Request& r, const std::string& fs_path);

// A handler serving the tree below root for Request::path. Nothing outside root is ever served
// (".." elements are removed before the path is joined to root); symbolic links inside root are
// followed. A directory is served by its index.html; a request for ".../index.html" is redirected
// (301) to "./", a directory without its trailing slash to the path with one, a file with a
// trailing slash to the path without; a directory without index.html is refused with 403.
Handler FileServer(std::string root);

}  // namespace httpd
