#pragma once

// The reply records every handler answers with, and the error values of the API layer.

#include <string>

#include "core/outcome.h"

namespace api {

// A plain status reply; the key is left out when the text is empty.
struct Status {
  std::string status;
  template <class V>
  void Fields(V& v) {
    v.OmitEmpty("status", status);
  }
};

// An error reply; the key is left out when the text is empty.
struct Error {
  std::string error;
  template <class V>
  void Fields(V& v) {
    v.OmitEmpty("error", error);
  }
};

inline core::Outcome ErrNotLoggedIn() { return {core::Code::kDenied, "not logged in"}; }
inline core::Outcome ErrNotAdmin() { return {core::Code::kDenied, "not admin"}; }
inline core::Outcome ErrEmpty() {
  return {core::Code::kBadInput, "Empty field detected, please fill in all fields"};
}
inline core::Outcome ErrNotActive() { return {core::Code::kDenied, "User is not active"}; }
inline core::Outcome ErrWrongPassword() { return {core::Code::kDenied, "Wrong password"}; }

// The text of the permission denial.
inline constexpr const char* kNoPermission = "No enougth permission";

}  // namespace api
