// The direct writer and reader of change texts against the value-tree forms
// (`to_json()` written canonically, `from_json` of the parsed tree), which
// they must match byte for byte and error for error.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "crdt/doc/change.h"
#include "crdt/tests/doc_test_util.h"

namespace plumwick {
namespace change_text_test {

using namespace test;

// The reference side of each comparison: the whole text is parsed to a value first and the change
// is built from that. A syntax error is passed on as the parser gave it, so the direct reader is
// held to the parser's own wording.
Result<Change> tree_read(std::string_view text, ActorId actor, std::int64_t ctr) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  return Change::from_json(*v, actor, ctr);
}

// Both readers give the same change (op kinds included: an unknown op can
// write the same text as a typed one) or the same error.
void expect_same_reading(std::string_view text, std::int64_t ctr = 1) {
  // The checks below fail at lines inside this helper, so the trace is what tells which of the
  // many texts was being read. An ASSERT here returns from the helper only, and the caller's loop
  // goes on with the next text.
  SCOPED_TRACE(std::string(text));
  auto direct = Change::from_text(text, kA, ctr);
  auto tree = tree_read(text, kA, ctr);
  // The message is built only on failure, when exactly one side holds an error, and it picks that
  // side. Stopping here keeps the code below from reading a change or an error that is not there.
  ASSERT_EQ(direct.has_value(), tree.has_value()) << (direct ? tree.error().message : direct.error().message);
  // Both sides refused the text, so the messages are all there is to compare. Syntax messages
  // carry a line and column, so the direct reader must also report the same place.
  if (!tree) {
    EXPECT_EQ(direct.error().message, tree.error().message);
    return;
  }
  EXPECT_EQ(json::to_text(direct->to_json()), json::to_text(tree->to_json()));
  EXPECT_EQ(direct->lamport, tree->lamport);
  EXPECT_EQ(direct->time, tree->time);
  // The written text holds neither the first counter nor the actor, so equal texts would not show
  // a difference in them.
  EXPECT_EQ(direct->ctr, tree->ctr);
  EXPECT_EQ(direct->actor, tree->actor);
  // Fatal, because the loop below indexes both lists by the size of one.
  ASSERT_EQ(direct->ops.size(), tree->ops.size());
  for (std::size_t i = 0; i < tree->ops.size(); ++i) {
    EXPECT_EQ(direct->ops[i].v.index(), tree->ops[i].v.index()) << i;
    // Values compare kind for kind (an unsigned 5 is not a signed 5).
    const SetOp* set = tree->ops[i].as<SetOp>();
    const SetOp* read = direct->ops[i].as<SetOp>();
    // The kind check above does not stop the loop, so either pointer can be null here when the
    // kinds differ, as well as when the op is not a set.
    if (set && read) {
      EXPECT_TRUE(read->value == set->value) << i;
    }
  }
}

// The changes that both the writing and the reading-back tests run over. They gather the inputs on
// which two writers could part: empty paths, texts and range lists, quotes, control bytes, a
// broken UTF-8 sequence, doubles, nested values, and an op of no known kind.
std::vector<Change> writer_table() {
  json::Object embed;
  embed.insert("m", "page");
  embed.insert("id", "p\"1");
  // JSON has no form for NaN. The tests ask only that both writers put down the same text for it,
  // as for the infinity further down; they do not say which text that is.
  embed.insert("n", std::nan(""));
  json::Object unknown;
  unknown.insert("o", "copy");
  unknown.insert("z", json::Array{json::Value(1), json::Value(-2.5), json::Value()});
  const OpId o{kB, 42};
  std::vector<Change> out;
  out.push_back(change_of(kA, 1, 7, {set_op({"m", "font"}, "serif")}));
  // Starts at counter 3 with a negative lamport. The insert with neither text nor embed is built
  // directly because the helpers always fill in one of the two, and the set with an empty path and
  // a null value is the smallest set there is.
  out.push_back(change_of(kA, 3, -3, {
      set_op({"m", "n"}, 5.0),
      set_op({"b", "x", "a", "w\u00e9ird\n"}, json::Object{{"k", json::Array{true, false, nullptr}}}),
      set_op({}, json::Value()),
      set_op({"m", "inf"}, std::numeric_limits<double>::infinity()),
      ins_op({"title"}, std::nullopt, Side::right, "h\xC3\xA9llo \"q\" \\ \t\x01"),
      ins_op({"b", "x", "t"}, o, Side::left, "\xF0\x9F\x98\x80"),
      ins_op({"t"}, o, Side::right, "bad \xC3 byte"),
      ins_op({"t"}, std::nullopt, Side::right, ""),
      embed_op({"b", "x", "t"}, o, Side::left, embed),
      Op(InsOp{{"t"}, std::nullopt, Side::right, std::nullopt, std::nullopt}),
      del_op({"title"}, {{kA, 1, 3}, {kC, 9, 9}}),
      del_op({"t"}, {}),
      mark_op({"title"}, Anchor{o, false}, Anchor{kEndSentinel, true}, "bold", true),
      mark_op({"t"}, Anchor{OpId{kA, 1}, true}, Anchor{o, false}, "link", json::Object{{"href", "x"}}),
      Op(UnknownOp{unknown}),
  }));
  // Thirteen digits, so the time is written and read as a long number; the other changes in the
  // table keep the time that change_of gives them.
  out.back().time = 1765900000123;
  Change empty = change_of(kC, 9, 0, {});
  // Both writers have to put down the format the change carries. Reading it back is refused as an
  // unsupported format, so in the read-back test this entry compares two errors.
  empty.format = 2;
  out.push_back(empty);
  return out;
}

TEST(ChangeTextDirect, WriterMatchesTheTreeWriterByteForByte) {
  for (const Change& c : writer_table()) {
    // The bytes come from the direct writer and the expected text from the value tree of the same
    // change, so a new op kind or member has to be added to both.
    EXPECT_EQ(text_of(c.to_json_bytes()), json::to_text(c.to_json()));
  }
  // One change pinned whole.
  Change c = change_of(kA, 5, 2, {ins_op({"b", "k", "t"}, OpId{kA, 4}, Side::right, "a\xC3\xA9"),
                                  del_op({"b", "k", "t"}, {{kA, 1, 2}}),
                                  mark_op({"b", "k", "t"}, Anchor{OpId{kA, 5}, false}, Anchor{kEndSentinel, false},
                                          "em", true)});
  c.time = 9;
  // The comparison above would still hold if both writers changed in the same way, and this
  // literal would not. It is cut around the two-byte letter because raw strings take no escapes.
  // An anchor whose flag is false is written "b", and the end sentinel as an actor of sixteen f
  // with the largest counter.
  EXPECT_EQ(text_of(c.to_json_bytes()),
            R"({"f":1,"l":2,"t":9,"ops":[{"o":"ins","s":["b","k","t"],"pa":"000000000000001f:4","sd":"R","x":"a)"
            "\xC3\xA9"
            R"("},{"o":"del","s":["b","k","t"],"r":[["000000000000001f",1,2]]},)"
            R"({"o":"mark","s":["b","k","t"],"st":["000000000000001f:5","b"],)"
            R"("en":["ffffffffffffffff:9223372036854775807","b"],"k":"em","v":true}]})");
}

TEST(ChangeTextDirect, WrittenChangesReadBackAsTheTreeReaderReadsThem) {
  // The change's own first counter is passed along since the text does not hold it. The result is
  // compared with the tree reader's, not with the change that was written: some entries need not
  // come back as they were built, and the one in format 2 is refused.
  for (const Change& c : writer_table()) expect_same_reading(text_of(c.to_json_bytes()), c.ctr);
}

TEST(ChangeTextDirect, OtherFormsReadAsTheTreeReaderReadsThem) {
  // No outcome is written down for these texts; the tree reader decides what is right. For a
  // repeated member such as the second "l", the direct reader must therefore settle on whichever
  // one the parsed tree holds. A new text can be added without working out its result first.
  const char* texts[] = {
      // Whitespace, member order, repeated and extra members.
      R"( {"f":1, "l":2, "ops":[ {"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a"} ]} )",
      R"({"ops":[],"t":4,"l":2,"f":1})",
      R"({"f":1,"l":2,"l":3,"ops":[]})",
      R"({"f":1,"l":2,"ops":[],"ops":[{"o":"set","p":["m","a"],"v":1}]})",
      R"({"f":1,"l":2,"ops":[],"x":[1,{"y":2}]})",
      R"({"f":1,"l":2,"t":"+12","ops":[]})",
      R"({"f":1,"l":2,"t":1.5,"ops":[]})",
      R"({"f":"1","l":2,"ops":[]})",
      R"({"f":1,"l":-0,"ops":[]})",
      // Ops the tree reader reads leniently or keeps as unknown.
      R"({"f":1,"l":1,"ops":[{"sd":"L","o":"ins","s":["t",3,true],"x":null}]})",
      R"({"f":1,"l":1,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a","e":"b"}]})",
      R"({"f":1,"l":1,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a","e":{"m":"x"}}]})",
      R"({"f":1,"l":1,"ops":[{"o":"ins","s":["t"],"pa":"000000000000001f:+07","sd":"R","x":5}]})",
      R"({"f":1,"l":1,"ops":[{"o":"ins","s":["t"],"pa":"000000000000001f:0","sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"X","x":"a"}]})",
      R"({"f":1,"l":1,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a","x":"b"}]})",
      R"({"f":1,"l":1,"ops":[{"o":"ins","o":"set","s":["t"],"pa":null,"sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","e":[1]}]})",
      R"({"f":1,"l":1,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",1,2,"x"]]}]})",
      R"({"f":1,"l":1,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",3,2]]}]})",
      R"({"f":1,"l":1,"ops":[{"o":"del","s":["t"],"r":[["000000000000001F",1,4]]}]})",
      R"({"f":1,"l":1,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",1.0,2]]}]})",
      R"({"f":1,"l":1,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",-0,2]]}]})",
      R"({"f":1,"l":1,"ops":[{"o":"mark","s":["t"],"st":["000000000000001f:1","b",9],"en":["000000000000001f:2","a"],"k":true}]})",
      R"({"f":1,"l":1,"ops":[{"o":"mark","s":["t"],"st":["000000000000001f:1","x"],"en":["000000000000001f:1","a"],"k":"b","v":1}]})",
      R"({"f":1,"l":1,"ops":[{"o":"set","p":[],"q":1}]})",
      R"({"f":1,"l":1,"ops":[{"o":"set","p":"m","v":1}]})",
      R"({"f":1,"l":1,"ops":[{"o":5},{"z":1},{}]})",
      // Escapes and UTF-8 in texts and keys.
      R"({"f":1,"l":1,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"h\u00e9\ud83d\ude00\n\/"}]})",
      R"({"f":1,"l":1,"ops":[{"o":"set","p":["m","\u0061"],"v":{"a":1,"a":2}}]})",
      R"({"f":1,"l":1,"ops":[{"\u006f":"ins","s":["t"],"pa":null,"sd":"R","x":"a"}]})",
  };
  for (const char* text : texts) expect_same_reading(text);
  // The value already sits three levels down, inside the change object, the ops array and the op
  // object. With 120 and 126 arrays the text nests 123 and 129 levels deep, and a depth limit has
  // to count those outer levels alike in both readers.
  std::string deep = R"({"f":1,"l":1,"ops":[{"o":"set","p":["m","a"],"v":)";
  for (int depth : {120, 126}) {
    std::string t = deep + std::string(static_cast<std::size_t>(depth), '[') +
                    std::string(static_cast<std::size_t>(depth), ']') + "}]}";
    expect_same_reading(t);
  }
}

// Typing's changes in the writer's exact form (read byte by byte), and texts
// one step away from it, which other readers take over.
TEST(ChangeTextDirect, TypingFormsReadAsTheTreeReaderReadsThem) {
  // Keep the order of the entries: the groups of paths and ids near the end are meant to be read
  // one after the other, so that anything remembered from one text meets a similar one next. The
  // numbers sit at the edges of the integer types. 9223372036854775807 is the largest signed
  // 64-bit value, 12345678901234567890 fits only an unsigned one, and 123456789012345678901 fits
  // neither. Texts that simply stop are cut inside an op on purpose, to end the input in the
  // middle of a token.
  const char* texts[] = {
      R"({"f":1,"l":7,"t":1765900000123,"ops":[{"o":"ins","s":["b","k1","t"],"pa":"000000000000001f:4","sd":"R","x":"a"}]})",
      R"({"f":1,"l":-3,"t":0,"ops":[{"o":"ins","s":[],"pa":null,"sd":"L","x":"h)" "\xC3\xA9\xF0\x9F\x98\x80" R"("}]})",
      R"({"f":1,"l":2,"t":9,"ops":[{"o":"del","s":["b","k","t"],"r":[["000000000000001f",1,2],["00000000000000a1",5,5]]},)"
      R"({"o":"ins","s":["b","k","t"],"pa":"00000000000000a1:9223372036854775806","sd":"R","x":""}]})",
      R"({"f":1,"l":2,"t":9,"ops":[{"o":"del","s":["t"],"r":[]}]})",
      R"({"f":1,"l":2,"t":9,"ops":[]})",
      // Near misses: numbers, counters, ids, bytes and escapes.
      R"({"f":1,"l":-0,"t":9,"ops":[]})",
      R"({"f":1,"l":02,"t":9,"ops":[]})",
      R"({"f":1,"l":9223372036854775808,"t":9,"ops":[]})",
      R"({"f":1,"l":9223372036854775807,"t":12345678901234567890,"ops":[]})",
      R"({"f":1,"l":1,"t":1e3,"ops":[]})",
      R"({"f":1,"l":9999999999999999999,"t":9,"ops":[]})",
      R"({"f":1,"l":1,"t":123456789012345678901,"ops":[]})",
      R"({"f":1,"l":1,"t":1234567890123456789.5,"ops":[]})",
      R"({"f":1,"l":-,"t":9,"ops":[]})",
      R"({"f":1,"l":1,"t":-9223372036854775809,"ops":[]})",
      R"({"f":1,"l":-9223372036854775808,"t":9,"ops":[]})",
      R"({"f":2,"l":1,"t":9,"ops":[]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",0,2]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",3,2]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001F",1,2]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":"000000000000001f:+7","sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":"1f:7","sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a)" "\xC3" R"("}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a)" "\x7F" R"("}]})",
      "{\"f\":1,\"l\":1,\"t\":9,\"ops\":[{\"o\":\"ins\",\"s\":[\"t\"],\"pa\":null,\"sd\":\"R\",\"x\":\"a\tb\"}]}",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a\"b"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["\u0074"],"pa":null,"sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a"}]} )",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a"},]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a"}])",
      // The writer's escapes, and escapes it never gives.
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"\"\\\b\t\n\f\r\u0000\u0001\u001f"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"\n"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"\u001F\u0041\u00e9\/"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"\u0020"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"\u002"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"\x"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a\)",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a\u00)",
      // Integers of 7 to 20 digits, with room after them for eight or sixteen
      // bytes and without.
      R"({"f":1,"l":1234567,"t":12345678,"ops":[]})",
      R"({"f":1,"l":123456789,"t":1234567890123456,"ops":[]})",
      R"({"f":1,"l":12345678901234567,"t":1234567890123456789,"ops":[]})",
      R"({"f":1,"l":01234567,"t":9,"ops":[]})",
      R"({"f":1,"l":0123456789012345,"t":9,"ops":[]})",
      R"({"f":1,"l":1,"t":12345678901234567890,"ops":[]})",
      R"({"f":1,"l":1,"t":9223372036854775808,"ops":[]})",
      R"({"f":1,"l":1,"t":-9223372036854775808,"ops":[]})",
      R"({"f":1,"l":1,"t":1234567890123456e1,"ops":[]})",
      R"({"f":1,"l":1,"t":12345678.5,"ops":[]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",12345678,123456789012]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",1,9223372036854775807]]}]})",
      // A delete's last counter, read with 8 to 15 bytes left.
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",1,1234567]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",1,12345678]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",1,1234567890]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",1,0123456789]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",1,12345678.5]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",1,123]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",1,123456789)",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",1,92233720368547758070]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",1,1]]}],"f":1})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",1,12345678)",
      R"({"f":01,"l":1,"t":9,"ops":[]})",
      R"({"f":1.0,"l":1,"t":9,"ops":[]})",
      R"({"f":10,"l":1,"t":9,"ops":[]})",
      // Actors and op ids one byte away from the writer's.
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001g",1,2]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["00000000000001f",1,2]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["0000000000000001f",1,2]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["\u0030000000000000001f",1,2]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":"/00000000000001f:7","sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":"00000000000:001f:7","sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":"fedcba9876543210:07","sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":"fedcba9876543210:123456789012345678","sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":"fedcba9876543210:1234567890123456789","sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":"fedcba9876543210:12345678x","sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":"FEDCBA9876543210:1","sd":"R","x":"a"}]})",
      // Lamport and time of 8, 15 and 16 digits, and a delete's counters
      // with fewer than eight bytes after them.
      R"({"f":1,"l":12345678,"t":123456789012345,"ops":[]})",
      R"({"f":1,"l":1234567890123456,"t":12345678,"ops":[]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",12,34]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["000000000000001f",12,34])",
      // The writer's words one byte off, first, last and between.
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s";["t"],"pa":null,"sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"r","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","X":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":{{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"Ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":nul,"sd":"R","x":"a"}]})",
      // Paths read one after the other whose texts share their first bytes.
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["b","k1","t"],"pa":null,"sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["b","k1","tt"],"pa":null,"sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["b","k1","t"],"pa":null,"sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["b","k2","t"],"pa":null,"sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["b","k1"],"pa":null,"sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["b","k1","t"]})",
      // Ids of one actor, of another, of the first again, and the first's
      // letters in upper case.
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":"fedcba9876543210:5","sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["fedcba9876543210",1,2]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":"fedcba9876543211:5","sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["fedcba9876543210",1,2]]}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":"FEDCBA9876543210:5","sd":"R","x":"a"}]})",
      R"({"f":1,"l":1,"t":9,"ops":[{"o":"del","s":["t"],"r":[["fedcba987654321G",1,2]]}]})",
  };
  for (const char* text : texts) expect_same_reading(text);
  // The same two-counter insert as in the refusal test, but with a time, which puts it in the
  // writer's exact form. The counter check is thus compared on that reading path too.
  const char* two = R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"ab"}]})";
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // From 0 the start is below the first counter, from max - 1 the second character would land on
  // max, and from max - 2 the change just fits. The zero is spelled as a 64-bit value because the
  // elements of the braced list must share one type.
  for (std::int64_t ctr : {std::int64_t{0}, max - 1, max - 2}) expect_same_reading(two, ctr);
}

// A new page's sets in the writer's form, with inserts between them, and
// values one step away from what that form reads.
TEST(ChangeTextDirect, SetFormsReadAsTheTreeReaderReadsThem) {
  // Leaves the ops array open. Each text below adds its ops and closes the array and the change
  // itself.
  const std::string head = R"({"f":1,"l":1,"t":9,"ops":[)";
  // Has no comma at the end, so it can stand last or be followed by another op. The inserts and
  // the empty delete between the sets make the reader switch between op kinds within one change.
  const std::string page =
      R"({"o":"set","p":["m","parent"],"v":{"t":"space","id":"f63b23e8-363f"}},)"
      R"({"o":"set","p":["m","created"],"v":{"at":1798721488809,"by":"2a1abc46"}},)"
      R"({"o":"ins","s":["title"],"pa":null,"sd":"R","x":"Nota 0"},)"
      R"({"o":"set","p":["b","9ed6520cbae85fcb:10","type"],"v":"p"},)"
      R"({"o":"set","p":["b","9ed6520cbae85fcb:10","pos"],"v":{"p":null,"k":"a0"}},)"
      R"({"o":"ins","s":["b","9ed6520cbae85fcb:10","t"],"pa":null,"sd":"R","x":"r)" "\xC3\xADo"
      R"("},{"o":"del","s":["t"],"r":[]})";
  // Each entry is pasted in as raw JSON, so some of them, like nul, truex, 01 and [1,], make the
  // whole text a syntax error that both readers must report alike. 18446744073709551615 is the
  // largest unsigned 64-bit value and the next entry is one past it. The entry with a lone blank
  // after the object puts whitespace between the value and the closing brace. The bracket strings
  // nest arrays 20, 16 and 17 deep.
  const std::string values[] = {
      R"("")", R"("a\"b\n\u0001")", R"("\u0041")", R"("\/")", "\"a\xC3\"",
      "null", "true", "false", "nul", "truex",
      "0", "7", "01", "-3", "-0", "1.5", "2e3", "18446744073709551615", "18446744073709551616",
      "9999999999999999999", "12345678901234567890", "1234567890123456789",
      "[]", "{}", "[1,[true,null],{}]", R"({"a":1,"b":{"c":[2]}})", R"({"a":1,"a":2,"b":3})",
      R"({"k\u0041":1})", R"({"a" :1})", R"({"a":1,})", "[1,]", "[1 ]", R"({"a":1})" " ",
      std::string(20, '[') + std::string(20, ']'), std::string(16, '[') + std::string(16, ']'),
      std::string(17, '[') + std::string(17, ']'),
  };
  expect_same_reading(head + page + "]}");
  for (const std::string& v : values) {
    // Here the value is in the only op, with just the three closing characters after it, so a
    // reader that looks ahead in blocks is close to the end of the input.
    expect_same_reading(head + R"({"o":"set","p":["m","x"],"v":)" + v + "}]}");
    // The same value again, now after a full page and before one more set. If a reader stopped too
    // early or too late in the value, the op that follows would show it.
    expect_same_reading(head + page + R"(,{"o":"set","p":["m","x"],"v":)" + v + "},{\"o\":\"set\",\"p\":[],\"v\":1}]}");
  }
  // A set cut short, and members out of the writer's order.
  for (const char* text : {R"({"o":"set","p":["m","x"],"v":)", R"({"o":"set","p":["m","x"]})",
                           R"({"o":"set","v":1,"p":["m","x"]})", R"({"o":"set","p":["m","x"],"v":1,"w":2})"})
    expect_same_reading(head + text + "]}");
}

TEST(ChangeTextDirect, RefusalsAreTheTreeReadersErrors) {
  // Covers both ways to fail: texts that are not valid JSON, among them the empty text, a lone
  // surrogate, a cut UTF-8 sequence and a raw newline in a string, and valid JSON that is not a
  // valid change. The direct reader must give the tree reader's message for each.
  const char* texts[] = {
      "", "{", R"({"f":1,)", R"({"f":1,"l":1,"ops":[]} x)", R"({"f":1,"l":1,"ops":[],})",
      R"({"f":1,"l":1,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"a)" "\xC3" R"("}]})",
      R"({"f":1,"l":1,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"\ud800"}]})",
      "{\"f\":1,\"l\":1,\"ops\":[{\"o\":\"ins\",\"s\":[\"t\"],\"pa\":null,\"sd\":\"R\",\"x\":\"a\nb\"}]}",
      R"([1])", R"({"l":1,"ops":[]})", R"({"f":2,"l":1,"ops":[]})", R"({"f":1.0,"l":1,"ops":[]})",
      R"({"f":1,"ops":[]})", R"({"f":1,"l":9223372036854775808,"ops":[]})", R"({"f":1,"l":1})",
      R"({"f":1,"l":1,"ops":{}})", R"({"f":1,"l":1,"ops":[1]})",
  };
  for (const char* text : texts) expect_same_reading(text);
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const char* two = R"({"f":1,"l":1,"ops":[{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"ab"}]})";
  // All but the last start are refused. From max - 2 the insert ends on max - 1, so that one is
  // read, and it marks the edge from the accepted side.
  for (std::int64_t ctr : {std::int64_t{0}, std::int64_t{-5}, max, max - 1, max - 2}) expect_same_reading(two, ctr);
  std::string deep = R"({"f":1,"l":1,"ops":[{"o":"set","p":["m","a"],"v":)";
  // With the three levels around the value this nests 133 deep, further than the depths in the
  // test of other forms.
  expect_same_reading(deep + std::string(130, '[') + std::string(130, ']') + "}]}");
}

// A path read again shares the one read before it (so applying finds its
// text at once); more texts than the reader keeps, escaped segments and the
// empty path never lend one text's path to another. Applied, the changes
// give the document the tree reader's changes give.
TEST(ChangeTextDirect, PathsReadAgainAreSharedAndNeverMixed) {
  // Each pair holds a path as it stands in the JSON text and the segments it must give. Several
  // share their first segments, and one has an escape whose segment must come out as UTF-8.
  const std::vector<std::pair<std::string, Path>> paths = {
      {R"(["b","k1","t"])", {"b", "k1", "t"}},          {R"(["b","k2","t"])", {"b", "k2", "t"}},
      {R"(["title"])", {"title"}},                       {R"(["b","k1","cell","c1"])", {"b", "k1", "cell", "c1"}},
      {R"(["prop","p","t"])", {"prop", "p", "t"}},       {R"(["b","k\u00e9","t"])", {"b", "k\xC3\xA9", "t"}},
      {R"(["b","k1"])", {"b", "k1"}},                    {R"([])", {}},
  };
  // Built alike, so that any difference between the final snapshots comes from the changes applied
  // to them.
  DocState direct("d"), tree("d");
  std::int64_t ctr = 1;
  // The first round meets each path text for the first time. In the later rounds a text comes back
  // after seven others, when the reader may or may not still hold its path, and the result must be
  // the same either way.
  for (int round = 0; round < 3; ++round) {
    for (const auto& [text, path] : paths) {
      SCOPED_TRACE(text);
      // Inserts "ab" at ctr and ctr + 1, then deletes the range from ctr to ctr, which is the "a"
      // just inserted. One "b" is left each time. The actor in the range is kA's, so it matches
      // the ids the insert gets from the reading call below.
      const std::string change = R"({"f":1,"l":1,"t":9,"ops":[{"o":"ins","s":)" + text +
                                 R"(,"pa":null,"sd":"R","x":"ab"},{"o":"del","s":)" + text +
                                 R"(,"r":[["000000000000001f",)" + std::to_string(ctr) + "," + std::to_string(ctr) +
                                 "]]}]}";
      auto d = Change::from_text(change, kA, ctr);
      auto t = tree_read(change, kA, ctr);
      // Both must be there before either is dereferenced below.
      ASSERT_TRUE(d && t);
      const auto* ins = d->ops[0].as<InsOp>();
      const auto* del = d->ops[1].as<DelOp>();
      ASSERT_TRUE(ins && del);
      EXPECT_EQ(ins->path, path);
      EXPECT_EQ(del->path, path);
      // Equal segments alone would not show sharing, since two separate copies would pass the
      // checks above. The delete names the same path text as the insert just before it, so the two
      // ops must hold one path.
      EXPECT_TRUE(ins->path.same(del->path));
      EXPECT_EQ(json::to_text(d->to_json()), json::to_text(t->to_json()));
      // Each document gets only its own reader's changes, so a path lent to the wrong text would
      // put characters in a different place in one of them.
      direct.apply_change(*d);
      tree.apply_change(*t);
      // A change uses three counters, two for the text and one for the delete, so the starts run
      // 1, 4, 7 and no id is used twice.
      ctr += 3;
    }
  }
  // Covers the paths that are not looked up by name below, including the empty one.
  EXPECT_EQ(direct.snapshot_text(), tree.snapshot_text());
  // Three rounds leave one "b" each. As the letters are all the same, the result does not depend
  // on how inserts with no parent are ordered among themselves; a longer or shorter text would
  // mean that paths were mixed.
  EXPECT_EQ(text_of(direct, Path{"b", "k1", "t"}), "bbb");
  EXPECT_EQ(text_of(direct, Path{"title"}), "bbb");
}

}  // namespace change_text_test
}  // namespace plumwick
