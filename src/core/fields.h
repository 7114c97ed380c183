#pragma once

// The one description of a record's fields, shared by the JSON writer, the JSON reader and the
// logger. A record lists its fields in declaration order:
//
//   struct Folder {
//     int64_t id = 0;
//     std::string folder;      // path on disk, never sent to clients
//     std::string foldername;
//     template <class V> void Fields(V& v) {
//       v("id", id);
//       v.Hidden(folder);        // never in JSON (neither written nor read); still logged
//       v("foldername", foldername);
//     }
//   };
//
// `v.OmitEmpty("status", status)` marks a field left out of written JSON when it holds its zero
// value. Supported field types: bool, int64_t (any integral type), std::string, std::optional<X>
// (absent is written as null), std::vector<X>, std::map<std::string, X>, and other records.

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace core {

namespace detail {
struct ProbeVisitor {
  template <class T>
  void operator()(const char*, T&) {}
  template <class T>
  void Hidden(T&) {}
  template <class T>
  void OmitEmpty(const char*, T&) {}
};
}  // namespace detail

// True for types that describe their fields with a Fields(visitor) member template.
template <class T>
concept Record = requires(T& t, detail::ProbeVisitor& v) { t.Fields(v); };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

// Calls rec.Fields(v) on a record held by const reference; visitors that only read (the writer,
// the logger) use this. Fields never changes the record by itself.
template <Record T, class V>
void VisitFields(const T& rec, V& v) {
  const_cast<T&>(rec).Fields(v);
}

}  // namespace core
