/*
 * Holds a document's saved text form to exact bytes and exact faults. Changes go into a DocState,
 * whose snapshot is written as JSON, read back through Snapshot::from_text and loaded with
 * DocState::from_snapshot, and the result is compared with the start. The streaming writer and the
 * value-tree encoder must give the same text, and the two readers the same snapshot or the same
 * error message. Counters run through all of it: an operation takes one, an insert one per code
 * point, and the version vector records how far an actor has come. Expected strings therefore
 * depend on the operations applied before them.
 */
#include "crdt/doc/snapshot.h"

#include <gtest/gtest.h>

#include <limits>

#include "crdt/doc/snapshot_internal.h"
#include "crdt/tests/doc_test_util.h"

namespace plumwick {
namespace snapshot_test {

using namespace test;

const Path kTitle{"title"};
// In a snapshot this path becomes an object key: the JSON text of the list, escaped once more as a
// string.
const Path kText{"b", "x", "t"};

// Goes through the value tree, not the streaming writer, so the tests below can use it as the
// reference for snapshot_text().
std::string snap_text(DocState& s) { return json::to_text(s.snapshot().encode()); }

// The text passes through a loaded DocState, not just the parser, so an equal result also shows
// that loading and taking a new snapshot lose nothing that is written.
std::string roundtrip(const std::string& text) {
  auto snap = Snapshot::from_text(text);
  // The streamed operand is evaluated only when the expectation fails, so error() is not asked of
  // a good result. EXPECT lets the function go on, hence the separate return before the
  // dereference.
  EXPECT_TRUE(snap) << snap.error().message;
  if (!snap) return {};
  DocState loaded = DocState::from_snapshot(*snap);
  return snap_text(loaded);
}

TEST(SnapshotText, EmptyDocument) {
  DocState s("doc-1");
  // Empty members are still written, mk and pend included, and the order of the members is part of
  // the expected text.
  EXPECT_EQ(text_of(s.snapshot().to_json_bytes()),
            R"({"f":1,"doc":"doc-1","vv":{},"l":0,"reg":[],"seq":{},"mk":{},"pend":[]})");
  auto snap = Snapshot::from_text(R"({"f":1,"doc":"doc-1","vv":{},"l":0,"reg":[],"seq":{},"mk":{},"pend":[]})");
  ASSERT_TRUE(snap);
  DocState loaded = DocState::from_snapshot(*snap);
  EXPECT_EQ(snap_text(loaded), snap_text(s));
  EXPECT_TRUE(loaded.vv().empty());
  EXPECT_FALSE(loaded.page());
}

TEST(SnapshotText, TitleHi) {
  DocState s("d");
  // One insert of two code points takes counters 1 and 2, so the vector says 2 while the Lamport
  // time stays 1. In the record, 1 and 2 are start and length, null and 0 stand for no origin, and
  // the last, empty text is the deletion mask of a span with nothing deleted.
  s.apply_change(change_of(kA, 1, 1, {ins_op(kTitle, std::nullopt, Side::right, "Hi")}));
  const std::string expected =
      R"({"f":1,"doc":"d","vv":{"000000000000001f":2},"l":1,"reg":[],)"
      R"("seq":{"[\"title\"]":[["000000000000001f",1,2,null,0,"R","Hi",""]]},"mk":{},"pend":[]})";
  EXPECT_EQ(snap_text(s), expected);
  EXPECT_EQ(roundtrip(expected), expected);
}

TEST(SnapshotText, EverythingSortedAndRoundTrips) {
  DocState s("d");
  // change_of takes the first counter and then the Lamport time. The ops get consecutive counters,
  // here 1, 2 and 3, which come last in the register records below.
  s.apply_change(change_of(kB, 1, 1, {set_op({"m"}, 1), set_op({"m", "font"}, "serif"), set_op({"b", "x", "pos"}, 2.5)}));
  // The five letters take counters 1 to 5 and the embed takes 6, which is why its origin is the
  // letter at 5 and the vector reaches 6.
  s.apply_change(change_of(kA, 1, 2,
                           {ins_op(kText, std::nullopt, Side::right, "abcde"),
                            embed_op(kText, OpId{kA, 5}, Side::right, json::Object{{"m", "eq"}, {"tex", "x"}})}));
  // The astral character counts as one, so the insert, the deletion and the two marks take
  // counters 1 to 4; the mark records below end in 3 and 4.
  s.apply_change(change_of(kC, 1, 3,
                           {ins_op(kText, OpId{kA, 2}, Side::right, "\xF0\x9F\x98\x80"),
                            del_op(kText, {{kA, 1, 1}, {kA, 6, 6}}),
                            mark_op(kText, {{kA, 3}, false}, {kEndSentinel, false}, "bold", true),
                            mark_op(kText, {{kA, 1}, false}, {{kA, 2}, true}, "i", true)}));
  // No element of kC has counter 99, so this insert cannot be placed and goes to pend. The vector
  // still moves to 4 for kB, because it counts operations received, not just those applied.
  s.apply_change(change_of(kB, 4, 4, {ins_op(kTitle, OpId{kC, 99}, Side::left, "w")}));
  const std::string text = snap_text(s);
  EXPECT_NE(text.find(R"("vv":{"000000000000001f":6,"0000000000000b0b":4,"ffffffffffffff00":4},"l":4,)"),
            std::string::npos);
  // Order follows the JSON text of the path, not its length: in ["m","font"] the comma after "m"
  // sorts before the closing bracket of ["m"], so the longer path comes first.
  EXPECT_NE(text.find(R"("reg":[[["b","x","pos"],2.5,1,"0000000000000b0b",3],[["m","font"],"serif",1,"0000000000000b0b",2],)"
                      R"([["m"],1,1,"0000000000000b0b",1]],)"),
            std::string::npos);
  // Marks sorted by stamp; the end sentinel written as an id.
  EXPECT_NE(text.find(R"("mk":{"[\"b\",\"x\",\"t\"]":[)"
                      R"([["000000000000001f:3","b"],["ffffffffffffffff:9223372036854775807","b"],"bold",true,3,"ffffffffffffff00",3],)"
                      R"([["000000000000001f:1","b"],["000000000000001f:2","a"],"i",true,3,"ffffffffffffff00",4]]},)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("pend":[["0000000000000b0b",4,4,{"o":"ins","s":["title"],"pa":"ffffffffffffff00:99","sd":"L","x":"w"}]]})"),
            std::string::npos);
  // The embed record, deleted: its own record with mask AQ==.
  EXPECT_NE(text.find(R"(["000000000000001f",6,1,"000000000000001f",5,"R",{"m":"eq","tex":"x"},"AQ=="])"), std::string::npos);
  // Equal text covers the written form. The checks after it look at the loaded state itself: its
  // text, registers, clock and waiting op.
  EXPECT_EQ(roundtrip(text), text);
  auto snap = Snapshot::from_text(text);
  DocState loaded = DocState::from_snapshot(*snap);
  EXPECT_EQ(text_of(loaded, kText), text_of(s, kText));
  EXPECT_EQ(loaded.reg(), s.reg());
  EXPECT_EQ(loaded.lamport(), 4);
  EXPECT_EQ(loaded.pend().size(), 1u);
  EXPECT_EQ(loaded.refresh(), s.refresh());
}

TEST(SnapshotText, OneActorsRunIsOneRecordUntilAnotherActorSplitsIt) {
  DocState s("d");
  // Five characters typed as three inserts that continue each other.
  s.apply_change(change_of(kA, 1, 1, {ins_op(kTitle, std::nullopt, Side::right, "ab")}));
  // Continues the run: same actor, next counter, and an origin that is the run's last character,
  // on its right side. The following insert does the same, so counters 1 to 5 end up as one record
  // of length 5.
  s.apply_change(change_of(kA, 3, 2, {ins_op(kTitle, OpId{kA, 2}, Side::right, "c")}));
  s.apply_change(change_of(kA, 4, 3, {ins_op(kTitle, OpId{kA, 3}, Side::right, "de")}));
  auto spans = s.snapshot().seq;
  ASSERT_EQ(spans.size(), 1u);
  ASSERT_EQ(spans[0].second.size(), 1u);
  EXPECT_EQ(spans[0].second[0].len, 5);
  // An actor below A sorts before A's own next character, so it lands inside.
  const ActorId low{1};
  // X and c now both hang to the right of the character with counter 2. The lower actor goes
  // first, which cuts the run into ab, X and cde, three records in text order.
  s.apply_change(change_of(low, 1, 4, {ins_op(kTitle, OpId{kA, 2}, Side::right, "X")}));
  EXPECT_EQ(text_of(s, kTitle), "abXcde");
  spans = s.snapshot().seq;
  ASSERT_EQ(spans[0].second.size(), 3u);
  EXPECT_EQ(spans[0].second[1].actor, low);
  // A fully deleted sequence keeps its records.
  s.apply_change(change_of(kA, 6, 5, {del_op(kTitle, {{kA, 1, 5}, {low, 1, 1}})}));
  // The entry has to stay although no text is visible: without it, a later insert that names one
  // of these characters would find no origin.
  EXPECT_EQ(s.snapshot().seq.size(), 1u);
  EXPECT_EQ(text_of(s, kTitle), "");
}

TEST(SnapshotMasks, BitsAndTexts) {
  const std::int64_t first_last[] = {0, 9};
  // Bit i stands for element i of the span, lowest bit first: index 0 sets 0x01 in byte 0, and
  // index 9 is bit 1 of byte 1, so 0x02.
  auto m = snapshot::mask_bits(10, first_last);
  EXPECT_EQ(m, (std::vector<std::uint8_t>{0x01, 0x02}));
  EXPECT_EQ(snapshot::mask_text(m), "AQI=");
  const std::int64_t fourth[] = {3};
  EXPECT_EQ(snapshot::mask_text(snapshot::mask_bits(10, fourth)), "CA==");
  // No deletions give no bytes, and no bytes give the empty text seen in the records of untouched
  // spans.
  EXPECT_EQ(snapshot::mask_text(snapshot::mask_bits(10, {})), "");
  const std::int64_t zero[] = {0};
  EXPECT_EQ(snapshot::mask_text(snapshot::mask_bits(1, zero)), "AQ==");
  // Sixteen elements would fill two bytes, but trailing zero bytes are dropped, so only the byte
  // holding bit 3 remains.
  EXPECT_EQ(snapshot::mask_bits(16, fourth).size(), 1u);

  EXPECT_EQ(snapshot::parse_mask(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(snapshot::parse_mask("AQI="), (std::vector<std::uint8_t>{0x01, 0x02}));
  EXPECT_EQ(snapshot::parse_mask("AQA="), (std::vector<std::uint8_t>{0x01}));  // trailing zero dropped
  // Only one spelling of a mask passes: AQI lacks its padding and AQ= has too little, AQJ= sets a
  // bit in the unused tail of its last letter, A=== carries too few bits for a byte, and * is
  // outside the Base64 alphabet.
  for (const char* bad : {"AQI", "AQJ=", "AQ=", "A===", "*Q=="}) EXPECT_FALSE(snapshot::parse_mask(bad)) << bad;
}

TEST(SnapshotText, PathKeys) {
  EXPECT_EQ(snapshot::path_key({"m"}), R"(["m"])");
  EXPECT_EQ(snapshot::path_key({"m", "font"}), R"(["m","font"])");
  EXPECT_EQ(snapshot::path_key({"a\"b"}), R"(["a\"b"])");
  EXPECT_TRUE(json::compare_text(snapshot::path_key({"m", "font"}), snapshot::path_key({"m"})) < 0);
  // Number and boolean segments become text and spaces are allowed, so different key texts can
  // name the same path.
  EXPECT_EQ(snapshot::parse_path_key(R"(["b", 1, true])"), (Path{"b", "1", "true"}));
  EXPECT_FALSE(snapshot::parse_path_key("title"));
  EXPECT_FALSE(snapshot::parse_path_key(R"(["a",null])"));
}

TEST(SnapshotText, FieldReaders) {
  json::Value held;
  // A call overwrites held and returns a reference to it, so a result must be used before the next
  // call. The dereference needs t to be valid JSON.
  auto v = [&](const char* t) -> const json::Value& { return held = *json::parse(t); };
  // A null pointer stands for an absent member and gets the same message as null, a boolean or a
  // container.
  EXPECT_EQ(snapshot::read_int(nullptr).error().message, "falta un número");
  for (const char* t : {"null", "true", "[]", "{}"}) EXPECT_EQ(snapshot::read_int(&v(t)).error().message, "falta un número");
  // Here a number or text is present but is no whole signed 64-bit value: 9223372036854775808 is
  // one above the maximum, and the text "1.0" is refused although its value is whole.
  for (const char* t : {"1.5", "9223372036854775808", R"("x")", R"("")", R"("1.0")"})
    EXPECT_EQ(snapshot::read_int(&v(t)).error().message, "número") << t;
  EXPECT_EQ(*snapshot::read_int(&v(R"("-12")")), -12);
  EXPECT_EQ(*snapshot::read_int(&v("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
  // A number is accepted where text is wanted and becomes its digits; null is not.
  EXPECT_EQ(*snapshot::read_text(&v("12")), "12");
  EXPECT_EQ(snapshot::read_text(&v("null")).error().message, "falta un texto");
  // Upper-case hex is refused, so two spellings cannot name one actor.
  EXPECT_EQ(snapshot::read_actor(&v(R"("000000000000001F")")).error().message, "actor");
}

TEST(SnapshotText, DecodeErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const auto base = [](std::string seq) {
    return R"({"f":1,"doc":"d","vv":{"000000000000001f":9,"0000000000000b0b":9},"l":1,"reg":[],"seq":{"[\"t\"]":[)" +
           seq + "]}}";
  };
  const std::string ok_record = R"(["000000000000001f",1,2,null,0,"R","ab",""])";
  // Messages are compared exactly, so the order of the checks counts too. The register
  // [["m",null]] also lacks its stamp, yet gives "ruta" because its path is examined first. A span
  // of three elements gives "tramo", while one of seven gets as far as its missing mask.
  const Case cases[] = {
      {"[]", "no es un objeto"},
      {R"({"f":2,"doc":"d","vv":{},"l":0,"reg":[],"seq":{}})", "formato de instantánea no soportado: 2"},
      {R"({"doc":"d","vv":{},"l":0,"reg":[],"seq":{}})", "falta un número"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"seq":{}})", "reg"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[[]],"seq":{}})", "reg"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[[["m",null]]],"seq":{}})", "ruta"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[[["m","a"],1,1,"x",1]],"seq":{}})", "actor"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[[["m","a"],1]],"seq":{}})", "falta un número"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":[]})", "seq"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{"title":[]}})", "ruta"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{"[\"t\"]":{}}})", "seq"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{},"mk":{"[\"t\"]":1}})", "mk"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{},"mk":{"[\"t\"]":[[]]}})", "mk"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{},"mk":{"[\"t\"]":[[1,2]]}})", "ancla"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{},"mk":{"[\"t\"]":[[["000000000000001f:1","a"]]]}})", "mk"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{},"pend":[1]})", "pend"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{},"pend":[["000000000000001f",1,1,[]]]})", "pend"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{},"pend":[["000000000000001f",1,1]]})", "pend"},
      {R"({"f":1,"doc":[],"vv":{},"l":0,"reg":[],"seq":{}})", "falta un texto"},
      {R"({"f":1,"doc":"d","l":0,"reg":[],"seq":{}})", "vv"},
      {R"({"f":1,"doc":"d","vv":{},"l":1.5,"reg":[],"seq":{}})", "número"},
      // Span records.
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{"[\"t\"]":[["000000000000001f",1,2]]}})", "tramo"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{"[\"t\"]":[["000000000000001f",1,2,null,0,"R","ab"]]}})",
       "falta un texto"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{"[\"t\"]":[["000000000000001f",1,2,null,0,"R",{"m":1},""]]}})",
       "incrustación con longitud distinta de 1"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{"[\"t\"]":[["000000000000001f",1,2,null,0,"l","ab",""]]}})",
       "lado"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{"[\"t\"]":[["000000000000001f",1,2,null,0,"R","ab","AQI"]]}})",
       "máscara"},
      {R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{"[\"t\"]":[["000000000000001f",1,2,"zz",0,"R","ab",""]]}})",
       "actor"},
  };
  for (const Case& c : cases) {
    auto r = Snapshot::from_text(c.text);
    // ASSERT is needed here because the next line asks for error(), which a successful result does
    // not have.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
  (void)base;
  (void)ok_record;
}

TEST(SnapshotText, UntrustedContentIsRefused) {
  // Both actors are given counters up to 9, so a record fails for the fault it shows and not for
  // want of a vector entry.
  const auto doc = [](std::string records) {
    return R"({"f":1,"doc":"d","vv":{"000000000000001f":9,"0000000000000b0b":9},"l":1,"reg":[],"seq":{"[\"t\"]":[)" +
           records + R"(]},"pend":[]})";
  };
  struct Case {
    std::string records;
    const char* error;
  };
  // Start 8 with length 3 ends at 10, past the vector's 9. Start 1 with length 3 covers 3, which
  // the second record claims again. In the last row a span takes its own counter 2 as origin, so
  // neither could be placed first. Start 9223372036854775807 with length 2 is reported as out of
  // range, not as beyond the vector.
  const Case cases[] = {
      {R"(["000000000000001f",1,2,"0000000000000b0b",4,"R","ab",""])", "origen desconocido"},
      {R"(["000000000000001f",1,2,"000000000000001f","x","R","ab",""])", "origen desconocido"},
      {R"(["000000000000001f",0,2,null,0,"R","ab",""])", "contador menor que 1"},
      {R"(["000000000000001f",1,0,null,0,"R","",""])", "tramo vacío"},
      {R"(["000000000000001f",1,3,null,0,"R","ab",""])", "texto de longitud distinta del tramo"},
      {R"(["000000000000001f",9223372036854775807,2,null,0,"R","ab",""])", "contador fuera de rango"},
      {R"(["000000000000001f",8,3,null,0,"R","abc",""])", "tramo más allá del vector de versiones"},
      {R"(["000000000000001f",1,3,null,0,"R","abc",""],["000000000000001f",3,1,"000000000000001f",1,"R","x",""])",
       "tramos solapados"},
      {R"(["000000000000001f",1,2,"0000000000000b0b",1,"R","ab",""],["0000000000000b0b",1,1,"000000000000001f",2,"R","x",""])",
       "origen en ciclo"},
      {R"(["000000000000001f",1,2,"000000000000001f",2,"L","ab",""])", "origen en ciclo"},
  };
  for (const Case& c : cases) {
    auto r = Snapshot::from_text(doc(c.records));
    ASSERT_FALSE(r) << c.records;
    EXPECT_EQ(r.error().message, c.error) << c.records;
  }
  // The same frame with a sound record loads, which shows that the refusals above come from the
  // records.
  EXPECT_TRUE(Snapshot::from_text(doc(R"(["000000000000001f",1,2,null,0,"R","ab",""])")));

  // The same actor's counters in two sequences overlap too.
  auto two = Snapshot::from_text(
      R"({"f":1,"doc":"d","vv":{"000000000000001f":9},"l":1,"reg":[],"seq":{)"
      R"("[\"a\"]":[["000000000000001f",1,2,null,0,"R","ab",""]],"[\"b\"]":[["000000000000001f",2,1,null,0,"R","c",""]]}})");
  // Counter 2 lies in the span of the first sequence, which covers 1 and 2, and is used again in
  // the second. An id has to name one element in the whole document.
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message, "tramos solapados");

  // Counters are checked outside the spans too. The pending insert of ab at 9 needs 9 and 10, so
  // its whole length is held against the vector, not just its first counter.
  const char* others[][2] = {
      {R"({"f":1,"doc":"d","vv":{"000000000000001f":9},"l":1,"reg":[[["m","a"],1,1,"000000000000001f",0]],"seq":{}})",
       "contador menor que 1"},
      {R"({"f":1,"doc":"d","vv":{"000000000000001f":9},"l":1,"reg":[],"seq":{},"pend":[["000000000000001f",0,1,{"o":"x"}]]})",
       "contador menor que 1"},
      {R"({"f":1,"doc":"d","vv":{"000000000000001f":9},"l":1,"reg":[],"seq":{},"pend":[["000000000000001f",9,1,{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"ab"}]]})",
       "operación más allá del vector de versiones"},
      {R"({"f":1,"doc":"d","vv":{"000000000000001f":9},"l":1,"reg":[],"seq":{},"pend":[["000000000000001f",9223372036854775807,1,{"o":"ins","s":["t"],"pa":null,"sd":"R","x":"ab"}]]})",
       "contador fuera de rango"},
      {R"({"f":1,"doc":"d","vv":{},"l":1,"reg":[],"seq":{},"mk":{"[\"t\"]":[[["000000000000001f:1","a"],["000000000000001f:1","a"],"b",true,1,"000000000000001f",0]]}})",
       "contador menor que 1"},
      // A mark its author's counters do not reach yet would load as a pending
      // op, which the state's next snapshot could not carry.
      {R"({"f":1,"doc":"d","vv":{},"l":1,"reg":[],"seq":{},"mk":{"[\"t\"]":[[["000000000000001f:1","a"],["000000000000001f:1","a"],"b",true,1,"000000000000001f",1]]}})",
       "operación más allá del vector de versiones"},
  };
  // Start 9223372036854775806 with length 2 ends on the largest signed 64-bit value, which the
  // vector allows. Start plus length, however, would be one more than the type holds, and the span
  // is refused.
  const char* top =
      R"({"f":1,"doc":"d","vv":{"000000000000001f":9223372036854775807},"l":1,"reg":[],)"
      R"("seq":{"[\"t\"]":[["000000000000001f",9223372036854775806,2,null,0,"R","ab",""]]}})";
  EXPECT_EQ(Snapshot::from_text(top).error().message, "contador fuera de rango");
  for (const auto& [text, error] : others) {
    auto r = Snapshot::from_text(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, error) << text;
  }
}

TEST(SnapshotText, LenientMembers) {
  // Some wrong kinds are tolerated: "1" and "-2" are read as numbers, 5 becomes the text "5", and
  // vv, mk and pend of another kind do not stop the read. A vv that is absent altogether is still
  // an error, as the fault table shows.
  auto s = Snapshot::from_text(
      R"({"f":"1","doc":5,"vv":5,"l":"-2","reg":[[["m","a"],null,"1","000000000000001f","2"]],"seq":{"[\"t\"]":[]},"mk":3,"pend":{},)"
      R"("authors":["a",1],"from_seq":"12","extra":1})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->doc, "5");
  EXPECT_TRUE(s->vv.empty());
  EXPECT_EQ(s->lamport, -2);
  // An entry that is not a text is dropped, and the rest of the list is kept.
  EXPECT_EQ(s->authors, std::vector<std::string>{"a"});
  // from_seq has to be a number: the text "12" leaves it unset, although l accepts a text.
  EXPECT_FALSE(s->from_seq);
  ASSERT_EQ(s->reg.size(), 1u);
  // A null register is kept with its stamp. Its counter 2 passes even though the vector is empty,
  // unlike the counters of spans and marks, which the vector must cover.
  EXPECT_TRUE(s->reg[0].second.value.is_null());
  // A sequence entry without records makes no sequence: an insert with an
  // origin into it waits.
  DocState state = DocState::from_snapshot(*s);
  EXPECT_FALSE(state.sequence({"t"}));

  auto origin = Snapshot::from_text(
      R"({"f":1,"doc":"d","vv":{"000000000000001f":2},"l":1,"reg":[],"seq":{"[\"t\"]":[["000000000000001f",1,1,null,"x","R","a",""]]}})");
  ASSERT_TRUE(origin);
  EXPECT_FALSE(origin->seq[0].second[0].origin);  // [4] is read only with an origin

  // The two checkpoint members are optional: they follow pend when set, and their keys are left
  // out otherwise, as in the texts above.
  Snapshot cp = *Snapshot::from_text(R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{}})");
  cp.authors = std::vector<std::string>{"u1"};
  cp.from_seq = 12;
  EXPECT_EQ(json::to_text(cp.encode()),
            R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{},"mk":{},"pend":[],"authors":["u1"],"from_seq":12})");
  auto back = Snapshot::from_text(json::to_text(cp.encode()));
  EXPECT_EQ(back->authors, cp.authors);
  EXPECT_EQ(back->from_seq, 12);
}

TEST(SnapshotText, StreamedTextEqualsTheValueEncoder) {
  // A state with every kind of content, and snapshots no state makes:
  // records without content, two keys for one path, values that are
  // written as null or U+FFFD, checkpoint members.
  DocState s("d\"\n\xff");
  // NaN has no JSON form, and a lone \xc3 is a cut UTF-8 sequence, so both writers have to replace
  // them in the same way. The control character in the key needs an escape as well.
  s.apply_change(change_of(kB, 1, 1,
                           {set_op({"m", "n"}, std::numeric_limits<double>::quiet_NaN()),
                            set_op({"m", "x\x01\xc3"}, json::Array{-3, 0.1, 1e300, "\t", nullptr, false}),
                            set_op({"m", "\xF0\x9F\x98\x80"}, json::Object{{"k", json::Object{{"z", 1}, {"a", 2}}}})}));
  // An escaped character still counts as one, so the text takes counters 1 to 7, the embed 8 and
  // the marks 9 and 10.
  s.apply_change(change_of(kA, 1, 2,
                           {ins_op(kText, std::nullopt, Side::right, "ab\"c\\d\x1f"),
                            embed_op(kText, OpId{kA, 3}, Side::left, json::Object{{"m", "date"}}),
                            mark_op(kText, {{kA, 2}, true}, {kEndSentinel, false}, "link", "https://x/\u00e9"),
                            mark_op(kText, {{kA, 1}, false}, {{kA, 4}, true}, "b", nullptr)}));
  // kB has used counters 1 to 3 only, so origin 9 keeps the title insert waiting. Without it pend
  // would be empty and the streaming of that part would go unchecked.
  s.apply_change(change_of(kC, 1, 3, {del_op(kText, {{kA, 2, 4}}), ins_op(kTitle, OpId{kB, 9}, Side::left, "w")}));
  EXPECT_FALSE(s.pend().empty());
  // Three routes to the same text are compared with the encoder: straight from the state, from a
  // Snapshot as a string, and from a Snapshot as bytes.
  EXPECT_EQ(s.snapshot_text(), snap_text(s));
  Snapshot snap = s.snapshot();
  EXPECT_EQ(snap.to_text(), snap_text(s));
  EXPECT_EQ(text_of(snap.to_json_bytes()), snap_text(s));

  // From here on the snapshot is edited by hand and only the two writers are compared. Nothing is
  // read back, so a format of 7 and a negative from_seq do no harm.
  snap.authors = std::vector<std::string>{"u\u00f1", ""};
  snap.from_seq = -4;
  snap.format = 7;
  snap.seq.emplace_back(Path{"e"}, std::vector<SnapshotSpan>{});
  // A record with neither text nor embed, whose mask sets bit 9 although its length is 1. Both
  // writers still have to agree on it.
  SnapshotSpan bare;
  bare.actor = kB;
  bare.start = 5;
  bare.len = 1;
  bare.deleted = {0x00, 0x02};
  snap.seq.emplace_back(Path{"a", "1"}, std::vector<SnapshotSpan>{bare});
  // Sequences and marks are written as objects keyed by path, so a repeated path means a repeated
  // key. An empty list follows a filled one here, and a shorter mark list follows a longer one for
  // t2, so writers that resolved the repetition differently would give different texts.
  snap.seq.emplace_back(Path{"a", "1"}, std::vector<SnapshotSpan>{});
  snap.mk.emplace_back(Path{"a", "1"}, std::vector<Mark>{});
  // Index 0 is still the state's own mark list, since additions go to the end. The back() in the
  // next statement relies on that list not being empty.
  snap.mk.emplace_back(Path{"t2"}, snap.mk[0].second);
  snap.mk.emplace_back(Path{"t2"}, std::vector<Mark>{snap.mk[0].second.back()});
  snap.reg.push_back(snap.reg[0]);
  EXPECT_EQ(snap.to_text(), json::to_text(snap.encode()));

  Snapshot empty;
  EXPECT_EQ(empty.to_text(), json::to_text(empty.encode()));
}

// The one-pass reader and the value-tree reader give the same snapshot or
// the same fault, part by part.
void expect_same_reading(const std::string& text) {
  const Result<Snapshot> direct = Snapshot::from_text(text);
  // Only a starting value; both branches below replace it.
  Result<Snapshot> tree = err("no es JSON");
  if (auto value = json::parse(text))
    tree = Snapshot::decode(*value);
  else
    tree = std::unexpected(value.error());
  // A fatal failure leaves this helper, not the calling test, so a loop over many texts goes on to
  // the next one. The streamed text tells which one failed.
  ASSERT_EQ(direct.has_value(), tree.has_value()) << text;
  if (!direct) {
    // The messages must be equal, so for a text with several faults both readers have to report
    // the same one first.
    EXPECT_EQ(direct.error().message, tree.error().message) << text;
    return;
  }
  EXPECT_EQ(direct->format, tree->format) << text;
  EXPECT_EQ(direct->doc, tree->doc) << text;
  EXPECT_EQ(direct->vv, tree->vv) << text;
  EXPECT_EQ(direct->lamport, tree->lamport) << text;
  EXPECT_EQ(direct->reg, tree->reg) << text;
  EXPECT_EQ(direct->seq, tree->seq) << text;
  EXPECT_EQ(direct->mk, tree->mk) << text;
  // Sizes are settled first because the loop indexes both lists with one counter.
  ASSERT_EQ(direct->pend.size(), tree->pend.size()) << text;
  for (std::size_t i = 0; i < direct->pend.size(); ++i) {
    EXPECT_EQ(direct->pend[i].actor, tree->pend[i].actor) << text;
    EXPECT_EQ(direct->pend[i].ctr, tree->pend[i].ctr) << text;
    EXPECT_EQ(direct->pend[i].lamport, tree->pend[i].lamport) << text;
    // The op is compared through its JSON text, which works the same whatever its kind.
    EXPECT_EQ(json::to_text(direct->pend[i].op.to_json()), json::to_text(tree->pend[i].op.to_json())) << text;
  }
  EXPECT_EQ(direct->authors, tree->authors) << text;
  EXPECT_EQ(direct->from_seq, tree->from_seq) << text;
}

// A state holding every kind of content a snapshot carries: registers of
// every value kind, texts with escapes and astral characters, an embed,
// deletions, marks (one waiting), a pending insert.
// Written with its sequences' parts kept from the writes before, some of
// them edited since (their parts written again), a state's text is the
// value encoder's text of the same changes.
TEST(SnapshotText, WrittenWithKeptSequenceParts) {
  // The second and third changes touch registers alone, the fourth the b/x/t text, the fifth the
  // title, and the last deletes from b/x/t again. Different sequences thus stay unedited from
  // write to write, and an edit that left its sequence's kept part in place would show as old text
  // in the next comparison.
  const Change steps[] = {
      change_of(kA, 1, 1, {ins_op(kText, std::nullopt, Side::right, "abc"), ins_op(kTitle, std::nullopt, Side::right, "T")}),
      change_of(kB, 1, 2, {set_op({"m", "icon"}, "x")}),
      change_of(kB, 2, 3, {set_op({"m", "icon"}, "y")}),
      change_of(kC, 1, 4, {ins_op(kText, OpId{kA, 2}, Side::right, "\xc3\xa9z")}),
      change_of(kC, 3, 5, {ins_op(kTitle, OpId{kA, 4}, Side::right, "!")}),
      change_of(kA, 5, 6, {del_op(kText, {{kC, 1, 2}})}),
  };
  DocState s("d");
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    s.apply_change(steps[i]);
    // The same changes in a state of their own, so that the encoder fills
    // no cache of `s`.
    DocState fresh("d");
    for (std::size_t k = 0; k <= i; ++k) fresh.apply_change(steps[k]);
    EXPECT_EQ(s.snapshot_text(), snap_text(fresh));
  }
}

DocState rich_state() {
  // Unlike the state in the writer comparison above, this one has valid UTF-8 throughout and no
  // NaN, because its text must also read back: a stray \xff would be a fault, and NaN would return
  // as null.
  DocState s("d\"\n\xc3\xa9");
  s.apply_change(change_of(kB, 1, 1,
                           {set_op({"m", "n"}, -2.5),
                            set_op({"m", "x\x01\xc3\xa9"}, json::Array{-3, 0.1, 1e300, "\t", nullptr, false}),
                            set_op({"b", "q", "pos"}, json::Object{{"p", nullptr}, {"k", "a0"}}),
                            set_op({"m", "\xF0\x9F\x98\x80"}, json::Object{{"k", json::Object{{"z", 1}, {"a", 2}}}})}));
  // Eight code points take counters 1 to 8, the embed 9 and the marks 10 to 12. The title's mark
  // is anchored to counter 9 of kC, which uses only 1 and 2, so it stays waiting.
  s.apply_change(change_of(kA, 1, 2,
                           {ins_op(kText, std::nullopt, Side::right, "ab\"c\\d\x1f\xF0\x9F\x98\x80"),
                            embed_op(kText, OpId{kA, 3}, Side::left, json::Object{{"m", "date"}}),
                            mark_op(kText, {{kA, 2}, true}, {kEndSentinel, false}, "link", "https://x/\u00e9"),
                            mark_op(kText, {{kA, 1}, false}, {{kA, 4}, true}, "b", nullptr),
                            mark_op(kTitle, {{kC, 9}, false}, {{kC, 9}, true}, "b", true)}));
  s.apply_change(change_of(kC, 1, 3, {del_op(kText, {{kA, 2, 4}}), ins_op(kTitle, OpId{kB, 9}, Side::left, "w")}));
  // kB's four registers took counters 1 to 4, so this insert is 5, and the title insert of kC goes
  // on waiting for 9. With no origin of its own, the t is placed at once and gives the title a
  // record beside the waiting ops.
  s.apply_change(change_of(kB, 5, 4, {ins_op(kTitle, std::nullopt, Side::right, "t")}));
  return s;
}

TEST(SnapshotReaders, TheWritersTextIsReadInOnePass) {
  DocState s = rich_state();
  ASSERT_FALSE(s.pend().empty());
  DocState empty("e");
  for (const std::string& text : {s.snapshot_text(), empty.snapshot_text()}) {
    // Equal results alone would not show which reader did the work, so this call checks that the
    // one-pass reader takes the writer's own form by itself.
    EXPECT_TRUE(snapshot::detail::read_plain(text)) << text;
    expect_same_reading(text);
  }
  Snapshot cp = s.snapshot();
  cp.authors = std::vector<std::string>{"u1", ""};
  cp.from_seq = 12;
  EXPECT_TRUE(snapshot::detail::read_plain(cp.to_text()));
  expect_same_reading(cp.to_text());
  // What it read loads the same state.
  DocState loaded = DocState::from_snapshot(*Snapshot::from_text(s.snapshot_text()));
  // Starts from the streamed text and ends with it, so both the one-pass reader and the kept form
  // of the loaded state are covered.
  EXPECT_EQ(loaded.snapshot_text(), s.snapshot_text());
  EXPECT_EQ(loaded.refresh(), s.refresh());
}

// Texts the writer never gives, each read as the value-tree reader reads it
// (most by that reader itself).
TEST(SnapshotReaders, OtherFormsReadAsTheValueTreeReadsThem) {
  const std::string written = rich_state().snapshot_text();
  // Replaces the first match in a really written text. A search text that is not found fails the
  // test; otherwise a change in the writer's layout would turn these cases into unchanged copies
  // that pass without testing anything.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string t = written;
    const std::size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  // Left open after reg, so a case adds its own seq and closing brackets. The vector's 9 covers
  // the counters of the records built on it.
  const std::string head = R"({"f":1,"doc":"d","vv":{"000000000000001f":9,"0000000000000b0b":9},"l":1,"reg":[],)";
  const std::string rec = R"(["000000000000001f",1,2,null,0,"R","ab",""])";
  // Starts at 3, right after the 1 and 2 of rec, so both can stand in one document without
  // overlapping.
  const std::string rec2 = R"(["000000000000001f",3,1,null,0,"R","c",""])";
  const std::string cases[] = {
      // Spacing, escaped keys, members in another order, unknown members.
      R"( { "f" : 1 , "doc" : "d" , "vv" : { } , "l" : 0 , "reg" : [ ] , "seq" : { } } )",
      R"({"\u0066":1,"doc":"d","vv":{},"l":0,"r\u0065g":[],"seq":{}})",
      R"({"seq":{},"reg":[],"l":0,"vv":{},"doc":"d","f":1,"x":[1,{"y":2}]})",
      with(R"({"f":1,)", R"({"f":1,"extra":{"reg":5},)"),
      // Repeated members: the last value counts.
      R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[[["m"],1,1,"000000000000001f",1]],"seq":{},"reg":[]})",
      R"({"f":1,"doc":"a","doc":"b","vv":{},"l":0,"reg":[],"seq":{},"l":3})",
      // Members read leniently: numbers as text, texts as numbers, lists and
      // objects of the wrong kind where they are optional.
      R"({"f":"1","doc":5,"vv":5,"l":"-2","reg":[[["m","a"],null,"1","000000000000001f","2"]],"seq":{"[\"t\"]":[]},"mk":3,"pend":{},)"
      R"("authors":["a",1],"from_seq":"12","extra":1})",
      with(R"("vv":{)", R"("vv":{"zz":1,)"),
      // Paths with number and boolean segments, keys spaced or out of order,
      // one key twice.
      R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[[["m",1,true],1,1,"000000000000001f",1]],"seq":{}})",
      R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[[["m"],1,1,"000000000000001f",1,"more"]],"seq":{}})",
      R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[[["m"]]],"seq":{}})",
      head + R"("seq":{"[\"t\", 1]":[)" + rec + "]}}",
      head + R"("seq":{"[ \"t\" ]":[)" + rec + "]}}",
      head + R"("seq":{"[\"u\"]":[)" + rec + R"(],"[\"t\"]":[)" + rec2 + "]}}",
      head + R"("seq":{"[\"t\"]":[)" + rec + R"(],"[\"t\"]":[)" + rec2 + "]}}",
      head + R"("seq":{"[\"t\"]":[)" + rec + R"(],"[\"t\"]":[)" + rec + "]}}",
      // Span records: extra elements, counters as text, an origin's counter
      // not a number, a side or a text of another kind.
      head + R"("seq":{"[\"t\"]":[["000000000000001f",1,2,null,0,"R","ab","",7]]}})",
      head + R"("seq":{"[\"t\"]":[["000000000000001f","1","2",null,0,"R","ab",""]]}})",
      head + R"("seq":{"[\"t\"]":[["000000000000001f",1,1,null,"x","R","a",""]]}})",
      head + R"("seq":{"[\"t\"]":[)" + rec + R"(,["000000000000001f",3,1,"000000000000001f","2","R","c",""]]}})",
      head + R"("seq":{"[\"t\"]":[)" + rec + R"(,["000000000000001f",3,1,"000000000000001f",2.0,"R","c",""]]}})",
      head + R"("seq":{"[\"t\"]":[["000000000000001f",1,2,null,0,1,"ab",""]]}})",
      head + R"("seq":{"[\"t\"]":[["000000000000001f",1,2,null,0,"R",12,""]]}})",
      head + R"("seq":{"[\"t\"]":[["000000000000001f",1,2,null,0,"R","ab",null]]}})",
      head + R"("seq":{"[\"t\"]":[["000000000000001f",1,2,null,0,"R",{"m":1},""]]}})",
      head + R"("seq":{"[\"t\"]":[["000000000000001f",1,1,null,0,"R",{"m":1},"AQ=="]]}})",
      // Marks and pending ops in another order or form.
      with(R"("mk":{)", R"("mk":{"[\"zz\"]":[],)"),
      with(R"("mk":{)", R"("mk":{"[\"b\",\"x\",\"t\"]":[],)"),
      with(R"("pend":[)", R"("pend":[["000000000000001f",1,1,{"o":"x"}],)"),
      // Faults: trailing text, a trailing comma, a cut text, bad UTF-8, a
      // value nested too deep, a text where the object should be.
      written + " x",
      R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{},})",
      written.substr(0, written.size() / 2),
      // Lists and objects left open where the next member or the end follows.
      written.substr(0, written.size() - 1),
      head + R"("seq":{"[\"t\"]":[)" + rec + "}}",
      R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{},"mk":{"[\"t\"]":[}})",
      with(R"("doc":"d)", "\"doc\":\"d\xff"),
      R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[[["m"],)" + std::string(130, '[') + std::string(130, ']') +
          R"(,1,"000000000000001f",1]],"seq":{}})",
      R"("snapshot")",
      "",
  };
  // This asks for agreement, not success: a case may be a good snapshot or a fault, as long as
  // both readers say the same. read_plain is not checked here, since it may decline these forms.
  for (const std::string& text : cases) expect_same_reading(text);
  // Each text of the earlier fault tables too.
  for (const std::string& text : std::vector<std::string>{
           R"({"f":2,"doc":"d","vv":{},"l":0,"reg":[],"seq":{}})", R"({"f":1,"doc":"d","l":0,"reg":[],"seq":{}})",
        R"({"f":1,"doc":"d","vv":{},"l":0,"reg":[],"seq":{},"mk":{"[\"t\"]":[[1,2]]}})",
        head + R"("seq":{"[\"t\"]":[["000000000000001f",1,2,"0000000000000b0b",4,"R","ab",""]]}})",
        head + R"("seq":{"[\"t\"]":[["000000000000001f",8,3,null,0,"R","abc",""]]}})"})
    expect_same_reading(text);
}

TEST(VersionVectorText, WritesPositiveCountersInActorOrder) {
  VersionVector vv;
  vv.raise(kC, 3);
  vv.raise(kA, 5);
  // Raising to 0 still makes an entry: size() below is 3, although the written text shows only two
  // actors.
  vv.raise(kB, 0);
  vv.raise(kA, 2);  // never lowers
  EXPECT_EQ(json::to_text(vv.to_json()), R"({"000000000000001f":5,"ffffffffffffff00":3})");
  EXPECT_EQ(vv.get(kA), 5);
  EXPECT_EQ(vv.get(kB), 0);
  EXPECT_EQ(vv.get(kC), 3);
  // An actor that was not raised reads as 0, the same as one raised to 0, so get() alone cannot
  // tell them apart.
  EXPECT_EQ(vv.get(ActorId(0x20)), 0);
  EXPECT_EQ(vv.size(), 3u);
  // Values that are not positive integers leave no trace in the text written back: 0, 2.0 and the
  // text "3", and neither does the key in upper-case hex. The actor ffffffffffffff00 appears
  // twice, and its later 3 counts over the -1.
  auto back = VersionVector::from_json(*json::parse(
      R"({"000000000000001f":5,"0000000000000b0b":0,"ffffffffffffff00":-1,"0000000000000001":2.0,)"
      R"("0000000000000002":"3","00000000000000FF":4,"ffffffffffffff00":3})"));
  EXPECT_EQ(json::to_text(back.to_json()), R"({"000000000000001f":5,"ffffffffffffff00":3})");
  EXPECT_EQ(back.get(kC), 3);
  // A value of the wrong kind reads as an empty vector instead of failing, in line with the
  // snapshot that loads with "vv":5.
  EXPECT_TRUE(VersionVector::from_json(json::Value(5)).empty());
}

TEST(SnapshotLoad, PendingMarksAndOpsAreRetried) {
  // A mark whose end element is not in the snapshot loads as a pending op and
  // applies once a change brings the element.
  auto snap = Snapshot::from_text(
      R"({"f":1,"doc":"d","vv":{"000000000000001f":3,"0000000000000b0b":1},"l":2,"reg":[],)"
      R"("seq":{"[\"t\"]":[["000000000000001f",1,2,null,0,"R","ab",""]]},)"
      R"("mk":{"[\"t\"]":[[["000000000000001f:1","b"],["ffffffffffffff00:1","a"],"bold",true,2,"0000000000000b0b",1]]},)"
      R"("pend":[["000000000000001f",3,2,{"o":"ins","s":["t"],"pa":"000000000000001f:2","sd":"R","x":"c"}]]})");
  ASSERT_TRUE(snap) << snap.error().message;
  DocState s = DocState::from_snapshot(*snap);
  // The pending insert's origin arrived with the snapshot: applied on load.
  EXPECT_EQ(text_of(s, {"t"}), "abc");
  // Only the mark is left. It came in through mk, not pend, and keeps its author, counter and
  // Lamport time, so it can be applied later under its own stamp.
  ASSERT_EQ(s.pend().size(), 1u);
  EXPECT_TRUE(s.pend()[0].op.as<MarkOp>());
  EXPECT_EQ(s.pend()[0].actor, kB);
  EXPECT_EQ(s.pend()[0].ctr, 1);
  EXPECT_EQ(s.pend()[0].lamport, 2);
  // This d is counter 1 of kC, the very element the mark's end names, so one insert both extends
  // the text and frees the mark. Its origin, counter 3, is the c that was applied on load.
  s.apply_change(change_of(kC, 1, 3, {ins_op({"t"}, OpId{kA, 3}, Side::right, "d")}));
  EXPECT_TRUE(s.pend().empty());
  const RichText& runs = fugue::runs(*s.sequence({"t"}));
  // The mark runs from before a to after d, so the four letters share one run, although they come
  // from two actors and three inserts.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "abcd");
  EXPECT_EQ(runs[0].marks.count("bold"), 1u);
}

}  // namespace snapshot_test
}  // namespace plumwick
