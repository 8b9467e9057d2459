#include "engine/proto/codec.h"

#include <gtest/gtest.h>

#include "engine/proto/json_body.h"
#include "engine/proto/tests/record_cases.h"

namespace plumwick::proto {
namespace codec_test {

struct Inner {
  std::string a;
  std::optional<std::int64_t> b;
  bool operator==(const Inner&) const = default;
};

struct Sample {
  std::string t;
  std::int64_t n = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::optional<Inner> inner;
  std::map<std::string, std::int64_t> counts;
  bool flag = false;
  bool operator==(const Sample&) const = default;
};

struct Strict {
  std::string k;
  std::optional<std::string> v;
  bool operator==(const Strict&) const = default;
};

struct Stored {
  std::string id;
  std::optional<std::string> legacy;
  bool operator==(const Stored&) const = default;
};

}  // namespace codec_test

template <>
struct Members<codec_test::Inner> {
  static constexpr std::string_view name = "Inner";
  static auto members() { return std::tuple{req("a", &codec_test::Inner::a), opt("b", &codec_test::Inner::b)}; }
};
template <>
struct Members<codec_test::Sample> {
  static constexpr std::string_view name = "Sample";
  static auto members() {
    return std::tuple{req("t", &codec_test::Sample::t),         req("n", &codec_test::Sample::n),       opt("note", &codec_test::Sample::note),
                      def("tags", &codec_test::Sample::tags),   opt("inner", &codec_test::Sample::inner), def("counts", &codec_test::Sample::counts),
                      def("flag", &codec_test::Sample::flag, true)};
  }
};
template <>
struct Members<codec_test::Strict> {
  static constexpr std::string_view name = "Strict";
  static constexpr bool deny_unknown = true;
  static auto members() { return std::tuple{req("k", &codec_test::Strict::k), opt("v", &codec_test::Strict::v)}; }
};
template <>
struct Members<codec_test::Stored> {
  static constexpr std::string_view name = "Stored";
  static auto members() { return std::tuple{req("id", &codec_test::Stored::id), opt_null("legacy", &codec_test::Stored::legacy)}; }
};

namespace codec_test {

std::string fault_of(std::string_view text) { return testing::fault_of<Sample>(text); }

TEST(Codec, ReadsWhatTheConventionsAccept) {
  struct Case {
    const char* text;
    Sample want;
  };
  const Case cases[] = {
      // Absent optional and defaulted members take none and their defaults.
      {R"({"t":"x","n":1})", {"x", 1, {}, {}, {}, {}, true}},
      // Null is none for an optional member.
      {R"({"t":"x","n":1,"note":null,"inner":null})", {"x", 1, {}, {}, {}, {}, true}},
      // Keys in any order; unknown keys (nested values too) are skipped, and
      // may repeat; a key differing in case is unknown.
      {R"( {"n":-9223372036854775808,"zz":{"a":[1,{"b":2}]},"zz":[],"T":5,"t":"x"} )",
       {"x", INT64_MIN, {}, {}, {}, {}, true}},
      // The array form: required leading members only, then everything.
      {R"(["x",9223372036854775807])", {"x", INT64_MAX, {}, {}, {}, {}, true}},
      {R"(["x",2,"n",["a"],["in",3],{"b":2,"a":1},false])",
       {"x", 2, "n", {"a"}, Inner{"in", 3}, {{"a", 1}, {"b", 2}}, false}},
      // Nested records in the object form, escapes unescaped before matching.
      {R"({"t":"x","n":0,"inner":{"a":"q","b":-4},"\u0074ags":["\n"]})",
       {"x", 0, {}, {"\n"}, Inner{"q", -4}, {}, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(testing::must_read<Sample>(c.text), c.want) << c.text;
}

// The one-pass read takes nothing the located tree refuses, and reads what
// the tree reads to the same record, on texts at the edges of the rules.
TEST(Codec, ReadsInOnePassWhatTheTreeReads) {
  const auto nested = [](int depth) {
    return R"({"t":"x","n":1,"zz":)" + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + "}";
  };
  const std::string texts[] = {
      // Integers: signs, zeros, bounds, fractions, exponents, overflow.
      R"({"t":"x","n":-0})", R"({"t":"x","n":0})", R"({"t":"x","n":-1})", R"({"t":"x","n":01})",
      R"({"t":"x","n":-})", R"({"t":"x","n":1.})", R"({"t":"x","n":1E2})", R"({"t":"x","n":18446744073709551616})",
      R"({"t":"x","n":-9223372036854775809})", R"({"t":"x","n":1x})",
      // Literals and strings.
      R"({"t":"x","n":1,"flag":tru})", R"({"t":"x","n":1,"note":nul})", R"({"t":"x","n":1,"flag":false})",
      R"({"t":"\ud83d\ude00\u00e9\/","n":1})", R"({"t":"\ud83d","n":1})", R"({"t":"\x","n":1})",
      "{\"t\":\"\xff\",\"n\":1}", "{\"t\":\"a\x01\",\"n\":1}", "{\"t\":\"x\",\"n\":1,\"zz\":\"\xc3\"}",
      // Skipped members must still be sound JSON, nested at most 127 deep
      // (the record itself is one level).
      R"({"t":"x","n":1,"zz":[1,]})", R"({"t":"x","n":1,"zz":{"a":1,"a":2}})", R"({"t":"x","n":1,"zz":})",
      nested(126), nested(127),
      // Separators, whitespace, trailing text, a NUL byte.
      " \t\r\n{ \"t\" : \"x\" , \"n\" : 1 } \n", R"({"t":"x","n":1,})", R"({"t":"x""n":1})", R"({"t":"x","n":1}})",
      R"({,"t":"x","n":1})", R"({"t":"x",,"n":1})", R"({"t" "x","n":1})", R"({t:"x","n":1})",
      std::string("{\"t\":\"x\",\"n\":1}\0", 16),
      // Maps keep a repeated key's last value; lists and the array form.
      R"({"t":"x","n":1,"counts":{"a":1,"a":2}})",
      R"({"t":"x","n":1,"tags":["a",]})", R"({"t":"x","n":1,"tags":[ ]})", R"(["x",1,null,[],null,{},true])",
      R"(["x",1,null,[],["a"]])", R"(["x",1,null,[],["a",1,2]])", R"([])", R"(["x",1 , ])", R"([ "x" , 1 ])",
      R"({"t":"x","n":1,"inner":{"a":"q","a":"r"}})", R"({"t":"x","n":1,"inner":[]})", R"({"t":"x","n":1,"n":1})",
      R"({"t":"x","n":1,"inner":{"a":"q","b":null}})", R"({"t":"x","n":1,"note":5})"};
  for (const std::string& t : texts) testing::expect_paths_agree<Sample>(t);
  EXPECT_TRUE(detail::scan_text<Sample>(nested(126)));
  // Only a map key's last value counts, which one pass cannot know when it
  // meets the first: such a text is read again through the tree.
  auto repeated = read<Sample>(std::string_view(R"({"t":"x","n":1,"counts":{"a":"s","a":2}})"));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->counts.at("a"), 2);
  testing::expect_paths_agree<Strict>(R"({"k":"a","x":1})");
  testing::expect_paths_agree<Strict>(R"({"k":"a","v":"b"})");
  testing::expect_paths_agree<std::vector<Inner>>(R"([{"a":"x"},["y",2],["z",null]])");
  testing::expect_paths_agree<std::map<std::string, json::Value>>(R"({"a":{"b":[1,2.5,-0,"c"]},"a":null})");
}

TEST(Codec, RefusesWithExactTexts) {
  struct Case {
    const char* text;
    const char* fault;
  };
  const Case cases[] = {
      {R"({"t":"x"})", "missing field `n` at line 1 column 9"},
      // Two missing: the first in declaration order.
      {R"({"note":"q"})", "missing field `t` at line 1 column 12"},
      {R"({"t":"x","n":1,"t":"y"})", "duplicate field `t` at line 1 column 18"},
      {R"({"t":"x","n":1,"note":null,"note":null})", "duplicate field `note` at line 1 column 33"},
      {R"({"T":"x","n":1})", "missing field `t` at line 1 column 15"},
      // Integers are strict; texts are never quoted in a fault.
      {R"({"t":"x","n":5.0})", "invalid type: floating point `5.0`, expected i64 at line 1 column 16"},
      {R"({"t":"x","n":"12"})", "invalid type: string, expected i64 at line 1 column 17"},
      {R"({"t":"x","n":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 32"},
      {R"({"t":"x","n":1e3})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 16"},
      {R"({"t":"secret-token","n":1,"flag":"secret-token"})",
       "invalid type: string, expected a boolean at line 1 column 47"},
      {R"({"t":7,"n":1})", "invalid type: integer `7`, expected a string at line 1 column 6"},
      // Null is refused for required and defaulted members.
      {R"({"t":null,"n":1})", "invalid type: null, expected a string at line 1 column 9"},
      {R"({"t":"x","n":1,"tags":null})", "invalid type: null, expected a sequence at line 1 column 26"},
      // Faults inside a nested record are its own.
      {R"({"t":"x","n":1,"inner":{"b":1}})", "missing field `a` at line 1 column 30"},
      {R"({"t":"x","n":1,"inner":"a"})", "invalid type: string, expected struct Inner at line 1 column 26"},
      // The first fault in the text wins.
      {R"({"n":"a","t":"x","t":"y"})", "invalid type: string, expected i64 at line 1 column 8"},
      // Array forms.
      {R"(["x"])", "invalid length 1, expected struct Sample with 7 elements at line 1 column 5"},
      {R"(["x",1,null,[],null,{},true,0])", "trailing characters at line 1 column 29"},
      {R"(["x",1,])", "trailing comma at line 1 column 8"},
      // Not a record at all, and whole-document rules.
      {R"("x")", "invalid type: string, expected struct Sample at line 1 column 3"},
      {R"(5)", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {R"({"t":"x","n":1} x)", "trailing characters at line 1 column 17"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(fault_of(c.text), c.fault) << c.text;
}

TEST(Codec, DeniesUnknownKeysWhereTheRecordSaysSo) {
  auto r = read<Strict>(std::string_view(R"({"k":"a","x":1})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "unknown field `x`, expected `k` or `v` at line 1 column 12");
  EXPECT_TRUE(read<Strict>(std::string_view(R"({"k":"a","v":null})")));
}

TEST(Codec, NestsAtMost127Deep) {
  // A record holding an any-value member, nested to the limit.
  const auto nested = [](int depth) {
    std::string inner(static_cast<std::size_t>(depth - 1), '[');
    inner += std::string(static_cast<std::size_t>(depth - 1), ']');
    return R"({"t":"x","n":1,"zz":)" + inner + "}";
  };
  EXPECT_TRUE(read<Sample>(nested(127)));
  auto r = read<Sample>(nested(128));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("recursion limit exceeded", 0), 0u) << r.error().message;
}

TEST(Codec, WritesCompactInDeclarationOrder) {
  Sample s{"a\"\\\n\x01/é\x7f", -3, {}, {}, {}, {{"b", 2}, {"B", 1}, {"a", 0}}, false};
  EXPECT_EQ(to_text(s), "{\"t\":\"a\\\"\\\\\\n\\u0001/é\x7f\",\"n\":-3,\"tags\":[],\"counts\":{\"B\":1,\"a\":0,\"b\":2},"
                        "\"flag\":false}");
  // Round trip through the text, and the value tree has the same text.
  auto back = read<Sample>(std::string_view(to_text(s)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  EXPECT_EQ(json::to_text(to_value(s)), to_text(s));

  Sample full{"x", 0, "n", {"p"}, Inner{"i", 0}, {}, true};
  EXPECT_EQ(transport::json_body(full),
            R"({"t":"x","n":0,"note":"n","tags":["p"],"inner":{"a":"i","b":0},"counts":{},"flag":true})");
  EXPECT_EQ(json::to_text(to_value(full)), transport::json_body(full));
}

TEST(Codec, StoredRecordsWriteNoneAsNull) {
  const Stored s{"i", {}};
  EXPECT_EQ(to_text(s), R"({"id":"i","legacy":null})");
  EXPECT_EQ(json::to_text(to_value(s)), to_text(s));
  auto back = read<Stored>(std::string_view(to_text(s)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(Codec, ReadsListsAndValueTrees) {
  auto list = read<std::vector<Inner>>(std::string_view(R"([{"a":"x"},["y",2]])"));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<Inner>{{"x", {}}, {"y", 2}}));
  auto bad = read<std::vector<Inner>>(std::string_view(R"([{"a":"x"},{"b":1}])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "missing field `a` at line 1 column 18");
  // Without a text there is no position.
  json::Value v = json::Array{"x", 1, 2};
  auto unpositioned = read_value<Inner>(v);
  ASSERT_FALSE(unpositioned);
  EXPECT_EQ(unpositioned.error().message, "invalid length 3, expected 2 elements in array");
}

}  // namespace codec_test
}  // namespace plumwick::proto
