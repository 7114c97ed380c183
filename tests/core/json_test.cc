/*
 * Tests the JSON codec driven by each record's Fields template, which calls the visitor with
 * v(name, field) for a keyed member, v.Hidden for one never read or written and v.OmitEmpty for
 * one written only when non-empty. ToJson emits compact JSON with a trailing newline; DecodeJson
 * fills a record from the first JSON value of its input.
 */
#include "core/json.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Two keys that differ only by case, to show which field a case-folded key reaches.
struct Two {
  int64_t id = 0;
  int64_t Id = 0;
  template <class V>
  void Fields(V& v) {
    v("id", id);
    v("Id", Id);
  }
};

struct Inner {
  int64_t n = 0;
  template <class V>
  void Fields(V& v) {
    v("n", n);
  }
};

struct Sample {
  int64_t id = 0;
  std::string name;
  std::string secret;  // never in JSON
  bool active = false;
  std::optional<Inner> inner;
  std::vector<int64_t> list;
  std::map<std::string, int64_t> map;
  std::string note;  // left out when empty
  // The call order here becomes the key order of the output.
  template <class V>
  void Fields(V& v) {
    v("id", id);
    v("name", name);
    v.Hidden(secret);
    v("active", active);
    v("inner", inner);
    v("list", list);
    v("map", map);
    v.OmitEmpty("note", note);
  }
};

TEST(JsonWriterTest, RecordFormKeyOrderHiddenAndAbsent) {
  Sample s;
  s.id = 7;
  s.name = "a";
  s.secret = "never";
  EXPECT_EQ(core::ToJson(s),
            "{\"id\":7,\"name\":\"a\",\"active\":false,\"inner\":null,\"list\":[],\"map\":{}}\n");
  s.inner = Inner{3};
  s.list = {1, -2};
  // std::map iterates in key order, so "a" is written before "b" whatever the insertion order.
  s.map = {{"b", 2}, {"a", 1}};
  s.note = "x";
  EXPECT_EQ(core::ToJson(s),
            "{\"id\":7,\"name\":\"a\",\"active\":false,\"inner\":{\"n\":3},\"list\":[1,-2],"
            "\"map\":{\"a\":1,\"b\":2},\"note\":\"x\"}\n");
}

TEST(JsonWriterTest, StringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\x01\x1f", R"("\n\r\t\u0001\u001f")"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      {"caf\xc3\xa9 \xf0\x9f\x8e\xb5", "\"caf\xc3\xa9 \xf0\x9f\x8e\xb5\""},  // valid UTF-8 as is
      {"bad\xff\xc3", R"("bad\ufffd\ufffd")"},                              // each invalid byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},                          // a surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                                    // overlong
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    core::AppendJsonString(out, in);
    EXPECT_EQ(out, want) << "input: " << in;
  }
}

TEST(JsonReaderTest, KeysMatchCaseInsensitivelyPreferringExact) {
  Two t;
  // "Id" matches the Id field exactly; "ID" has no exact match and folds to the first field in
  // Fields order, id.
  ASSERT_TRUE(core::DecodeJson(R"({"Id":5,"ID":9})", t).ok());
  EXPECT_EQ(t.Id, 5);  // exact match first
  EXPECT_EQ(t.id, 9);  // folded match to the first field
}

TEST(JsonReaderTest, FirstValueOnlyUnknownKeysIgnoredNullLeavesPreset) {
  Sample s;
  s.id = -1;
  s.secret = "kept";
  ASSERT_TRUE(
      core::DecodeJson(R"({"ID":null,"NAME":"x","secret":"set","extra":[1,{}],"list":[4]} trailing)",
                       s)
          .ok());
  EXPECT_EQ(s.id, -1);
  EXPECT_EQ(s.name, "x");
  EXPECT_EQ(s.secret, "kept");  // hidden fields cannot be set from JSON
  EXPECT_EQ(s.list, std::vector<int64_t>{4});
  Sample t;
  ASSERT_TRUE(core::DecodeJson("null", t).ok());
  ASSERT_TRUE(core::DecodeJson(R"({"inner":{"N":2},"map":{"/a":1,"/B":-3}})", t).ok());
  ASSERT_TRUE(t.inner.has_value());
  EXPECT_EQ(t.inner->n, 2);
  // Map keys are kept exactly as written; only record keys are matched without case.
  EXPECT_EQ(t.map, (std::map<std::string, int64_t>{{"/a", 1}, {"/B", -3}}));
}

TEST(JsonReaderTest, Errors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF"},
      {" \n\t ", "EOF"},
      {R"({"id":)", "unexpected EOF"},
      {R"({"id":2.5})", "cannot read number 2.5 into field \"id\" of type integer"},
      {R"({"id":"3"})", "cannot read string into field \"id\" of type integer"},
      {R"({"id":9223372036854775808})", "into field \"id\" of type integer"},
      {R"({"name":1})", "cannot read number 1 into field \"name\" of type string"},
      {R"({"active":1})", "cannot read number 1 into field \"active\" of type boolean"},
      {R"({"list":{}})", "cannot read object into field \"list\" of type list"},
      {R"({"inner":{"n":true}})", "cannot read boolean into field \"inner.n\" of type integer"},
      {R"([1])", "cannot read array into a value of type object"},
      {R"({x})", "invalid JSON at offset 1"},
  };
  for (const auto& [in, want] : cases) {
    Sample s;
    core::Outcome r = core::DecodeJson(in, s);
    ASSERT_FALSE(r.ok()) << "input: " << in;
    EXPECT_NE(r.text().find(want), std::string::npos) << "input: " << in << " got: " << r.text();
  }
}

}  // namespace
