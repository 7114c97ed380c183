/*
 * Routes requests by path. Serve first cleans the path with CleanPath and redirects when cleaning
 * changed it, or when only the slash-terminated subtree exists. Otherwise Match tries an exact
 * entry before the subtree prefixes. Handle keeps subtree patterns in both exact_ and subtrees_,
 * the latter ordered longest first, so the first prefix hit in Match is the longest.
 */
#include "http/router.h"

#include <algorithm>

#include "core/log.h"
#include "http/escape.h"

namespace httpd {

std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  // Elements are copied one by one; ".." pops back to the previous slash in out.
  std::string out;
  out.reserve(p.size() + 1);
  out += '/';
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view elem = p.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // For example, out "/a/b/" drops its slash to "/a/b", then is cut after the previous slash
      // to "/a/". At "/" a ".." does nothing.
      if (out.size() > 1) {
        out.pop_back();  // the slash after the last element
        out.erase(out.rfind('/') + 1);
      }
      continue;
    }
    out += elem;
    out += '/';
  }
  // p is non-empty here, so back() is valid.
  bool trailing_slash = p.back() == '/';
  if (out.size() > 1 && !trailing_slash) out.pop_back();
  return out;
}

void ServeMux::Handle(std::string pattern, Handler h) {
  if (pattern.empty() || pattern[0] != '/') {
    core::Log("http: ServeMux pattern must start with a slash:", pattern);
    return;
  }
  if (pattern.back() == '/') {
    auto it = std::find_if(subtrees_.begin(), subtrees_.end(),
                           [&](const auto& e) { return e.first == pattern; });
    if (it != subtrees_.end()) {
      it->second = h;
    } else {
      subtrees_.emplace_back(pattern, h);
      // The sort is stable, so patterns of equal length keep their registration order.
      std::stable_sort(subtrees_.begin(), subtrees_.end(), [](const auto& a, const auto& b) {
        return a.first.size() > b.first.size();
      });
    }
  }
  exact_[std::move(pattern)] = std::move(h);
}

const Handler* ServeMux::Match(const std::string& path) const {
  if (auto it = exact_.find(path); it != exact_.end()) return &it->second;
  for (const auto& [pattern, h] : subtrees_) {
    if (path.compare(0, pattern.size(), pattern) == 0) return &h;
  }
  return nullptr;
}

void ServeMux::Serve(ResponseWriter& w, Request& r) const {
  if (r.path == "*") {
    w.Header().set(http::field::connection, "close");
    w.WriteHeader(400);
    return;
  }
  std::string clean = CleanPath(r.path);
  auto with_query = [&](std::string path) {
    std::string url = EscapePath(path);
    if (!r.raw_query.empty()) url += "?" + r.raw_query;
    return url;
  };
  // A subtree asked for without its slash: send the client to the subtree.
  if (clean.back() != '/' && exact_.find(clean) == exact_.end() &&
      exact_.find(clean + "/") != exact_.end()) {
    return Redirect(w, r, with_query(clean + "/"), 301);
  }
  if (clean != r.path) return Redirect(w, r, with_query(clean), 301);
  const Handler* h = Match(r.path);
  if (h == nullptr) return NotFound(w);
  (*h)(w, r);
}

}  // namespace httpd
