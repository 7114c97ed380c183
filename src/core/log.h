#pragma once

// The one logger: every line goes to standard error as
//   YYYY/MM/DD HH:MM:SS operand operand ...\n
// in local time, operands separated by single blanks, each line written whole with one write so
// lines of concurrent threads never interleave.
//
// Operand forms: text unchanged (an empty text still takes its blank); integers in decimal;
// booleans as true/false; an Outcome as its text; a list as [a b c]; a map as map[k:v k:v] in
// ascending key order; an empty optional as <nil>; a record (core/fields.h) as &{v1 v2 ...} with
// every field in declaration order, hidden fields included.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/fields.h"
#include "core/outcome.h"

namespace core {

template <class T>
void AppendLogOperand(std::string& out, const T& value, bool nested = false);

namespace detail {

struct LogFieldWriter {
  std::string& out;
  bool first = true;
  template <class T>
  void operator()(const char*, const T& field) {
    Hidden(field);
  }
  template <class T>
  void Hidden(const T& field) {
    if (!first) out += ' ';
    first = false;
    AppendLogOperand(out, field, true);
  }
  template <class T>
  void OmitEmpty(const char*, const T& field) {
    Hidden(field);
  }
};

void AppendPointer(std::string& out, const void* p);

}  // namespace detail

template <class T>
void AppendLogOperand(std::string& out, const T& value, bool nested) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += std::string_view(value);
  } else if constexpr (std::is_same_v<T, Outcome>) {
    out += value.ok() ? "<nil>" : value.text();
  } else if constexpr (std::is_pointer_v<T>) {
    detail::AppendPointer(out, value);
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      AppendLogOperand(out, *value, nested);
    } else {
      out += "<nil>";
    }
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) out += ' ';
      AppendLogOperand(out, value[i], true);
    }
    out += ']';
  } else if constexpr (IsStringMap<T>::value) {
    out += "map[";
    bool first = true;
    for (const auto& [k, v] : value) {
      if (!first) out += ' ';
      first = false;
      out += k;
      out += ':';
      AppendLogOperand(out, v, true);
    }
    out += ']';
  } else {
    static_assert(Record<T>, "Log: unsupported operand type");
    out += nested ? "{" : "&{";
    detail::LogFieldWriter w{out};
    VisitFields(value, w);
    out += '}';
  }
}

// Writes the finished line (prefix added here) to standard error in one piece.
void WriteLogLine(std::string_view operands);

// The local date and time prefix "YYYY/MM/DD HH:MM:SS " for the given Unix time.
std::string LogTimePrefix(int64_t unix_seconds);

template <class... A>
void Log(const A&... operands) {
  std::string line;
  bool first = true;
  ((line += first ? "" : " ", first = false, AppendLogOperand(line, operands)), ...);
  WriteLogLine(line);
}

}  // namespace core
