#include <boost/beast/http.hpp>

#include "api/api.h"
#include "core/log.h"

namespace api {

namespace http = boost::beast::http;

void API::HandleOK(Exchange& ex) {
  static const std::string kOkBody = core::ToJson(Status{"OK"});
  ex.w.Header().set(http::field::content_type, "application/json");
  (void)ex.w.Write(kOkBody);
}

void API::HandleStatus(Exchange& ex, std::string_view text) {
  WriteJson(ex, Status{std::string(text)});
}

void API::HandleError(Exchange& ex, const core::Outcome& error) {
  HandleErrorStringCode(ex, error.text(), 500);
}

void API::HandleErrorString(Exchange& ex, std::string_view text) {
  HandleErrorStringCode(ex, text, 500);
}

void API::HandleErrorStringCode(Exchange& ex, std::string_view text, unsigned code) {
  core::Log("[api] [Error]", code, text);
  if (ex.w.HeaderWritten()) {
    // The status line and part of a body are already out: the only honest ending left is a
    // transfer the client sees as failed.
    ex.w.Abort();
    return;
  }
  // The error is not the file the header would name.
  ex.w.Header().erase(http::field::content_disposition);
  ex.w.Header().set(http::field::content_type, "application/json");
  ex.w.WriteHeader(code);
  (void)ex.w.Write(core::ToJson(Error{std::string(text)}));
}

}  // namespace api
