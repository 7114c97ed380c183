#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace core {

enum class Code { kOk, kNoRows, kNotFound, kBadInput, kDenied, kIo, kSql, kChild };

// The outcome of an operation without a value; a failure carries the exact text a client sees.
class [[nodiscard]] Outcome {
 public:
  Outcome() = default;  // success
  Outcome(Code code, std::string text) : code_(code), text_(std::move(text)) {}
  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& text() const { return text_; }

 private:
  Code code_ = Code::kOk;
  std::string text_;
};

// A T, or the failed Outcome saying why not. Implicit from both, so `return folder;` reads well.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Outcome error) : v_(std::move(error)) { assert(!std::get<Outcome>(v_).ok()); }
  bool ok() const { return v_.index() == 0; }
  Outcome outcome() const { return ok() ? Outcome() : std::get<Outcome>(v_); }
  T& operator*() { return std::get<T>(v_); }
  const T& operator*() const { return std::get<T>(v_); }
  T* operator->() { return &std::get<T>(v_); }
  const T* operator->() const { return &std::get<T>(v_); }

 private:
  std::variant<T, Outcome> v_;
};

}  // namespace core
