/*
 * Reads small JSON records field by field and pins the exact wording of every fault. Two readers,
 * one nested in the other through a Read specialization, run both on a parsed value and directly
 * on text. The two routes can word the same mistake differently, and the text route also adds a
 * line and column. A reader asks for its fields in turn and learns only from finish() whether any
 * of them failed.
 */
#include "crdt/json/json_record.h"

#include <gtest/gtest.h>

namespace plumwick::json {
namespace json_record_test {

struct Attachment {
  std::string name;
  std::string mime;
  std::optional<std::uint64_t> size;
};

Result<Attachment> read_attachment(const Node& n) {
  // The 3 is the number of fields read below, and it shows up in the fault for a short array,
  // "with 3 elements". Adding a field means raising it.
  Record r(n, "Attachment", 3);
  Attachment a;
  // A failed read does not leave the function, so no field may be relied on before finish() has
  // succeeded. The order of the reads matters too, because a record may also be given as an array:
  // ["a","b",7] fills name, mime and size in this order.
  a.name = r.req<std::string>("name");
  a.mime = r.req<std::string>("mime");
  a.size = r.opt<std::uint64_t>("size");
  // The reads above declare the known names, which is why deny_unknown() follows them; its fault
  // lists those names in the order they were read.
  PW_TRY(r.deny_unknown().finish());
  return a;
}

struct Note {
  std::string title;
  std::string body;
  std::vector<Attachment> attachments;
  std::optional<std::uint32_t> limit;
};

Result<Note> read_note(const Node& n) {
  Record r(n, "Note", 4);
  Note note;
  note.title = r.req<std::string>("title");
  // The default stands in for an absent member only. An explicit null is still a type fault here,
  // whereas opt() below takes null as no value.
  note.body = r.get_or<std::string>("body", "");
  note.attachments = r.get_or<std::vector<Attachment>>("attachments", {});
  note.limit = r.opt<std::uint32_t>("limit");
  PW_TRY(r.deny_unknown().finish());
  return note;
}

}  // namespace json_record_test

// A specialization must be declared in a namespace enclosing its template, so the test's own
// namespace is closed before it and reopened after.
template <>
struct Read<json_record_test::Attachment> {
  // This text ends the fault after the word "expected" when an element has the wrong type.
  static constexpr std::string_view expecting = "struct Attachment";
  static Result<json_record_test::Attachment> from(const Node& n) { return json_record_test::read_attachment(n); }
};

namespace json_record_test {

std::string fault_of(std::string_view text) {
  auto v = parse(text);
  // The prefix keeps a malformed table entry from passing for a fault of the reader.
  if (!v) return "parse: " + v.error().message;
  auto r = read_note(*v);
  return r ? "ok" : r.error().message;
}

TEST(JsonRecord, FaultsOfPlainValues) {
  struct Case {
    const char* text;
    const char* fault;
  };
  // A type fault wins over a missing field: {"attachments":null} reports the null although title
  // is absent as well. An unknown member wins too, as the Title row shows. For numbers, 4294967296
  // is one past the u32 maximum and so an invalid value, while 1.0 is an invalid type even though
  // it is whole. As an array, ["t"] is enough for a note, since only title is required.
  const Case cases[] = {
      {R"({"title":"t"})", "ok"},
      {R"({"title":"t","body":"b","attachments":[{"name":"n","mime":"m","size":3}],"limit":null})", "ok"},
      {R"({})", "missing field `title`"},
      {R"({"attachments":null})", "invalid type: null, expected a sequence"},
      {R"({"title":"t","body":null})", "invalid type: null, expected a string"},
      {R"({"title":5})", "invalid type: integer `5`, expected a string"},
      {R"({"title":"t","limit":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"title":"t","limit":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"title":"t","limit":1e20})", "invalid type: floating point `1e20`, expected u32"},
      {R"({"title":"t","attachments":{}})", "invalid type: map, expected a sequence"},
      {R"({"title":"t","attachments":["x"]})", "invalid type: string \"x\", expected struct Attachment"},
      {R"({"title":"t","attachments":[{"name":"n","mime":"m","size":-1}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"title":"t","attachments":[{}]})", "missing field `name`"},
      {R"({"title":"t","attachments":[["n"]]})", "invalid length 1, expected struct Attachment with 3 elements"},
      {R"({"title":"t","attachments":[["n","m"]]})", "ok"},
      {R"({"title":"t","attachments":[["n","m",1,2]]})", "invalid length 4, expected fewer elements in array"},
      {R"(["t"])", "ok"},
      {R"([])", "invalid length 0, expected struct Note with 4 elements"},
      {R"("t")", "invalid type: string \"t\", expected struct Note"},
      {R"({"Title":"t"})", "unknown field `Title`, expected one of `title`, `body`, `attachments`, `limit`"},
      {R"({"title":"t","attachments":[{"name":"n","mime":"m","x":1}]})",
       "unknown field `x`, expected one of `name`, `mime`, `size`"},
      {R"({"title":true})", "invalid type: boolean `true`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(fault_of(c.text), c.fault) << c.text;
}

TEST(JsonRecord, ReadsValues) {
  // Both forms of a record are mixed in one list. The object leaves size empty, and the array
  // supplies 7 as its third element.
  auto v = parse(R"({"title":"t","attachments":[{"name":"n","mime":"m"},["a","b",7]],"limit":9})");
  auto note = read_note(*v);
  ASSERT_TRUE(note) << note.error().message;
  EXPECT_EQ(note->title, "t");
  ASSERT_EQ(note->attachments.size(), 2u);
  EXPECT_EQ(note->attachments[0].size, std::nullopt);
  EXPECT_EQ(note->attachments[1].name, "a");
  EXPECT_EQ(note->attachments[1].size, 7u);
  EXPECT_EQ(note->limit, 9u);
}

TEST(JsonRecord, FieldListForms) {
  const auto unknown = [](std::vector<const char*> fields) {
    Value v(Object{{"zz", 1}});
    Record r(v, "R");
    // Optional reads declare the names without a missing-field fault getting in the way, so the
    // unknown member is the only thing to report.
    for (const char* f : fields) r.opt<Value>(f);
    return r.deny_unknown().finish().error().message;
  };
  // The wording depends on how many names were declared: none, one, two joined by "or", and "one
  // of" with a list for the longer records above.
  EXPECT_EQ(unknown({}), "unknown field `zz`, expected there are no fields");
  EXPECT_EQ(unknown({"link"}), "unknown field `zz`, expected `link`");
  EXPECT_EQ(unknown({"q", "limit"}), "unknown field `zz`, expected `q` or `limit`");
  // Without deny_unknown the extra member is passed over.
  Value v(Object{{"zz", 1}});
  Record r(v, "R");
  EXPECT_TRUE(r.finish());
}

TEST(JsonRecord, DocumentFaultsCarryPositionsInTextOrder) {
  struct Case {
    const char* text;
    const char* fault;
  };
  // Columns count from 1 and name the last character taken in when the fault is found. In the
  // first row the brace is 1, the key 2 to 8, the colon 9 and the value 10 to 12, hence column 12.
  // A missing field can only be known at the closing brace, and a duplicate at the end of the
  // second key. An array with too many elements is "trailing characters" here, not the "invalid
  // length 4" of a parsed value.
  const Case cases[] = {
      // A wrong type met before the end of the object wins over the missing title.
      {"{\"limit\":\"x\"}", "invalid type: string \"x\", expected u32 at line 1 column 12"},
      {"{\n  \"body\": \"b\"\n}", "missing field `title` at line 3 column 1"},
      // A declared key given twice fails, also when the first value was null.
      {R"({"title":null,"title":"t"})", "duplicate field `title` at line 1 column 21"},
      // Undeclared keys may repeat.
      {R"({"title":"t","x":1,"x":2})", "unknown field `x`, expected one of `title`, `body`, `attachments`, `limit` at line 1 column 16"},
      {R"({"title":"t","attachments":[{"name":"n"}]})", "missing field `mime` at line 1 column 40"},
      {R"({"title":"t","attachments":[{"name":"n","mime":"m"},3]})",
       "invalid type: integer `3`, expected struct Attachment at line 1 column 53"},
      {"{\"title\":", "EOF while parsing a value at line 1 column 9"},
      {R"({"title":"t","attachments":[["n","m",1,2]]})", "trailing characters at line 1 column 40"},
      {R"({"title":"t","attachments":[[]]})", "invalid length 0, expected struct Attachment with 3 elements at line 1 column 30"},
      {R"({"title":"t","attachments":{"a":1}})", "invalid type: map, expected a sequence at line 1 column 28"},
  };
  for (const Case& c : cases) {
    auto r = read_text(c.text, read_note);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.fault) << c.text;
  }
  // Repeated undeclared keys pass when unknown members are allowed.
  auto ok = read_text(R"({"name":"n","mime":"m","x":1,"x":2})", [](const Node& n) -> Result<void> {
    Record r(n, "Attachment");
    r.req<std::string>("name");
    r.req<std::string>("mime");
    return r.finish();
  });
  EXPECT_TRUE(ok);
  // Blanks before and after the document are accepted.
  auto good = read_text(" {\"title\":\"t\",\"attachments\":[[\"a\",\"b\"]]} ", read_note);
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->attachments[0].mime, "b");
}

TEST(JsonRecord, ListOfCustomReader) {
  Value v(Array{Object{{"name", "a"}, {"mime", "b"}}, 5});
  // One bad element fails the whole list, even though the first one was read well.
  auto all = read_as<std::vector<Attachment>>(v);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, "invalid type: integer `5`, expected struct Attachment");
  // list_of() turns a reader for one element into a reader for a sequence, taking the function
  // directly instead of looking it up by type.
  auto read_list = list_of(read_attachment);
  Value w(Array{Object{{"name", "a"}, {"mime", "b"}}});
  auto list = read_list(w);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->at(0).name, "a");
  EXPECT_EQ(read_list(Value(1)).error().message, "invalid type: integer `1`, expected a sequence");
}

}  // namespace json_record_test
}  // namespace plumwick::json
