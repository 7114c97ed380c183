#pragma once

// JSON in both directions for records described by core/fields.h.
//
// Writing: compact, exactly one value and a trailing newline (ToJson). Text escapes <, > and &
// as \u003c, \u003e, \u0026, U+2028 and U+2029 as \u2028 and \u2029, and each byte that is not
// part of valid UTF-8 as \ufffd, so a reply can be embedded in a page safely.
//
// Reading (DecodeJson): only the first JSON value of the text is read, whatever follows is not
// examined. Object keys are matched to fields with an exact match preferred, else without regard
// to ASCII letter case; keys that match no field are ignored, a missing key leaves the field as
// it was (so callers may preset fields), null leaves a field as it was (and empties an optional).
// A value of the wrong JSON type, or a fraction or out-of-range number for an integer, is an
// error naming the field. An empty text (or one of blanks only) gives the error "EOF".

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "core/fields.h"
#include "core/outcome.h"

namespace core {

// Appends s as a JSON string literal, quotes included.
void AppendJsonString(std::string& out, std::string_view s);

template <class T>
void AppendJson(std::string& out, const T& value);

namespace detail {

struct JsonFieldWriter {
  std::string& out;
  bool first = true;

  template <class T>
  void operator()(const char* key, const T& field) {
    out += first ? "" : ",";
    first = false;
    AppendJsonString(out, key);
    out += ':';
    AppendJson(out, field);
  }
  template <class T>
  void Hidden(const T&) {}
  template <class T>
  void OmitEmpty(const char* key, const T& field) {
    if (!(field == T{})) (*this)(key, field);
  }
};

}  // namespace detail

// Appends the compact JSON form of value.
template <class T>
void AppendJson(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    AppendJsonString(out, value);
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      AppendJson(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      AppendJson(out, value[i]);
    }
    out += ']';
  } else if constexpr (IsStringMap<T>::value) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : value) {
      if (!first) out += ',';
      first = false;
      AppendJsonString(out, k);
      out += ':';
      AppendJson(out, v);
    }
    out += '}';
  } else {
    static_assert(Record<T>, "AppendJson: unsupported type");
    out += '{';
    detail::JsonFieldWriter w{out};
    VisitFields(value, w);
    out += '}';
  }
}

// The reply form: compact JSON of value followed by one newline.
template <class T>
std::string ToJson(const T& value) {
  std::string out;
  AppendJson(out, value);
  out += '\n';
  return out;
}

// Parses the first JSON value of text. Empty text (or blanks only) fails with "EOF"; a value cut
// short fails with "unexpected EOF"; malformed text fails with the parser's message and offset.
Result<boost::json::value> ParseFirstJsonValue(std::string_view text);

// True when a equals b without regard to ASCII letter case.
bool EqualFoldAscii(std::string_view a, std::string_view b);

template <class T>
Outcome FromJson(const boost::json::value& jv, T& out, const std::string& where);

namespace detail {

std::string JsonKindName(const boost::json::value& jv);
Outcome JsonTypeError(const boost::json::value& jv, const std::string& where,
                      std::string_view want);

// Looks for the field named by key (exact, or folded on the second pass) and decodes into it.
struct JsonFieldReader {
  std::string_view key;
  const boost::json::value& jv;
  const std::string& where;
  bool fold;
  bool matched = false;
  Outcome result;

  template <class T>
  void operator()(const char* name, T& field) {
    if (matched) return;
    if (fold ? !EqualFoldAscii(name, key) : key != name) return;
    matched = true;
    result = FromJson(jv, field, where.empty() ? std::string(name) : where + "." + name);
  }
  template <class T>
  void Hidden(T&) {}
  template <class T>
  void OmitEmpty(const char* name, T& field) {
    (*this)(name, field);
  }
};

}  // namespace detail

// Decodes jv into out; `where` names the field for error texts ("" at the top).
template <class T>
Outcome FromJson(const boost::json::value& jv, T& out, const std::string& where) {
  if (jv.is_null()) {
    if constexpr (IsOptional<T>::value) out.reset();
    return {};
  }
  if constexpr (std::is_same_v<T, bool>) {
    if (!jv.is_bool()) return detail::JsonTypeError(jv, where, "boolean");
    out = jv.get_bool();
  } else if constexpr (std::is_integral_v<T>) {
    if (jv.is_int64()) {
      out = static_cast<T>(jv.get_int64());
    } else if (jv.is_uint64() && jv.get_uint64() <= static_cast<uint64_t>(INT64_MAX)) {
      out = static_cast<T>(jv.get_uint64());
    } else {
      return detail::JsonTypeError(jv, where, "integer");
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!jv.is_string()) return detail::JsonTypeError(jv, where, "string");
    out.assign(jv.get_string().data(), jv.get_string().size());
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type inner{};
    if (Outcome s = FromJson(jv, inner, where); !s.ok()) return s;
    out = std::move(inner);
  } else if constexpr (IsVector<T>::value) {
    if (!jv.is_array()) return detail::JsonTypeError(jv, where, "list");
    T items;
    for (const auto& e : jv.get_array()) {
      typename T::value_type item{};
      if (Outcome s = FromJson(e, item, where); !s.ok()) return s;
      items.push_back(std::move(item));
    }
    out = std::move(items);
  } else if constexpr (IsStringMap<T>::value) {
    if (!jv.is_object()) return detail::JsonTypeError(jv, where, "object");
    for (const auto& m : jv.get_object()) {
      std::string key(m.key());
      if (Outcome s = FromJson(m.value(), out[key], where + "[" + key + "]"); !s.ok()) return s;
    }
  } else {
    static_assert(Record<T>, "FromJson: unsupported type");
    if (!jv.is_object()) return detail::JsonTypeError(jv, where, "object");
    for (const auto& m : jv.get_object()) {
      std::string_view key(m.key().data(), m.key().size());
      detail::JsonFieldReader exact{key, m.value(), where, false, false, {}};
      out.Fields(exact);
      if (!exact.result.ok()) return exact.result;
      if (exact.matched) continue;
      detail::JsonFieldReader folded{key, m.value(), where, true, false, {}};
      out.Fields(folded);
      if (!folded.result.ok()) return folded.result;
    }
  }
  return {};
}

// Decodes the first JSON value of text into out (see the reading rules above).
template <class T>
Outcome DecodeJson(std::string_view text, T& out) {
  Result<boost::json::value> jv = ParseFirstJsonValue(text);
  if (!jv.ok()) return jv.outcome();
  return FromJson(*jv, out, "");
}

}  // namespace core
