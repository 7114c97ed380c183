/*
 * Serves files from disk. ServeFile and the FileServer handler both open the target with
 * OpenForServing, map open and stat errors to 404, 403 or 500 through ServeOpenError, and pass
 * regular files to ServeContent. ServeContent evaluates the conditional headers, fills in
 * Content-Type from the extension table or by sniffing, and parses Range. It then writes the
 * status and headers and sends the bytes with SendFile, framing several ranges as a multipart body
 * with a random boundary. FileServer adds path cleaning under root, index.html for directories,
 * and 301 redirects that keep trailing slashes consistent.
 */
#include "http/static_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <boost/beast/core/string.hpp>

#include "http/conditional.h"
#include "http/escape.h"
#include "http/http_date.h"
#include "http/replies.h"
#include "http/router.h"
#include "http/sniff.h"
#include "http/socket.h"

namespace httpd {

namespace {

struct ExtensionType {
  std::string_view ext;
  std::string_view type;
};

// Searched in full by ContentTypeByExtension; keys include the dot and are compared without regard
// to case.
constexpr ExtensionType kTypes[] = {
    {".aac", "audio/aac"},
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".flac", "audio/flac"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".m4a", "audio/mp4"},
    {".map", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".opus", "audio/ogg"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".weba", "audio/webm"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
};

// The reply for a failed open or stat of the file to serve.
void ServeOpenError(ResponseWriter& w, int err) {
  // These may have been set by the caller for the file, and they would otherwise be sent with the
  // plain-text error.
  http::fields& h = w.Header();
  // Headers meant for the file do not describe the error text.
  h.erase(http::field::cache_control);
  h.erase(http::field::content_encoding);
  h.erase(http::field::etag);
  h.erase(http::field::last_modified);
  // A missing file, a path through a non-directory, or an over-long name all count as not found.
  if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG) {
    return Error(w, "404 page not found", 404);
  }
  if (err == EACCES || err == EPERM) return Error(w, "403 Forbidden", 403);
  Error(w, "500 Internal Server Error", 500);
}

std::string RandomBoundary() {
  // 30 random bytes become a 60-character lowercase hex boundary.
  unsigned char bytes[30];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // A zero return, or an error other than EINTR, ends the loop.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  std::string out;
  char hex[3];
  for (unsigned char b : bytes) {
    // Three chars hold two hex digits and the terminating NUL.
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

void WriteNotModified(ResponseWriter& w) {
  http::fields& h = w.Header();
  // A 304 has no body, so the headers describing one are removed. When an ETag is present,
  // Last-Modified is dropped as well.
  h.erase(http::field::content_type);
  h.erase(http::field::content_length);
  h.erase(http::field::content_encoding);
  if (h.find(http::field::etag) != h.end()) h.erase(http::field::last_modified);
  w.WriteHeader(304);
}

// Serves the open regular file fd (its name gives the media type) with ranges and conditions.
void ServeContent(ResponseWriter& w, const Request& r, std::string_view name, int fd,
                  const struct stat& st) {
  http::fields& h = w.Header();
  // An mtime of zero or below produces no Last-Modified header.
  const int64_t mtime = st.st_mtime;
  if (mtime > 0) h.set(http::field::last_modified, FormatHttpDate(mtime));
  // An ETag set by the caller is what If-Match and If-None-Match are compared with; it is empty
  // when none was set.
  std::string etag(h[http::field::etag]);

  // The result decides between 412, 304 and a normal reply, and whether the Range header is
  // honoured.
  PreconditionResult pre = CheckPreconditions(r, mtime, etag);
  if (pre.kind == PreconditionResult::kFailed) return w.WriteHeader(412);
  if (pre.kind == PreconditionResult::kNotModified) return WriteNotModified(w);

  std::string ctype(h[http::field::content_type]);
  // A Content-Type set by the caller is kept. ctype holds the final type either way, because
  // multipart part headers repeat it.
  if (h.find(http::field::content_type) == h.end()) {
    ctype = ContentTypeByExtension(name);
    if (ctype.empty()) {
      // pread reads from offset 0 without moving the file offset. A short file yields fewer bytes,
      // and an empty one yields empty data, which sniffs as UTF-8 text.
      char first[kSniffLength];
      ssize_t n = ::pread(fd, first, sizeof first, 0);
      if (n < 0) return Error(w, "500 Internal Server Error", 500);
      ctype = DetectContentType(std::string_view(first, static_cast<size_t>(n)));
    }
    h.set(http::field::content_type, ctype);
  }

  const auto size = static_cast<uint64_t>(st.st_size);
  RangeRequest ranges;
  // When Range is not honoured, ranges stays default-constructed and the whole file is sent.
  if (pre.use_range) ranges = ParseRange(r.msg[http::field::range], size);
  // Example: "Range: bytes=5-" on a 0-byte file is unsatisfiable, but it is answered with a 200
  // and an empty body instead of a 416.
  if (ranges.kind == RangeRequest::kUnsatisfiable && size == 0) {
    ranges = RangeRequest();  // nothing to cut from: the empty file is the answer
  }
  if (ranges.kind == RangeRequest::kUnsatisfiable || ranges.kind == RangeRequest::kMalformed) {
    h.set(http::field::content_range, "bytes */" + std::to_string(size));
    h.erase(http::field::last_modified);
    return Error(w,
                 ranges.kind == RangeRequest::kMalformed ? "invalid range"
                                                         : "invalid range: failed to overlap",
                 416);
  }

  unsigned status = 200;
  uint64_t send_size = size;
  std::string boundary;
  std::vector<std::string> part_heads;  // for several ranges: what precedes each part
  std::string closing;
  // Example: "bytes=0-99" on a 1000-byte file gives a 206 with send_size 100 and the Content-Range
  // produced by ContentRange(size).
  if (ranges.kind == RangeRequest::kRanges && ranges.ranges.size() == 1) {
    status = 206;
    send_size = ranges.ranges[0].length;
    h.set(http::field::content_range, ranges.ranges[0].ContentRange(size));
  } else if (ranges.kind == RangeRequest::kRanges) {
    status = 206;
    boundary = RandomBoundary();
    send_size = 0;
    // send_size is summed exactly from the part heads, the range lengths and the closing line.
    // Only the first head lacks the leading CRLF, because each later CRLF ends the previous part's
    // bytes.
    for (size_t i = 0; i < ranges.ranges.size(); ++i) {
      std::string head = i == 0 ? "--" : "\r\n--";
      head += boundary + "\r\nContent-Range: " + ranges.ranges[i].ContentRange(size) +
              "\r\nContent-Type: " + ctype + "\r\n\r\n";
      send_size += head.size() + ranges.ranges[i].length;
      part_heads.push_back(std::move(head));
    }
    closing = "\r\n--" + boundary + "--\r\n";
    send_size += closing.size();
    h.set(http::field::content_type, "multipart/byteranges; boundary=" + boundary);
  }
  h.set(http::field::accept_ranges, "bytes");
  // When the caller set Content-Encoding, no Content-Length is sent.
  if (h.find(http::field::content_encoding) == h.end()) {
    h.set(http::field::content_length, std::to_string(send_size));
  }
  w.WriteHeader(status);
  // HEAD gets the same status and headers, including Content-Length, but no body.
  if (r.msg.method() == http::verb::head) return;

  if (part_heads.empty()) {
    // Status 206 here means exactly one range; otherwise the whole file is sent from offset 0.
    uint64_t start = status == 206 ? ranges.ranges[0].start : 0;
    (void)w.SendFile(fd, start, send_size);  // a client that left ends the transfer
    return;
  }
  // Sending stops at the first failed write, since the connection can carry nothing more.
  for (size_t i = 0; i < part_heads.size(); ++i) {
    if (!w.Write(part_heads[i]).ok()) return;
    if (!w.SendFile(fd, ranges.ranges[i].start, ranges.ranges[i].length).ok()) return;
  }
  (void)w.Write(closing);
}

// The last element of a slash-separated path ("/a/b/" gives "b"; "/" gives "/").
std::string_view Base(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // Examples: "/a/b/" is trimmed to "/a/b" and gives "b"; "///" is trimmed to "/" and gives "/";
  // "" gives ".".
  if (p == "/") return p;
  if (p.empty()) return ".";
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// A redirect relative to the request's own path, with the query kept.
void LocalRedirect(ResponseWriter& w, const Request& r, std::string_view target) {
  std::string location = EscapePath(target);
  // "a:b/" would read as a URL scheme; "./a:b/" is the same relative path without that risk.
  size_t colon = location.find(':');
  // Example: "a:b/" becomes "./a:b/", while "x/a:b" is left alone because its slash precedes the
  // colon. A name without any slash makes find return npos, which is greater than colon, so it
  // also gets the prefix.
  if (colon != std::string::npos && location.find('/') > colon) location.insert(0, "./");
  // The raw query is appended unescaped after EscapePath has handled the path.
  if (!r.raw_query.empty()) location += "?" + r.raw_query;
  w.Header().set(http::field::location, location);
  w.WriteHeader(301);
}

int OpenForServing(const std::string& path, UniqueFd& fd, struct stat& st) {
  // c_str would cut the name at the NUL and open a different path, so such a name is reported as
  // not found.
  if (path.find('\0') != std::string::npos) return ENOENT;
  // O_NONBLOCK keeps open from waiting on a FIFO. Callers refuse non-regular files after the
  // fstat.
  fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return errno;
  // Returns 0 on success or the errno of the failed step. On an fstat failure, fd is still valid
  // and is closed by its owner.
  if (::fstat(fd.get(), &st) != 0) return errno;
  return 0;
}

}  // namespace

std::string_view ContentTypeByExtension(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  // Examples: "a.JPG" gives "image/jpeg"; "dir.d/readme" gives "" because a '/' follows the last
  // dot; "x.tar.gz" gives "" because ".gz" is not in the table.
  if (dot == std::string_view::npos || file_name.find('/', dot) != std::string_view::npos) {
    return {};
  }
  std::string_view ext = file_name.substr(dot);
  for (const ExtensionType& t : kTypes) {
    if (boost::beast::iequals(t.ext, ext)) return t.type;
  }
  return {};
}

void ServeFile(ResponseWriter& w, const Request& r, const std::string& fs_path) {
  UniqueFd fd;
  struct stat st {};
  if (int err = OpenForServing(fs_path, fd, st); err != 0) return ServeOpenError(w, err);
  // Directories and other non-regular files are answered as if missing.
  if (!S_ISREG(st.st_mode)) return ServeOpenError(w, ENOENT);
  ServeContent(w, r, Base(fs_path), fd.get(), st);
}

Handler FileServer(std::string root) {
  // An empty root serves the current directory.
  if (root.empty()) root.push_back('.');
  return [root = std::move(root)](ResponseWriter& w, Request& r) {
    std::string upath;
    upath.reserve(r.path.size() + 1);
    // A leading slash is ensured, so Base and the checks on upath.back() below always see a
    // non-empty path.
    if (r.path.empty() || r.path[0] != '/') upath.push_back('/');
    upath += r.path;
    constexpr std::string_view kIndex = "/index.html";
    // Example: "/docs/index.html" is answered with a 301 to "./", which resolves to "/docs/".
    if (upath.size() >= kIndex.size() && upath.compare(upath.size() - kIndex.size(),
                                                       kIndex.size(), kIndex) == 0) {
      return LocalRedirect(w, r, "./");
    }
    // Cleaning removes every "..", so the joined path stays below root.
    std::string name = CleanPath(upath);
    // The trailing slash is removed before joining, so the lookup does not depend on it; upath
    // still records whether it was there. A bare "/" is kept.
    if (name.size() > 1 && name.back() == '/') name.pop_back();
    const std::string full = root + name;

    UniqueFd fd;
    struct stat st {};
    if (int err = OpenForServing(full, fd, st); err != 0) return ServeOpenError(w, err);
    const bool is_dir = S_ISDIR(st.st_mode);
    // Example: the directory "/docs" is redirected to "docs/", which resolves to "/docs/".
    if (is_dir && upath.back() != '/') {
      return LocalRedirect(w, r, std::string(Base(upath)) + "/");
    }
    if (!is_dir && upath.back() == '/') {
      std::string_view base = Base(upath);
      // Example: the file "/a.txt/" is redirected to "../a.txt".
      return LocalRedirect(w, r, "../" + std::string(base == "/" ? "" : base));
    }
    if (is_dir) {
      UniqueFd index;
      struct stat index_st {};
      // When full already ends in '/' (name is "/"), only "index.html" is appended, so the slash
      // is not doubled.
      std::string index_path = full + (full.back() == '/' ? "index.html" : "/index.html");
      if (OpenForServing(index_path, index, index_st) != 0 || !S_ISREG(index_st.st_mode)) {
        return Error(w, "403 Forbidden", 403);  // no listings of directories
      }
      // The fixed name "index.html" makes the extension table choose text/html.
      return ServeContent(w, r, "index.html", index.get(), index_st);
    }
    if (!S_ISREG(st.st_mode)) return ServeOpenError(w, ENOENT);
    // The cleaned name's last element picks the media type by extension.
    ServeContent(w, r, Base(name), fd.get(), st);
  };
}

}  // namespace httpd
