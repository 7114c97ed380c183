// Feedback from users to the operators, stored with the sender, the time and the request's
// header fields.

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/requests.h"
#include "api/header_text.h"
#include "core/log.h"

namespace api {

namespace {

struct FeedbackRequest {
  std::string content;
  template <class V>
  void Fields(V& v) {
    v("content", content);
  }
};

struct GetFeedbacksResponse {
  std::vector<db::Feedback> feedbacks;
  template <class V>
  void Fields(V& v) {
    v("feedbacks", feedbacks);
  }
};

// Accepts ASCII letters, digits and the listed symbols. A space, a colon, a control byte or any
// byte of 128 or above is refused.
bool IsTokenChar(char c) {
  static const std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kSymbols.find(c) != std::string_view::npos;
}

}  // namespace

// A name holding any non-token character is returned unchanged. Otherwise the first letter and
// each letter after '-' are upper-cased and every other letter is lower-cased, so
// "x-FORWARDED-for" gives "X-Forwarded-For".
std::string CanonicalHeaderName(std::string_view name) {
  for (char c : name) {
    if (!IsTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The flag follows the character just handled, so only the character right after a hyphen is
    // raised.
    upper = c == '-';
  }
  return out;
}

std::string HeaderText(const boost::beast::http::fields& headers) {
  std::map<std::string, std::vector<std::string_view>> lines;  // sorted by name in byte order
  for (const auto& field : headers) {
    // Names are canonicalised before filtering and grouping. "cookie" and "COOKIE" are both
    // dropped, and different spellings of one name share a group.
    std::string name = CanonicalHeaderName(field.name_string());
    if (name == "Cookie" || name == "Authorization" || name == "Proxy-Authorization" ||
        name == "Host") {
      continue;
    }
    // The views point into headers, which outlives the loop. Values keep their arrival order under
    // each name.
    lines[name].push_back(field.value());
  }
  std::string text;
  for (const auto& [name, values] : lines) {
    for (std::string_view value : values) {
      // Every value gets its own line, so two Accept fields give two "Accept: ..." lines.
      text.append(name).append(": ");
      // A line break inside a value would forge further lines.
      for (char c : value) text += (c == '\r' || c == '\n') ? ' ' : c;
      text.append("\r\n");
    }
  }
  return text;
}

void API::HandleFeedback(Exchange& ex) {
  FeedbackRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  if (in.content.empty()) return HandleErrorString(ex, "\"feedback\" can't be empty");
  // Logging happens before the session is read, so the content is logged even when the caller is
  // then refused as not logged in.
  core::Log("[api] Feedback", in.content);
  const std::string header = HeaderText(ex.r.msg);
  core::Result<int64_t> user_id = GetUserID(ex);
  if (!user_id.ok()) return HandleError(ex, user_id.outcome());
  if (core::Outcome s = db_->InsertFeedback(::time(nullptr), in.content, *user_id, header);
      !s.ok()) {
    return HandleError(ex, s);
  }
  HandleOK(ex);
}

void API::HandleGetFeedbacks(Exchange& ex) {
  // Returns every stored feedback at once, with no limit or paging.
  core::Result<std::vector<db::Feedback>> feedbacks = db_->GetFeedbacks();
  if (!feedbacks.ok()) return HandleError(ex, feedbacks.outcome());
  WriteJson(ex, GetFeedbacksResponse{std::move(*feedbacks)});
}

void API::HandleDeleteFeedback(Exchange& ex) {
  IdRequest in;
  if (core::Outcome s = core::DecodeJson(ex.r.body(), in); !s.ok()) return HandleError(ex, s);
  if (core::Outcome s = db_->DeleteFeedback(in.id); !s.ok()) return HandleError(ex, s);
  HandleOK(ex);
}

}  // namespace api
