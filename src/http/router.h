#pragma once

// Path routing: the lexical path cleaner, a subtree-pattern multiplexer, an exact-path router and
// prefix removal. Routers are filled before serving starts and only read afterwards, so any
// number of connection threads may use one at once without a lock.

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/handler.h"
#include "http/replies.h"

namespace httpd {

// The lexically cleaned form of a URL path: rooted, doubled slashes and "." elements removed,
// each ".." removing the element before it, never climbing above the root. A trailing slash of p
// is kept ("/a/b/../" gives "/a/"); an empty path gives "/".
std::string CleanPath(std::string_view p);

// Routes by pattern: a pattern ending in "/" matches its whole subtree, any other pattern only
// that exact path; the longest matching pattern wins.
//
// Before matching, a request whose path is not clean is redirected (301) to the cleaned path, and
// a request for a path P that has no entry of its own while P + "/" is a subtree pattern is
// redirected (301) to P + "/"; the query is kept in both. A path that matches nothing gets the
// not-found reply; the target "*" gets 400.
class ServeMux {
 public:
  // Registers h for pattern, which must start with '/'; a pattern registered again replaces the
  // earlier handler.
  void Handle(std::string pattern, Handler h);

  void Serve(ResponseWriter& w, Request& r) const;
  void operator()(ResponseWriter& w, Request& r) const { Serve(w, r); }

 private:
  const Handler* Match(const std::string& path) const;

  std::unordered_map<std::string, Handler> exact_;
  std::vector<std::pair<std::string, Handler>> subtrees_;  // longest pattern first
};

}  // namespace httpd
