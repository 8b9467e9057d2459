/*
 * Checks how link payloads are read and which rules then refuse them, mostly through tables of
 * action, payload text and expected message. The first two tests send each row through `verdict`,
 * which parses the text and hands the object to `parse_payload`. The last test calls `from_value`
 * on the records directly, so it sees the values read and not only a message. Messages are
 * compared whole, so changing one word of an error text breaks its rows.
 */
#include <gtest/gtest.h>

#include <string>

#include "crdt/json/json.h"
#include "link/payload.h"

namespace plumwick::link {
namespace payload_test {

// Text that does not parse and text that parses to something else, such as an array, both give an
// empty object. Only the first is reported as a failure, so a payload in the tables has to be
// written as an object.
json::Object object(std::string_view text) {
  auto v = json::parse(text);
  // EXPECT does not leave the function, so the return tests `v` again before dereferencing it.
  EXPECT_TRUE(v.has_value()) << text;
  return v && v->is_object() ? *v->as_object() : json::Object();
}

// "" when the payload passes, else the bad_payload message.
std::string verdict(std::string_view action, std::string_view payload) {
  auto r = parse_payload(action, object(payload));
  if (r) return "";
  // A refusal of another kind fails here, yet its text still goes back, so the caller's comparison
  // shows the message too.
  EXPECT_EQ(r.error().kind(), LinkError::Kind::bad_payload);
  return r.error().text();
}

// `n` counts copies of `s`, not bytes. With "é", two bytes in UTF-8, 300 copies make 600 bytes;
// that title passes and 301 copies fail, which pins the title limit to characters.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The fields own their text because many rows are joined from temporaries such as `repeat(...)`; a
// string_view would dangle once its row was built. An empty `want` means the payload is accepted.
struct Case {
  std::string action;
  std::string payload;
  std::string want;
};

// Pins the exact wording and the precedence of read faults. A bad value or an unknown field is
// reported before a missing one: `{"start": 5}` complains of the integer, not of the absent title.
// Among missing fields the first one is named, so `{}` for calendar.create gives `title`, and
// `start` only once a title is there.
TEST(LinkPayload, ReadFaultsAreWordedAsThePeersWordThem) {
  // Records also read from arrays, and the two length faults differ: too few elements names the
  // struct and its size, too many says "expected fewer elements in array". The list of known
  // fields changes form with its length: one name alone, two joined by "or", more after "one of".
  // Floats are shown by value, so 1e1 is reported as `10.0`. The integers 4294967296 and
  // 9223372036854775808 are 2^32 and 2^63, each one past the largest u32 and i64.
  const Case cases[] = {
      {"note.create", "{}", "missing field `title`"},
      {"note.create", R"({"attachments": null})", "invalid type: null, expected a sequence"},
      {"note.create", R"({"title": "t", "body_md": null})", "invalid type: null, expected a string"},
      {"note.create", R"({"title": "t", "source": []})", "invalid length 0, expected struct Source with 4 elements"},
      {"note.create", R"({"title": "t", "source": ["web","a","b","c","d"]})",
       "invalid length 5, expected fewer elements in array"},
      {"note.create", R"({"title": "t", "source": "web"})", "invalid type: string \"web\", expected struct Source"},
      {"note.create", R"({"title": "t", "attachments": [["a.txt"]]})",
       "invalid length 1, expected struct Attachment with 5 elements"},
      {"note.create", R"({"title": "t", "attachments": [{}]})", "missing field `name`"},
      {"note.create", R"({"title": "t", "attachments": ["a"]})", "invalid type: string \"a\", expected struct Attachment"},
      {"note.create", R"({"title": "t", "attachments": {}})", "invalid type: map, expected a sequence"},
      {"note.create", R"({"title": "t", "attachments": [{"name":"a","mime":"a/b","path":"/p","size":-1}]})",
       "invalid value: integer `-1`, expected u64"},
      {"note.create", R"({"title": "t", "attachments": [{"name":"a","mime":"a/b","path":"/p","size":10.0}]})",
       "invalid type: floating point `10.0`, expected u64"},
      {"note.create", R"({"title": "t", "attachments": [{"name":"a","mime":"a/b","path":"/p","size":1e1}]})",
       "invalid type: floating point `10.0`, expected u64"},
      {"note.create", R"({"Title": "t"})",
       "unknown field `Title`, expected one of `title`, `body_md`, `source`, `attachments`, `kind`"},
      {"note.search", R"({"q": "a", "limit": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"note.search", R"({"query": "a"})", "unknown field `query`, expected `q` or `limit`"},
      {"app.open", R"({"url": "https://x"})", "unknown field `url`, expected `link`"},
      {"note.sticky.put", R"({"id": "abcdefgh"})", "missing field `text`"},
      {"note.sticky.delete", R"({"id": "abcdefgh"})", "missing field `base_rev`"},
      {"note.sticky.delete", R"({"id": "abcdefgh", "base_rev": null})", "invalid type: null, expected i64"},
      {"note.sticky.delete", R"({"id": "abcdefgh", "base_rev": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"note.export", R"({"link": "plumwick:page/a", "format": 5})", "invalid type: integer `5`, expected a string"},
      {"calendar.create", "{}", "missing field `title`"},
      {"calendar.create", R"({"title": "t"})", "missing field `start`"},
      {"calendar.create", R"({"start": 5})", "invalid type: integer `5`, expected a string"},
      {"calendar.create", R"({"title":"t","start":"2026-01-01","all_day":null})",
       "invalid type: null, expected a boolean"},
      {"calendar.create", R"({"title":"t","start":"2026-01-01","attendees":["a@b"]})",
       "invalid type: string \"a@b\", expected struct Person"},
      {"calendar.create", R"({"title":"t","start":"2026-01-01","attendees":[[]]})",
       "invalid length 0, expected struct Person with 2 elements"},
      {"calendar.create", R"({"title":"t","start":"2026-01-01","attendees":[["a","b","c"]]})",
       "invalid length 3, expected fewer elements in array"},
      {"mail.compose", R"({"to": [{"Email": "a@b"}]})", "unknown field `Email`, expected `email` or `name`"},
      {"mail.compose", R"({"cc": null})", "invalid type: null, expected a sequence"},
      {"talk.share", R"({"body_md": "x"})",
       "unknown field `body_md`, expected one of `text`, `title`, `format`, `link`, `attachments`, `source`"},
      // A read fault comes before every rule.
      {"note.create", R"({"title": "", "attachments": 3})", "invalid type: integer `3`, expected a sequence"},
      {"note.create", R"({"title": true})", "invalid type: boolean `true`, expected a string"},
      {"note.create", R"({"title": "a\"b"})", ""},
      {"note.create", R"({"title": "x", "kind": ["a\"b"]})", "invalid type: sequence, expected a string"},
  };
  // One EXPECT serves the whole table, so the action and payload are printed to tell which row
  // failed; the rows after it still run.
  for (const Case& c : cases) EXPECT_EQ(verdict(c.action, c.payload), c.want) << c.action << " " << c.payload;
}

// These payloads read without fault, so what refuses them is a rule on their values. Where two
// rules are broken, the row pins which one speaks first: the calendar.import_ics file named ".."
// with mime text/plain gets the name message, not the text/calendar one.
TEST(LinkPayload, RulesRefuseWithTheirMessagesInOrder) {
  // A small attachment that passes: it has a path, no uri, and leaves out the optional size.
  const std::string att = R"({"name":"a.txt","mime":"text/plain","path":"/s/a.txt"})";
  // Builds a JSON array of `n` copies of `att`, with a comma before each but the first. The rows
  // use 20, which passes, and 21, which is refused.
  auto atts = [&](std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + att;
    return out + "]";
  };
  auto people = [](std::size_t n) {
    std::string out = "[";
    // The separator is wrapped in std::string because adding two character pointers would not
    // compile; in `atts` the string `att` already makes the sum a string.
    for (std::size_t i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"email":"a@b"})";
    return out + "]";
  };
  const std::string mixed_att = R"({"name":"a","mime":"a/b","path":"/p","uri":"content://x"})";
  const Case cases[] = {
      {"note.pinned", "{}", ""},
      {"note.pinned", R"({"a": 1})", "las lecturas van sin payload"},
      {"note.sticky.list", R"({"a": 1})", "las lecturas van sin payload"},
      {"calendar.respond", R"({"anything": [1]})", ""},
      {"app.open", "{}", ""},
      {"app.open", R"({"link": null})", ""},
      {"app.open", R"({"link": "https://x"})", ""},
      {"app.open", R"({"link": "https://"})", "link no válido"},
      {"app.open", R"({"link": "http://x"})", "link no válido"},
      {"app.open", R"({"link": "HTTPS://x"})", "link no válido"},
      {"app.open", R"({"link": "https://a b"})", "link no válido"},
      {"app.open", R"({"link": "https://a)" + repeat("b", 2040) + "\"}", "link no válido"},
      {"app.open", R"({"link": "https://a)" + repeat("b", 2039) + "\"}", ""},
      {"app.open", R"({"link": "plumwick:x"})", ""},
      {"app.open", R"({"link": "plumwick:"})", "link no válido"},
      {"note.create", R"({"title": "   "})", "title vacío o demasiado largo"},
      {"note.create", R"({"title": "\u00a0x\u3000"})", ""},
      {"note.create", R"({"title": ")" + repeat("é", 300) + "\"}", ""},
      {"note.create", R"({"title": ")" + repeat("é", 301) + "\"}", "title vacío o demasiado largo"},
      {"note.create", R"({"title": "t", "body_md": ")" + repeat("a", 204'800) + "\"}", ""},
      {"note.create", R"({"title": "t", "body_md": ")" + repeat("a", 204'801) + "\"}", "body_md demasiado largo"},
      {"note.create", R"({"title": "t", "attachments": )" + atts(20) + "}", ""},
      {"note.create", R"({"title": "t", "attachments": )" + atts(21) + "}", "demasiados adjuntos"},
      {"note.create", R"({"title": "t", "attachments": [)" + mixed_att + "]}",
       "el adjunto lleva path (escritorio) o uri content:// (Android), uno de los dos"},
      {"note.create", R"({"title": "t", "attachments": [{"name":"a","mime":"a/b"}]})",
       "el adjunto lleva path (escritorio) o uri content:// (Android), uno de los dos"},
      {"note.create", R"({"title": "t", "attachments": [{"name":"a","mime":"a/b","uri":"content://"}]})", ""},
      {"note.create", R"({"title": "t", "attachments": [{"name":"a","mime":"a/b","uri":"file:///x/y/z"}]})",
       "el adjunto lleva path (escritorio) o uri content:// (Android), uno de los dos"},
      {"note.create", R"({"title": "t", "attachments": [{"name":"a","mime":"a/b","path":"/p","size":52428800}]})",
       ""},
      {"note.create", R"({"title": "t", "attachments": [{"name":"a","mime":"a/b","path":"/p","size":52428801}]})",
       "adjunto demasiado grande"},
      {"note.create", R"({"title": "t", "attachments": [{"name":"..","mime":"a/b","path":"/p"}]})",
       "nombre de adjunto no válido"},
      {"note.create", R"({"title": "t", "attachments": [{"name":"a\\b","mime":"a/b","path":"/p"}]})",
       "nombre de adjunto no válido"},
      {"note.create", R"({"title": "t", "attachments": [{"name":")" + repeat("n", 255) + R"(","mime":"a/b","path":"/p"}]})", ""},
      {"note.create", R"({"title": "t", "attachments": [{"name":")" + repeat("n", 256) + R"(","mime":"a/b","path":"/p"}]})",
       "nombre de adjunto no válido"},
      {"note.create", R"({"title": "t", "attachments": [{"name":"a","mime":"ab","path":"/p"}]})", "mime no válido"},
      {"note.create", R"({"title": "t", "source": {"kind": "fax"}})", "source.kind desconocido"},
      {"note.create", R"({"title": "t", "source": ["web", "http://x"]})", "source.link no válido"},
      {"note.create", R"({"title": "t", "source": {"kind": "web", "label": ")" + repeat("l", 301) + "\"}}",
       "source.label demasiado largo"},
      {"note.create", R"({"title": "t", "kind": "checklist"})", ""},
      {"note.create", R"({"title": "t", "kind": "list"})", "kind desconocido"},
      {"note.search", R"({"q": " a "})", ""},
      {"note.search", R"({"q": "  "})", "q vacía o demasiado larga"},
      {"note.search", R"({"q": "a", "limit": 0})", "limit fuera de 1\u201350"},
      {"note.search", R"({"q": "a", "limit": 51})", "limit fuera de 1\u201350"},
      {"note.search", R"({"q": "a", "limit": 50})", ""},
      {"note.export", R"({"link": "plumwick:page/"})", "id de página no válido"},
      {"note.export", R"({"link": "plumwick:page/a_b-1"})", ""},
      {"note.export", R"({"link": "page/a"})", "link debe ser plumwick:page/<id>"},
      {"note.export", R"({"link": "plumwick:page/a", "format": "MD"})", "format desconocido"},
      {"note.sticky.put", R"({"id": "abcdefg", "text": ""})", "id no válido"},
      {"note.sticky.put", R"({"id": ")" + repeat("a", 65) + R"(", "text": ""})", "id no válido"},
      {"note.sticky.put", R"({"id": "abcd_efgh", "text": ""})", "id no válido"},
      {"note.sticky.put", R"({"id": "abcd-efgh", "text": "", "color": "yellow", "base_rev": 0})", ""},
      {"note.sticky.put", R"({"id": "abcd-efgh", "text": "", "color": "Yellow"})", "color desconocido"},
      {"note.sticky.put", R"({"id": "abcd-efgh", "text": ")" + repeat("x", 65'537) + "\"}", "text demasiado largo"},
      {"note.sticky.put", R"({"id": "abcd-efgh", "text": "", "base_rev": -1})", "base_rev no válido"},
      {"note.sticky.delete", R"({"id": "abcd-efgh", "base_rev": -3})", "base_rev no válido"},
      {"calendar.create", R"({"title":"t","attendees":)" + people(100) + R"(,"start":"2026-01-01T10:00:00Z"})", ""},
      {"mail.compose", R"({"cc": )" + people(101) + "}", "demasiados en cc"},
      {"mail.compose", R"({"to": [{"email": "ab"}]})", "to: dirección no válida"},
      {"mail.compose", R"({"to": [{"email": "@ab"}]})", "to: dirección no válida"},
      {"mail.compose", R"({"to": [{"email": "a@b@c"}]})", "to: dirección no válida"},
      {"mail.compose", R"({"to": [{"email": "a <b@c"}]})", "to: dirección no válida"},
      {"mail.compose", R"({"to": [{"email": "  a@b  "}]})", ""},
      {"mail.compose", R"({"subject": "a\nb"})", "subject no válido"},
      {"mail.compose", R"({"subject": ")" + repeat("s", 998) + "\"}", ""},
      {"mail.compose", R"({"in_reply_to": "<>"})", ""},
      {"mail.compose", R"({"in_reply_to": "<"})", "in_reply_to debe ser un Message-ID con <>"},
      {"mail.compose", R"({"in_reply_to": "<a b>"})", "in_reply_to debe ser un Message-ID con <>"},
      {"calendar.create", R"({"title":"t","start":"2026-01-01"})",
       "start no válido (RFC 3339 con zona, o AAAA-MM-DD si all_day)"},
      {"calendar.create", R"({"title":"t","start":"2026-01-01","all_day":true})", ""},
      {"calendar.create", R"({"title":"t","start":"2026-01-01T10:00:00Z","all_day":true})", ""},
      {"calendar.create", R"({"title":"t","start":"2026-01-01T10:00:00.250+02:00"})", ""},
      {"calendar.create", R"({"title":"t","start":"2026-01-01T10:00:00"})",
       "start no válido (RFC 3339 con zona, o AAAA-MM-DD si all_day)"},
      {"calendar.create", R"({"title":"t","start":"2026-01-01 10:00:00Z"})",
       "start no válido (RFC 3339 con zona, o AAAA-MM-DD si all_day)"},
      {"calendar.create", R"({"title":"t","start":"2026-01-01T10:00:00.Z"})",
       "start no válido (RFC 3339 con zona, o AAAA-MM-DD si all_day)"},
      {"calendar.create", R"({"title":"t","start":"2026-01-01","all_day":true,"end":"2026-01-02T00:00:00"})",
       "end no válido"},
      {"calendar.create", R"({"title":"t","start":"2026-01-01","all_day":true,"tzid":""})", "tzid no válido"},
      {"calendar.create", R"({"title":"t","start":"2026-01-01","all_day":true,"tzid":"Europe/ Madrid"})",
       "tzid no válido"},
      {"calendar.import_ics", "{}", "lleva ics (texto) o file (adjunto), uno de los dos"},
      {"calendar.import_ics", R"({"ics": ""})", "ics vacío, demasiado largo o sin VCALENDAR"},
      {"calendar.import_ics", R"({"ics": "BEGIN:VCALENDAR"})", ""},
      {"calendar.import_ics", R"({"file": {"name":"a.ics","mime":"TEXT/CALENDAR; charset=utf-8","path":"/p"}})", ""},
      {"calendar.import_ics", R"({"file": {"name":"..","mime":"text/plain","path":"/p"}})",
       "nombre de adjunto no válido"},
      {"calendar.import_ics", R"({"file": {"name":"a","mime":"text/plain","path":"/p"}})",
       "file debe ser text/calendar"},
      {"talk.share", "{}", "text vacío y sin adjuntos"},
      {"talk.share", R"({"attachments": [)" + att + "]}", ""},
      {"talk.share", R"({"text": "x", "format": "html"})", "format desconocido"},
  };
  for (const Case& c : cases) {
    // Some payloads run past 200,000 bytes, so a failure prints only the first 120; substr takes
    // what there is when the text is shorter.
    EXPECT_EQ(verdict(c.action, c.payload), c.want) << c.action << " " << c.payload.substr(0, 120);
  }
}

// `from_value` only reads and does not apply the rules: a start of "s" and an id of "a" succeed
// here, though `parse_payload` refuses such values.
TEST(LinkPayload, ReadsDefaultsAndBothForms) {
  // Null stands for absence in optional fields such as source and kind. It does not for body_md,
  // which falls back to "" only when its key is left out.
  auto nc = NoteCreate::from_value(json::Value(object(R"({"title": "t", "source": null, "kind": null})")));
  // ASSERT ends the test on failure, since the lines below dereference the result. The error is
  // evaluated only in that case.
  ASSERT_TRUE(nc) << nc.error();
  EXPECT_EQ(nc->body_md, "");
  EXPECT_FALSE(nc->source);
  EXPECT_FALSE(nc->kind);
  EXPECT_TRUE(nc->attachments.empty());

  // In the array form, elements left off the end become nullopt as long as their fields are
  // optional, so one element of four is enough.
  auto src = Source::from_value(*json::parse(R"(["web"])"));
  ASSERT_TRUE(src);
  EXPECT_EQ(*src, (Source{"web", std::nullopt, std::nullopt, std::nullopt}));

  // Two elements are the least an attachment takes, as the first test refuses `["a.txt"]` with
  // length 1. Neither path nor uri is set here, which reading allows and the rules of
  // `parse_payload` do not.
  auto a = Attachment::from_value(*json::parse(R"(["a.txt", "text/plain"])"));
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (Attachment{"a.txt", "text/plain", std::nullopt, std::nullopt, std::nullopt}));

  // Array elements follow the field order, email first and then name.
  auto p = Person::from_value(*json::parse(R"(["a@b", "Ann"])"));
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (Person{"a@b", "Ann"}));

  // A null end or url reads as absent, unlike a null all_day, which the first test expects to be
  // refused. Keys left out give false for all_day and "" for location.
  auto cc = CalendarCreate::from_value(*json::parse(R"({"title": "t", "start": "s", "end": null, "url": null})"));
  ASSERT_TRUE(cc);
  EXPECT_FALSE(cc->all_day);
  EXPECT_FALSE(cc->end);
  EXPECT_EQ(cc->location, "");

  // A repeated key reads with its last value.
  auto put = StickyPut::from_value(*json::parse(R"({"id": "a", "text": "one", "text": "two", "base_rev": 7})"));
  ASSERT_TRUE(put);
  EXPECT_EQ(put->text, "two");
  EXPECT_EQ(put->base_rev, 7);

  // Null, a boolean and a number in the place of a record.
  for (const char* text : {"null", "true", "3"}) {
    // A value that is not a record must come back as an error from `from_value` itself;
    // `parse_payload` cannot show this, as it is handed an object.
    EXPECT_FALSE(NoteCreate::from_value(*json::parse(text))) << text;
  }
}

}  // namespace payload_test
}  // namespace plumwick::link
