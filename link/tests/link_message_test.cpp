/*
 * Checks the text form of requests and replies: what the readers accept, which refusal a bad line
 * gets, and what the writers emit. Most tests build a JSON line from string pieces, pass it to
 * Message::from_json or Reply::from_json, and compare the error's display text or kind. Round
 * trips through to_json tie the writers to the readers. The last test looks into the tables of
 * applications and actions.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/message.h"
#include "link/suite_apps.h"

namespace plumwick::link {
namespace link_message_test {

std::string line(std::string_view members) { return "{" + std::string(members) + "}"; }

// Members of a valid request without the braces, so that tests can append a payload or a further
// key before line() closes the object.
constexpr std::string_view kHead = R"("v":1,"id":"abcd-1234","from":"mail","action":"note.search")";

// A valid message line of exactly `size` bytes.
std::string message_of_size(std::size_t size) {
  // line() closes the outer object too early here, so the return statement cuts its last brace and
  // end closes the string, the payload and the object. The filler takes what is left:
  // (start.size() - 1) + (size - start.size() + 1 - 3) + 3 gives size. A size below start.size() +
  // 2 would wrap the unsigned count.
  const std::string start = line(std::string(kHead) + R"(,"payload":{"q":")");
  const std::string end = "\"}}";
  return start.substr(0, start.size() - 1) + std::string(size - start.size() + 1 - end.size(), 'x') + end;
}

TEST(LinkMessage, SizeLimitIncludesItsBound) {
  const std::string fits = message_of_size(kMaxLine);
  ASSERT_EQ(fits.size(), kMaxLine);
  EXPECT_TRUE(Message::from_json(fits)) << Message::from_json(fits).error().fmt();
  // The reported 262145 puts kMaxLine at 262144, so changing the limit means changing this text
  // too.
  const std::string over = message_of_size(kMaxLine + 1);
  auto m = Message::from_json(over);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().fmt(), "mensaje demasiado grande (262145 bytes)");
  EXPECT_EQ(Reply::from_json(over).error().kind(), LinkError::Kind::too_big);
  // 127 levels nest, the outermost object counting as one; 128 do not.
  auto nested = [](int arrays) {
    // The root object and the payload are two levels, so 125 arrays reach 127 and 126 arrays reach
    // 128. The brace added here closes the payload.
    return line(std::string(kHead) + R"(,"payload":{"a":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}");
  };
  EXPECT_TRUE(Message::from_json(nested(125)));
  EXPECT_EQ(Message::from_json(nested(126)).error().kind(), LinkError::Kind::bad_json);
}

TEST(LinkMessage, RefusalsComeInTheirOrder) {
  struct Case {
    std::string text;
    std::string expected;  // display text of the refusal, "" when read
  };
  const std::string id7 = "abcdefg", id8 = "abcdefgh", id64(64, 'a'), id65(65, 'a');
  auto with_id = [](const std::string& id) {
    return line(R"("v":1,"id":")" + id + R"(","from":"mail","action":"note.search")");
  };
  // Rows with several faults fix the order of checks: version, id, sender, action. The first row
  // also has a numeric id and an unknown key, yet only its version is reported. Ids run from 8 to
  // 64 characters, hence the rows at 7, 8, 64 and 65. v must be a non-negative integer under that
  // lower-case key; 1.0 and a quoted 1 count as absent.
  const Case cases[] = {
      {line(R"("v":2,"id":1,"bogus":true)"), "versión del contrato no soportada: 2"},
      {line(R"("v":"1","id":"abcdefgh")"), "JSON no válido: falta v"},
      {line(R"("v":1.0)"), "JSON no válido: falta v"},
      {line(R"("v":-1)"), "JSON no válido: falta v"},
      {line(R"("V":1)"), "JSON no válido: falta v"},
      {"[1]", "JSON no válido: falta v"},
      {with_id(id7), "id no válido"},
      {with_id(id65), "id no válido"},
      {with_id("abcd_efgh"), "id no válido"},
      {with_id("abcd efgh"), "id no válido"},
      {with_id("abcdéfgh"), "id no válido"},
      {with_id(id8), ""},
      {with_id(id64), ""},
      {line(R"("v":1,"id":"short","from":"nobody","action":"x")"), "id no válido"},
      {line(R"("v":1,"id":"abcdefgh","from":"nobody","action":"x")"), "app desconocida: nobody"},
      {line(R"("v":1,"id":"abcdefgh","from":"Mail","action":"note.search")"), "app desconocida: Mail"},
      {line(R"("v":1,"id":"abcdefgh","from":"mail","action":"note.sticky")"), "acción desconocida: note.sticky"},
      {line(std::string(kHead) + R"(,"payload":null)"), "payload no válido: payload debe ser un objeto"},
      {line(std::string(kHead) + R"(,"payload":[])"), "payload no válido: payload debe ser un objeto"},
      {line(std::string(kHead) + R"(,"extra":1)"), "JSON no válido: unknown field `extra`, expected one of `v`, `id`, "
                                                   "`from`, `action`, `payload`"},
      {line(R"("v":1,"id":"abcdefgh","from":"mail")"), "JSON no válido: missing field `action`"},
      {line(std::string(kHead) + R"(,"action":"note.pinned")"), ""},
      // A key given twice inside the payload is refused, nested ones too.
      {line(R"("v":1,"id":"abcdefgh","from":"mail","action":"note.sticky.put",)"
            R"("payload":{"id":"abcdefgh","text":"a","id":"zyxwvuts"})"),
       "payload no válido: duplicate field `id`"},
      {line(std::string(kHead) + R"(,"payload":{"q":"a","source":{"kind":"mail","kind":"web"}})"),
       "payload no válido: duplicate field `kind`"},
      {line(R"("v":1,"id":"abcdefgh","from":"mail","action":"note.sticky.put",)"
            R"("payload":{"id":"abcdefgh","text":"a"})"),
       ""},
  };
  for (const Case& c : cases) {
    auto m = Message::from_json(c.text);
    // The streamed text is evaluated only when the expectation fails, so m.error() is not touched
    // on a message that was read.
    if (c.expected.empty()) EXPECT_TRUE(m) << c.text << ": " << m.error().fmt();
    else if (m) ADD_FAILURE() << c.text << " was read";
    else EXPECT_EQ(m.error().fmt(), c.expected) << c.text;
  }
  // Syntax faults carry the reader's position.
  auto broken = Message::from_json("{");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), LinkError::Kind::bad_json);
  EXPECT_NE(broken.error().text().find("line 1"), std::string::npos) << broken.error().text();
}

TEST(LinkMessage, ReadingNormalisesTheSenderAndThePayload) {
  // The long dotted sender is stored as the short id, and a missing payload becomes an empty
  // object rather than null.
  auto m = Message::from_json(line(R"("v":1,"id":"abcdefgh","from":"com.quorvexsystems.note","action":"app.open")"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->from, "note");
  EXPECT_EQ(m->payload, json::Value(json::Object{}));
  // A repeated key of a request keeps its last value.
  auto twice = Message::from_json(line(std::string(kHead) + R"(,"action":"note.pinned","payload":{"a":1})"));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->action, "note.pinned");
}

TEST(LinkMessage, CheckForTheReceiver) {
  // Built directly, so none of the reader's checks have run. check_for tells an application that
  // does not serve the action from one that does not exist.
  Message m{1, "abcdefgh", "note", "mail.unread", json::Object{}};
  EXPECT_EQ(m.check_for("note").error().fmt(), "la app no atiende mail.unread");
  EXPECT_EQ(m.check_for("nobody").error().fmt(), "app desconocida: nobody");
  EXPECT_TRUE(m.check_for("mail"));
}

TEST(LinkMessage, WriterEscapesControlsOnly) {
  // The hex escape for byte 1 ends at the slash, which is no hex digit. Newline and tab get short
  // escapes, byte 1 the long form, and the slash and é go out as they are.
  Message m{1, "abcdefgh", "note", "note.search", json::Object{{"q", "a\nb\tc\x01/é"}}};
  const std::string text = m.to_json();
  EXPECT_EQ(text, R"({"v":1,"id":"abcdefgh","from":"note","action":"note.search","payload":{"q":"a\nb\tc\u0001/é"}})");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(*Message::from_json(text), m);
}

TEST(LinkReply, ReadingChecksMembersAndAgreement) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // ok true excludes an error, ok false demands one, and a null error counts as none. A result
  // beside an error is accepted. Unlike a request, a reply with a repeated top-level key is
  // refused.
  const Case cases[] = {
      {R"({"v":1,"re":"x","ok":true,"error":{"code":"io"}})", "JSON no válido: ok y error no cuadran"},
      {R"({"v":1,"re":"x","ok":false})", "JSON no válido: ok y error no cuadran"},
      {R"({"v":1,"re":"x","ok":false,"error":null})", "JSON no válido: ok y error no cuadran"},
      {R"({"v":1,"re":"x","ok":false,"result":1,"error":{"code":"io","msg":"m"}})", ""},
      {R"({"v":1,"re":"x","ok":true,"result":null})", ""},
      {R"({"v":2,"re":"x","ok":true})", "versión del contrato no soportada: 2"},
      {R"({"v":1,"re":"x","re":"y","ok":true})", "dup"},
      {R"({"v":1,"re":"x","ok":true,"extra":0})", "unknown"},
      {R"({"v":1,"ok":true})", "missing"},
      {R"({"v":1,"re":"x","ok":false,"error":{"code":"io","why":1}})", "unknown"},
      {"", "bad"},
  };
  for (const Case& c : cases) {
    auto r = Reply::from_json(c.text);
    if (c.expected.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().fmt();
    } else if (r) {
      ADD_FAILURE() << c.text << " was read";
    } else if (c.expected.size() > 8) {
      // Only entries longer than eight characters are compared as text. The words dup, unknown,
      // missing and bad are mere labels and lead to the kind check below, so a new label must stay
      // as short.
      EXPECT_EQ(r.error().fmt(), c.expected) << c.text;
    } else {
      EXPECT_EQ(r.error().kind(), LinkError::Kind::bad_json) << c.text << ": " << r.error().fmt();
    }
  }
  auto null_result = Reply::from_json(R"({"v":1,"re":"x","ok":true,"result":null})");
  EXPECT_FALSE(null_result->result);
  auto no_msg = Reply::from_json(R"({"v":1,"re":"x","ok":false,"error":{"code":"io"}})");
  ASSERT_TRUE(no_msg);
  // msg may be absent when read and is then empty; the writer in turn leaves an empty msg out.
  EXPECT_EQ(no_msg->error->msg, "");
}

TEST(LinkReply, BuildersAndWriter) {
  Reply ok = Reply::success("abcdefgh", json::Object{{"n", 3}});
  EXPECT_EQ(ok.to_json(), R"({"v":1,"re":"abcdefgh","ok":true,"result":{"n":3}})");
  Reply bad = Reply::failure("", LinkError::not_served("mail.unread"));
  EXPECT_EQ(bad.to_json(), R"({"v":1,"re":"","ok":false,"error":{"code":"not_served","msg":"la app no atiende mail.unread"}})");
  Reply bare;
  bare.ok = false;
  bare.error = ErrorBody{"io", ""};
  EXPECT_EQ(bare.to_json(), R"({"v":1,"re":"","ok":false,"error":{"code":"io"}})");
  EXPECT_EQ(*Reply::from_json(bad.to_json()), bad);
}

// The id is taken even from lines that from_json would refuse, so that an error reply can still
// name its request: x is too short and v 9 is unsupported, yet x comes back. Broken text, an id
// that is no string and a root that is no object give an empty string.
TEST(LinkMessage, AnswerableIdIsTakenUnchecked) {
  EXPECT_EQ(answerable_id("{"), "");
  EXPECT_EQ(answerable_id(R"({"id":"x","v":9})"), "x");
  EXPECT_EQ(answerable_id(R"({"id":5})"), "");
  EXPECT_EQ(answerable_id(R"(["id"])"), "");
}

TEST(SuiteActions, LookupsAndKinds) {
  EXPECT_EQ(suite_actions().size(), 15u);
  ASSERT_TRUE(suite_action("app.open"));
  EXPECT_EQ(suite_action("app.open")->app, "*");
  EXPECT_EQ(suite_action("app.open")->kind, ActionKind::handoff);
  EXPECT_EQ(suite_action("calendar.respond")->kind, ActionKind::write);
  // note.sticky.put exists, but the beginning of an action name is not an action.
  EXPECT_FALSE(suite_action("note.sticky"));
  EXPECT_FALSE(suite_action("Note.create"));
  // suite_app_find resolves the long dotted name, which suite_app_by_id refuses.
  EXPECT_EQ(suite_app_find("com.quorvexsystems.note"), suite_app_by_id("note"));
  EXPECT_FALSE(suite_app_by_id("com.quorvexsystems.note"));
  for (std::string_view bad : {"Note", "NOTE", " note", ""}) EXPECT_FALSE(suite_app_find(bad)) << bad;
  // Every served action is a row served by that application or by any.
  for (const SuiteApp& app : suite_apps())
    for (std::string_view a : app.actions) {
      // An action listed for an application needs a row in the table too. The star in a row's app
      // stands for all applications, as for app.open.
      const SuiteAction* row = suite_action(a);
      ASSERT_TRUE(row) << a;
      EXPECT_TRUE(row->app == app.id || row->app == "*") << a;
    }
}

}  // namespace link_message_test
}  // namespace plumwick::link
