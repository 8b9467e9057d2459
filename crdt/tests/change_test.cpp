/*
 * Pins the JSON text form of changes and single ops, together with the counter arithmetic that
 * rests on it. Texts go in through Change::from_text or Op::from_json and are written back, and
 * the result is compared with a literal; other cases build ops with the shared test helpers. A bad
 * header must give a fixed error message, while a malformed op is kept whole as an unknown op. The
 * last test covers turning loose ids and runs into sorted ranges.
 */
#include "crdt/doc/change.h"

#include <gtest/gtest.h>

#include <limits>

#include "crdt/tests/doc_test_util.h"

namespace plumwick {
namespace change_test {

using namespace test;

// A failed parse is recorded without ending the test, and a default value is returned in its
// place, so the report names the text.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Reads one op and writes it again, so the result shows what the reader made of the text.
std::string written_op(std::string_view text) {
  return json::to_text(Op::from_json(*parse(text).as_object()).to_json());
}

TEST(ChangeText, SetChangeIsWrittenExactly) {
  Change c = change_of(kA, 1, 7, {set_op({"m", "font"}, "serif")});
  // Set by hand because change_of is given only the actor, first counter, lamport and ops. Actor
  // and counter do not appear in the text; from_text takes them as arguments.
  c.time = 900;
  EXPECT_EQ(text_of(c.to_json_bytes()), R"({"f":1,"l":7,"t":900,"ops":[{"o":"set","p":["m","font"],"v":"serif"}]})");
}

TEST(ChangeText, EveryOpKindRoundTripsByteForByte) {
  const std::string text =
      R"({"f":1,"l":-3,"t":5,"ops":[)"
      R"({"o":"set","p":["m","n"],"v":5.0},)"
      R"({"o":"ins","s":["title"],"pa":null,"sd":"R","x":"h\u00e9llo"},)"
      R"({"o":"ins","s":["b","x","t"],"pa":"000000000000001f:2","sd":"L","e":{"m":"page","id":"p"}},)"
      R"({"o":"del","s":["title"],"r":[["000000000000001f",1,3],["0000000000000b0b",9,9]]},)"
      R"({"o":"mark","s":["title"],"st":["000000000000001f:1","b"],"en":["ffffffffffffffff:9223372036854775807","a"],"k":"bold","v":true},)"
      R"({"o":"copy","z":1,"a":[1,2]}]})";
  auto c = Change::from_text(text, kA, 1);
  ASSERT_TRUE(c) << c.error().message;
  ASSERT_EQ(c->ops.size(), 6u);
  EXPECT_TRUE(c->ops[5].as<UnknownOp>());
  // The reader keeps é as UTF-8, and the writer does not escape it.
  std::string expected = text;
  // The escaped word is 10 characters long (h, six for the escape, llo). Nothing else may differ,
  // so 5.0 has to keep its fraction and the unknown op its members.
  expected.replace(expected.find("h\\u00e9llo"), 10, "h\xC3\xA9llo");
  EXPECT_EQ(json::to_text(c->to_json()), expected);
  EXPECT_EQ(c->lamport, -3);
}

TEST(ChangeText, CountersFollowOpWidths) {
  Change c = change_of(kA, 10, 1,
                       {ins_op({"title"}, std::nullopt, Side::right, "h\xC3\xA9llo"), set_op({"m", "a"}, 1),
                        del_op({"title"}, {{kA, 10, 10}})});
  // Five counters for the insert, one for the set and one for the delete make 7. Starting at 10,
  // the last one is 10 + 7 - 1 = 16.
  EXPECT_EQ(c.counters_used(), 7);
  EXPECT_EQ(c.last_counter(), 16);
  EXPECT_EQ(c.ops[0].width(), 5);

  // An empty insert still takes one counter, so the op after it starts at a different one.
  EXPECT_EQ(change_of(kA, 1, 1, {ins_op({"t"}, std::nullopt, Side::right, "")}).counters_used(), 1);
  EXPECT_EQ(change_of(kA, 1, 1, {embed_op({"t"}, std::nullopt, Side::right, {})}).counters_used(), 1);
  // One set and a five-character text whose second character takes two bytes.
  EXPECT_EQ(change_of(kA, 1, 1, {set_op({"m", "a"}, 1), ins_op({"t"}, std::nullopt, Side::right, "a\xC3\xA9" "bcd")})
                .counters_used(),
            6);
  // An astral character is one counter.
  EXPECT_EQ(change_of(kA, 1, 1, {ins_op({"t"}, std::nullopt, Side::right, "\xF0\x9F\x98\x80")}).counters_used(), 1);
}

TEST(ChangeText, HeaderErrors) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  // The format may be a string that reads as an integer ("1" passes, "+2" is refused as 2), but a
  // double or a bool counts as no format. The lamport is stricter: a string or a double counts as
  // missing, and so does 9223372036854775808, one past the largest signed 64-bit value.
  const Case cases[] = {
      {R"([1])", "no es un objeto"},
      {R"({"l":1,"ops":[]})", "sin formato"},
      {R"({"f":1.0,"l":1,"ops":[]})", "sin formato"},
      {R"({"f":true,"l":1,"ops":[]})", "sin formato"},
      {R"({"f":2,"l":1,"ops":[]})", "formato de cambio no soportado: 2"},
      {R"({"f":"+2","l":1,"ops":[]})", "formato de cambio no soportado: 2"},
      {R"({"f":"1","l":1,"ops":[]})", nullptr},
      {R"({"f":1,"l":"7","ops":[]})", "sin lamport"},
      {R"({"f":1,"l":7.0,"ops":[]})", "sin lamport"},
      {R"({"f":1,"l":9223372036854775808,"ops":[]})", "sin lamport"},
      {R"({"f":1,"ops":[]})", "sin lamport"},
      {R"({"f":1,"l":-3,"ops":[]})", nullptr},
      {R"({"f":1,"l":1})", "sin ops"},
      {R"({"f":1,"l":1,"ops":{}})", "sin ops"},
      {R"({"f":1,"l":1,"ops":[1]})", "operación no es un objeto"},
      {R"({"f":1,"l":1,"ops":[{},"x"]})", "operación no es un objeto"},
  };
  for (const Case& c : cases) {
    auto r = Change::from_text(c.text, kA, 1);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    } else {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a change that was read.
      EXPECT_TRUE(r) << c.text << ": " << r.error().message;
    }
  }
  auto syntax = Change::from_text("{\"f\":1,", kA, 1);
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().message.find(" at line 1 column "), std::string::npos) << syntax.error().message;
}

TEST(ChangeText, TimeIsOptional) {
  // Unlike the lamport, a time that is missing or unreadable becomes 0 and does not refuse the
  // change.
  for (const char* text : {R"({"f":1,"l":1,"ops":[]})", R"({"f":1,"l":1,"t":"soon","ops":[]})"}) {
    auto c = Change::from_text(text, kA, 1);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->time, 0);
  }
  EXPECT_EQ(Change::from_text(R"({"f":1,"l":1,"t":"+12","ops":[]})", kA, 1)->time, 12);
}

TEST(ChangeText, CountersFromTheSenderAreChecked) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // The insert takes two counters. From max - 2 it uses max - 2 and max - 1 and passes; from max -
  // 1 it would need max itself, and from max it would overflow.
  const char* two = R"({"f":1,"l":1,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"ab"}]})";
  // Counters start at 1, so zero and negative starts are refused.
  EXPECT_FALSE(Change::from_text(two, kA, 0));
  EXPECT_FALSE(Change::from_text(two, kA, -5));
  auto over = Change::from_text(two, kA, max);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "contadores fuera de rango");
  // The largest counter (the end sentinel's) is never reached.
  EXPECT_FALSE(Change::from_text(two, kA, max - 1));
  EXPECT_TRUE(Change::from_text(two, kA, max - 2));
}

TEST(OpText, MalformedOpsBecomeUnknownAndWriteBackUnchanged) {
  const char* unknown[] = {
      R"({"o":"copy","z":1})",
      R"({"z":1,"o":5})",
      R"({"o":"set","p":["a",null],"v":1})",
      R"({"o":"set","p":"m","v":1})",
      R"({"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a","e":{"m":"x"}})",
      R"({"o":"ins","s":["t"],"pa":null,"sd":"R"})",
      R"({"o":"ins","s":["t"],"pa":null,"sd":null,"x":"a"})",
      R"({"o":"ins","s":["t"],"pa":null,"x":"a"})",
      R"({"o":"ins","s":["t"],"pa":"000000000000001f:0","sd":"R","x":"a"})",
      R"({"o":"ins","s":["t"],"pa":null,"sd":"R","x":[1]})",
      R"({"o":"del","s":["t"],"r":[["000000000000001f",3,2]]})",
      R"({"o":"del","s":["t"],"r":[["000000000000001f",0,4]]})",
      R"({"o":"del","s":["t"],"r":[["000000000000001F",1,4]]})",
      R"({"o":"del","s":["t"],"r":[["000000000000001f",1]]})",
      R"({"o":"del","s":["t"],"r":[["000000000000001f",1.0,2]]})",
      R"({"o":"mark","s":["t"],"st":["000000000000001f:1","x"],"en":["000000000000001f:1","a"],"k":"b"})",
      R"({"o":"mark","s":["t"],"st":["000000000000001f:1","a"],"en":["000000000000001f:1","a"],"k":[1]})",
  };
  for (const char* text : unknown) {
    // Each text is already in the writer's compact form, so equality shows that the whole object
    // is kept, member order included ("z" before "o" in the second). An unknown op takes one
    // counter whatever it holds.
    Op op = Op::from_json(*parse(text).as_object());
    EXPECT_TRUE(op.as<UnknownOp>()) << text;
    EXPECT_EQ(json::to_text(op.to_json()), text);
    EXPECT_EQ(op.width(), 1);
  }
}

TEST(OpText, LenientFieldReading) {
  // "e" that is not an object is ignored; "x" takes the scalar text.
  EXPECT_EQ(written_op(R"({"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a","e":"b"})"),
            R"({"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a"})");
  // A missing parent reads as null, scalar path segments become their text, and the members come
  // out in the writer's order.
  EXPECT_EQ(written_op(R"({"sd":"L","o":"ins","s":["t",3,true],"x":null})"),
            R"({"o":"ins","s":["t","3","true"],"pa":null,"sd":"L","x":"null"})");
  EXPECT_EQ(written_op(R"({"o":"ins","s":["t"],"pa":"000000000000001f:+07","sd":"R","x":5})"),
            R"({"o":"ins","s":["t"],"pa":"000000000000001f:7","sd":"R","x":"5"})");
  // The extra anchor element is dropped, the key takes the scalar's text, and a missing value is
  // written as null.
  EXPECT_EQ(written_op(R"({"o":"mark","s":["t"],"st":["000000000000001f:1","b",9],"en":["000000000000001f:2","a"],"k":true})"),
            R"({"o":"mark","s":["t"],"st":["000000000000001f:1","b"],"en":["000000000000001f:2","a"],"k":"true","v":null})");
  EXPECT_EQ(written_op(R"({"o":"set","p":[],"q":1})"), R"({"o":"set","p":[],"v":null})");
  EXPECT_EQ(written_op(R"({"o":"del","s":["t"],"r":[["000000000000001f",1,2,"x"]]})"),
            R"({"o":"del","s":["t"],"r":[["000000000000001f",1,2]]})");
  // An insert built without text or embed is written with the empty text.
  InsOp bare;
  bare.path = {"t"};
  EXPECT_EQ(json::to_text(Op(bare).to_json()), R"({"o":"ins","s":["t"],"pa":null,"sd":"R","x":""})");
}

TEST(IdRanges, FromIdsSortsAndMerges) {
  // Ranges include both ends and are ordered by actor, then counter. The repeated 2 is absorbed
  // into 1 to 3, and 7 stays apart because 4 to 6 are absent.
  auto ranges = id_ranges_from_ids({{kA, 3}, {kA, 1}, {kA, 2}, {kA, 2}, {kB, 5}, {kA, 7}});
  EXPECT_EQ(ranges, (std::vector<IdRange>{{kA, 1, 3}, {kA, 7, 7}, {kB, 5, 5}}));
  EXPECT_TRUE(id_ranges_from_ids({}).empty());
  // The same from runs out of order, touching, overlapping, of two actors.
  const std::vector<IdRange> runs{{kA, 7, 7}, {kA, 2, 3}, {kB, 5, 5}, {kA, 1, 2}, {kA, 4, 4}};
  // For kA, 1-2 and 2-3 overlap and 4-4 touches them, which gives 1-4.
  EXPECT_EQ(id_ranges_from_runs(runs), (std::vector<IdRange>{{kA, 1, 4}, {kA, 7, 7}, {kB, 5, 5}}));
  EXPECT_EQ(id_ranges_from_runs(std::span(runs).first(1)), (std::vector<IdRange>{{kA, 7, 7}}));
  EXPECT_TRUE(id_ranges_from_runs({}).empty());
}

}  // namespace change_test
}  // namespace plumwick
