/*
 * Pins down the JSON layer by literal examples: how numbers are formatted, how values are written
 * compactly and indented, how objects keep their order, which values count as equal, what the
 * reader accepts and how text is ordered. Writer and reader are also run against each other, so a
 * change to one that the other does not follow shows up as a failed round trip. The expected texts
 * include the exact error messages and positions, so a reworded message fails here too. Each test
 * builds its own values and shares no state with the others.
 */
#include "crdt/json/json.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace plumwick::json {
namespace json_test {

TEST(JsonFormatNumber, Table) {
  struct Case {
    double x;
    const char* text;
  };
  // The digits are as few as still identify the double: 0.1 + 0.2 needs all seventeen, and the
  // smallest denormal needs only the 5.
  const Case cases[] = {
      {100.0, "100.0"},
      {5.0, "5.0"},
      {12.25, "12.25"},
      {1234567.0, "1234567.0"},
      {9999999.0, "9999999.0"},
      {1e7, "1.0E7"},
      {123456789.0, "1.23456789E8"},
      {0.001, "0.001"},
      {0.05, "0.05"},
      {0.000999, "9.99E-4"},
      {1.5e-7, "1.5E-7"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1.0E21"},
      {std::numeric_limits<double>::denorm_min(), "5.0E-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157E308"},
      {-2.5, "-2.5"},
      {-1e7, "-1.0E7"},
      {-0.000999, "-9.99E-4"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_number(c.x), c.text) << c.text;
}

// An integer is written without a fraction and a finite double with one, so 100 and 100.0 stay
// different kinds after being read back.
TEST(JsonWriter, CanonicalForms) {
  EXPECT_EQ(to_text(Value(100)), "100");
  EXPECT_EQ(to_text(Value(100.0)), "100.0");
  EXPECT_EQ(to_text(Value(-7)), "-7");
  // The ends of both 64-bit integer ranges must print exactly; going through a double, with its
  // 53-bit significand, would change the last digits.
  EXPECT_EQ(to_text(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(to_text(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  // JSON has no spelling for NaN or infinity, so the writer gives null here even though
  // format_number has words for them.
  EXPECT_EQ(to_text(Value(std::nan(""))), "null");
  EXPECT_EQ(to_text(Value(-std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(to_text(Value()), "null");
  EXPECT_EQ(to_text(Value(Array{})), "[]");
  EXPECT_EQ(to_text(Value(Object{})), "{}");
  EXPECT_EQ(to_text(Value(Array{true, false, nullptr, "x", 1.5, Array{}})),
            R"([true,false,null,"x",1.5,[]])");
  // "b" comes out before "a" because members are written in insertion order, not sorted.
  EXPECT_EQ(to_text(Value(Object{{"b", 1}, {"a", Object{{"c", Array{1, 2}}}}})),
            R"({"b":1,"a":{"c":[1,2]}})");
  const auto bytes = to_bytes(Value(Array{1}));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[1]");
}

TEST(JsonWriter, EscapesOnlyWhatMustBeEscaped) {
  std::string all_controls;
  // The string is built one char at a time so that the zero byte is part of it; a plain C literal
  // would end there.
  for (int c = 0; c < 0x20; ++c) all_controls += static_cast<char>(c);
  EXPECT_EQ(to_text(Value(all_controls)),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018"
            "\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
  // The slash, the DEL byte 0x7f and non-ASCII characters pass through unescaped.
  EXPECT_EQ(to_text(Value("a\"b\\c/d\x7f" "é😀")), "\"a\\\"b\\\\c/d\x7f" "é😀\"");
  // Bytes that are not UTF-8 become U+FFFD, so the text always reads back.
  const std::string broken = std::string("a\xff") + "b\xed\xa0\x80" + "c\xe2\x82";
  const std::string written = to_text(Value(broken));
  // Each bad byte gets its own U+FFFD: one for \xff, three for the encoded surrogate \xed\xa0\x80
  // and two for the cut-off \xe2\x82.
  EXPECT_EQ(written, "\"a\uFFFDb\uFFFD\uFFFD\uFFFDc\uFFFD\uFFFD\"");
  EXPECT_TRUE(parse(written));
  Object o;
  o.insert("k\n", 1);
  // Keys go through the same escaping as string values.
  EXPECT_EQ(to_text(Value(o)), "{\"k\\n\":1}");
}

// Texts are scanned eight bytes at a time: a byte that needs escaping,
// replacing or checking is found wherever it lies in the word, and its
// neighbours in byte order (around the quotation mark, the backslash, the
// control characters and ASCII's end) are copied as they are.
TEST(JsonWriter, FindsEveryByteThatNeedsALookInAWordScan) {
  struct Case {
    std::string piece;
    std::string written;
    // False for the rows whose bytes are replaced: the written text parses, but gives U+FFFD in
    // place of the original bytes.
    bool reads_back;
  };
  const Case cases[] = {
      {"\"", "\\\"", true},       {"\\", "\\\\", true},  {"\n", "\\n", true},
      {"\x01", "\\u0001", true},   {"\x1f", "\\u001f", true}, {std::string(1, '\0'), "\\u0000", true},
      {" ", " ", true},             {"!", "!", true},          {"#", "#", true},
      {"[", "[", true},             {"]", "]", true},          {"\x7f", "\x7f", true},
      {"é", "é", true},             {"😀", "😀", true},        {"\xff", "\uFFFD", false},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD", false},
  };
  // Eighteen positions cover every offset in an eight-byte word at least twice, and let the
  // multi-byte pieces straddle a word boundary.
  for (const Case& c : cases)
    for (std::size_t at = 0; at <= 17; ++at) {
      // The filler always adds up to 24 bytes, so the piece moves while the length stays the same;
      // at 17 there are still 7 bytes after it.
      const std::string before(at, 'a'), after(24 - at, 'z');
      const std::string written = to_text(Value(before + c.piece + after));
      EXPECT_EQ(written, "\"" + before + c.written + after + "\"") << c.written << " at " << at;
      auto read = parse(written);
      ASSERT_TRUE(read) << written;
      if (c.reads_back) {
        EXPECT_EQ(read->as_string(), before + c.piece + after) << at;
      } else {
        // The reader stops at a byte that is not UTF-8 wherever it lies.
        auto refused = parse("\"" + before + c.piece + after + "\"");
        ASSERT_FALSE(refused);
        // Columns count from 1 and the opening quote takes the first, so a piece after `at` filler
        // bytes starts at column at + 2.
        EXPECT_EQ(refused.error().message, "invalid unicode code point at line 1 column " + std::to_string(at + 2));
      }
    }
}

// Each level adds two spaces, empty arrays and objects stay on one line, and no newline follows
// the last brace.
TEST(JsonWriter, PrettyIndentsByTwo) {
  Value v(Object{{"a", 1}, {"b", Array{true, Object{}}}, {"c", Array{}}, {"d", Object{{"e", "x"}}}});
  EXPECT_EQ(to_pretty_text(v),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    true,\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": [],\n"
            "  \"d\": {\n"
            "    \"e\": \"x\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(to_pretty_text(Value(2.0)), "2.0");
  // Pretty text reads back as the same value.
  EXPECT_EQ(*parse(to_pretty_text(v)), v);
}

// Replacing a key's value leaves the key where it was first inserted; only a new key goes to the
// end.
TEST(JsonObject, KeepsInsertionOrderAndPlaceOnReplace) {
  Object o;
  o.insert("b", 1);
  o.insert("a", 2);
  EXPECT_EQ(to_text(Value(o)), R"({"b":1,"a":2})");
  o.insert("b", 3);
  EXPECT_EQ(to_text(Value(o)), R"({"b":3,"a":2})");
  // The subscript operator appends a missing key and reuses the place of an existing one, just as
  // insert does.
  o["c"] = "x";
  o["b"] = 4;
  EXPECT_EQ(to_text(Value(o)), R"({"b":4,"a":2,"c":"x"})");
  // remove hands back the value it took out, and an empty result when the key is not there.
  EXPECT_EQ(o.remove("a"), Value(2));
  EXPECT_FALSE(o.remove("a"));
  EXPECT_EQ(to_text(Value(o)), R"({"b":4,"c":"x"})");
  // An empty optional adds no key at all, so "w" is absent, while set with nullptr writes an
  // explicit null for "y".
  auto built = Object().set("z", 1).set("y", nullptr).set_opt("w", std::optional<int>()).set_opt(
      "v", std::optional<std::string>("t"));
  EXPECT_EQ(to_text(Value(built)), R"({"z":1,"y":null,"v":"t"})");
}

TEST(JsonObject, LargeObjectsStayIndexedThroughChanges) {
  Object o;
  constexpr int kN = 2000;
  for (int i = 0; i < kN; ++i) o.insert("k" + std::to_string(i), i);
  // The replacement is -i - 1 rather than -i so that key 0 changes as well: k0 goes from 0 to -1,
  // k3 from 3 to -4.
  for (int i = 0; i < kN; i += 3) o.insert("k" + std::to_string(i), -i - 1);
  // Removes k1, k8, k15 and so on. Later members move up by one each time, and lookups must still
  // land on the right member.
  for (int i = 1; i < kN; i += 7) ASSERT_TRUE(o.remove("k" + std::to_string(i)));
  std::size_t expected_size = 0;
  for (int i = 0; i < kN; ++i) {
    const Value* v = o.find("k" + std::to_string(i));
    // Removal came last, so it wins over replacement: k15 was replaced and then removed, and must
    // be absent.
    if (i % 7 == 1) {
      EXPECT_EQ(v, nullptr) << i;
      continue;
    }
    ++expected_size;
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(*v, Value(i % 3 == 0 ? -i - 1 : i)) << i;
  }
  EXPECT_EQ(o.size(), expected_size);
  EXPECT_EQ(o.find("nope"), nullptr);
  // Order survives: keys still ascend by their number.
  int last = -1;
  // The strict comparison also catches a key that appears twice; substr(1) drops the leading "k".
  for (const auto& [key, value] : o) {
    const int n = std::stoi(key.substr(1));
    EXPECT_GT(n, last);
    last = n;
  }
  // Shrinking back under the scan size still finds everything.
  Object small = o;
  while (small.size() > 3) small.remove(small.at_index(0).key());
  EXPECT_EQ(small.size(), 3u);
  // Comparing addresses shows that find points at the member itself, not at a copy or at a
  // neighbour left behind by a removal.
  for (const auto& [key, value] : small) EXPECT_EQ(small.find(key), &value);
}

// Equality looks at the kind as well as the amount: 5 and 5.0 differ, as do 0 and false, but the
// signedness of the C++ type does not matter.
TEST(JsonValue, KindStrictEqualityAndAccessors) {
  EXPECT_NE(Value(5), Value(5.0));
  EXPECT_EQ(Value(5), Value(5u));
  EXPECT_NE(Value(0), Value(false));
  EXPECT_NE(Value(), Value(0));
  // The kind follows the sign of the value, not the C++ type: a plain int 3 is unsigned_int, which
  // is why Value(5) equals Value(5u).
  EXPECT_EQ(Value(-3).number_kind(), NumberKind::negative_int);
  EXPECT_EQ(Value(3).number_kind(), NumberKind::unsigned_int);
  EXPECT_EQ(Value(3.0).number_kind(), NumberKind::floating);
  // An integer outside the requested range gives nullopt instead of wrapping, and a double is
  // refused as an integer even when it is whole, like 3.0.
  EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).as_i64(), std::nullopt);
  EXPECT_EQ(Value(-3).as_u64(), std::nullopt);
  EXPECT_EQ(Value(3.0).as_i64(), std::nullopt);
  // as_f64 converts integers, while as_double answers only for values that are stored as floating.
  EXPECT_EQ(Value(3).as_f64(), 3.0);
  EXPECT_EQ(Value(3).as_double(), std::nullopt);
  EXPECT_EQ(Value("x").as_string(), "x");
  EXPECT_EQ(Value(1).as_string(), std::nullopt);
  // Objects compare as maps; the written order is a separate matter.
  EXPECT_EQ(Value(Object{{"a", 1}, {"b", 2}}), Value(Object{{"b", 2}, {"a", 1}}));
  EXPECT_NE(Value(Object{{"a", 1}}), Value(Object{{"a", 1.0}}));
  EXPECT_NE(Value(Array{1, 2}), Value(Array{2, 1}));
  const Value doc(Object{{"a", Object{{"b", Array{"x"}}}}});
  EXPECT_EQ(doc["a"]["b"].at(0).as_string(), "x");
  // A failed lookup gives null, which can be indexed again, so a chain through the absent "zz"
  // does not fail. The same holds for asking an object for an array index.
  EXPECT_TRUE(doc["a"]["zz"]["b"].is_null());
  EXPECT_TRUE(doc.at(3).is_null());
}

TEST(JsonReader, NumberKinds) {
  struct Case {
    const char* text;
    Value value;
  };
  // A fraction or exponent makes a number floating, as does an integer past the 64-bit ranges:
  // 18446744073709551615 stays exact, one more becomes a double. "-0" is floating because integers
  // have no negative zero. A number too small to represent becomes 0.0.
  const Case cases[] = {
      {"100", Value(100)},
      {"100.0", Value(100.0)},
      {"0", Value(0)},
      {"-1", Value(-1)},
      {"-0", Value(-0.0)},
      {"-0.0", Value(-0.0)},
      {"1e2", Value(100.0)},
      {"1E2", Value(100.0)},
      {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"0.30000000000000004", Value(0.1 + 0.2)},
      {"5e-324", Value(std::numeric_limits<double>::denorm_min())},
      {"1e-400", Value(0.0)},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    EXPECT_EQ(*v, c.value) << c.text;
    EXPECT_EQ(v->number_kind(), c.value.number_kind()) << c.text;
  }
  // As doubles, -0.0 and 0.0 compare equal, so the sign has to be checked separately.
  EXPECT_TRUE(std::signbit(*parse("-0")->as_double()));
}

// This holds only for text already in the writer's own form: "1e2", for example, would come back
// as "100.0".
TEST(JsonReader, RoundTripsWrittenTextByteForByte) {
  const std::string texts[] = {
      R"({"b":1,"a":[1.0,-2,1.0E7,"\u001f\"é"],"c":{},"d":null,"e":true})",
      R"([18446744073709551615,-9223372036854775808,0.30000000000000004,5.0E-324,-0.0])",
  };
  for (const std::string& t : texts) {
    auto v = parse(t);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(to_text(*v), t);
  }
}

TEST(JsonReader, StringsAndEscapes) {
  // The literal is raw, so the escapes reach the reader undecoded. Hex digits are accepted in
  // either case.
  EXPECT_EQ(parse(R"("a\"\\\/\b\f\n\r\t\u00e9\u20AC")")->as_string(), "a\"\\/\b\f\n\r\té€");
  // The two escapes join into one character: 0x10000 + 0x3D * 0x400 + 0x200 is U+1F600.
  EXPECT_EQ(parse(R"("\ud83d\ude00")")->as_string(), "😀");
  EXPECT_EQ(parse(" \t\r\n\"😀\" \n")->as_string(), "😀");
  // The length of 3 keeps the literal's terminating zero out of the input.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>("[1]"), 3);
  EXPECT_EQ(*parse(bytes), Value(Array{1}));
}

TEST(JsonReader, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  auto v = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_text(*v), R"({"a":3,"b":2})");
}

// 127 open brackets are accepted and the 128th is refused where it stands, hence column 128.
TEST(JsonReader, DepthLimit) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse(nested(127)));
  auto too_deep = parse(nested(128));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message, "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Objects count towards the same limit, with a plain number as the innermost value.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  EXPECT_FALSE(parse(objects));
}

TEST(JsonReader, ErrorsNameTheFaultAndItsPosition) {
  struct Case {
    std::string text;
    const char* message;
  };
  // When the input ends too soon, the column is that of the last byte: 0 for the empty text, 3 for
  // three spaces. A misplaced byte is reported at its own column, as the `]` of "[1,]" at 4, and a
  // newline starts the count again. A bad surrogate escape is placed at its last hex digit, column
  // 7 in both rows.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{\n  \"a\": tru\n}", "expected ident at line 2 column 10"},
      {"{\n  \"a\" 1}", "expected `:` at line 2 column 7"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud83d\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"\\ude00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"@", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message, c.message) << c.text;
  }
}

// Order goes by UTF-16 code units. Plain UTF-8 byte order would put the emoji, whose first byte is
// F0, after U+FF5E, whose first byte is EF.
TEST(JsonCompareText, Utf16Order) {
  EXPECT_EQ(compare_text("a", "b"), std::strong_ordering::less);
  EXPECT_EQ(compare_text("B", "a"), std::strong_ordering::less);
  EXPECT_EQ(compare_text("ab", "abc"), std::strong_ordering::less);
  EXPECT_EQ(compare_text("abc", "ab"), std::strong_ordering::greater);
  EXPECT_EQ(compare_text("", ""), std::strong_ordering::equal);
  EXPECT_EQ(compare_text("😀x", "😀x"), std::strong_ordering::equal);
  // U+1F600 starts with the high surrogate D83D, which sorts before U+FF5E.
  EXPECT_EQ(compare_text("😀", "～"), std::strong_ordering::less);
  // The shared "x" in front makes the first difference fall past the start of the text.
  EXPECT_EQ(compare_text("x😀", "x～"), std::strong_ordering::less);
  EXPECT_EQ(compare_text("～", "😀"), std::strong_ordering::greater);
  // Below the surrogates UTF-16 and code points agree.
  EXPECT_EQ(compare_text("é", "z"), std::strong_ordering::greater);
  EXPECT_EQ(compare_text("é", "éa"), std::strong_ordering::less);
  // Differences inside one multi-byte character.
  EXPECT_EQ(compare_text("\xc3\xa9", "\xc3\xa8"), std::strong_ordering::greater);
  // TextLess gives the same order as a yes-or-no predicate.
  EXPECT_TRUE(TextLess{}("😀", "～"));
}

}  // namespace json_test
}  // namespace plumwick::json
