/*
 * Pins how the inbox records read from and write to JSON, down to the line and column in each
 * fault text. Accepted input is read and then compared with a record built in code or with the
 * text written back. Refused input sits in FaultCase tables whose rows run through fault_of or
 * read_queued_notice. The tests share no state, so their order does not matter.
 */
#include "engine/proto/inbox.h"

#include <gtest/gtest.h>

#include "engine/proto/json_body.h"
#include "engine/proto/tests/record_cases.h"

namespace plumwick::proto {
namespace inbox_test {

using testing::expect_round_trip;
using testing::fault_of;
using testing::FaultCase;

// Sets the three required members and leaves the optional ones at their defaults, so an equal
// result also shows that reading filled in no optional.
InboxPayload notice(std::string t, std::string from, std::int64_t at) {
  InboxPayload p;
  p.t = std::move(t);
  p.from = std::move(from);
  p.at = at;
  return p;
}

TEST(InboxRecords, PayloadsReadAndWriteBack) {
  // Only the three required members; null optionals are none and are left
  // out again; unknown keys are dropped; the array form reads the same.
  const char* three = R"({"t":"invite","from":"u1","at":5})";
  for (const char* text : {three, R"({"at":5,"from":"u1","t":"invite","link":null,"later":{"x":[1]}})",
                           R"(["invite","u1",5])", R"(["invite","u1",5,null,null])"}) {
    const InboxPayload p = expect_round_trip<InboxPayload>(text, three);
    EXPECT_EQ(p, notice("invite", "u1", 5));
  }
  // Values are given in declaration order and all differ, so two swapped members would show in the
  // text below.
  InboxPayload full{"t", "f", -1, "l", "s", "d", "b", "x", "th", "n", "un", "r"};
  const std::string text = to_text(full);
  EXPECT_EQ(text, R"({"t":"t","from":"f","at":-1,"link":"l","space":"s","doc":"d","block":"b","text":"x",)"
                  R"("thread":"th","name":"n","username":"un","request":"r"})");
  // The route through a JSON value must give the same text as writing directly: same key order,
  // none optionals left out.
  EXPECT_EQ(json::to_text(to_value(full)), text);
  EXPECT_EQ(json::to_text(to_value(notice("invite", "u1", 5))), three);
}

TEST(InboxRecords, RefusalsNameTheRecord) {
  // The column shows where reading stops: a short array at its closing bracket (column 15 of the
  // first row), a duplicate at the end of the second key, an extra element at its first character.
  const FaultCase payload[] = {
      {R"(["invite","u1"])", "invalid length 2, expected struct InboxPayload with 12 elements at line 1 column 15"},
      {R"({"t":"invite","from":"u1","at":5.5})",
       "invalid type: floating point `5.5`, expected i64 at line 1 column 34"},
      {R"({"t":"invite","at":5})", "missing field `from` at line 1 column 21"},
      {R"({"t":"invite","from":"u1","at":5,"link":"a","link":null})",
       "duplicate field `link` at line 1 column 50"},
      {R"("invite")", "invalid type: string, expected struct InboxPayload at line 1 column 8"},
      {R"(["a","b",1,"l","s","d","b","t","th","n","u","r","extra"])", "trailing characters at line 1 column 49"},
  };
  for (const auto& c : payload) EXPECT_EQ(fault_of<InboxPayload>(c.text), c.fault) << c.text;

  // A fault inside an item names InboxItem, not the response around it. All four item elements are
  // required, so an array of three is too short.
  const FaultCase response[] = {
      {R"({"items":[{"id":1,"from":"u","sealed":"AA==","at":2},[3,"v","AA=="]],"latest":4})",
       "invalid length 3, expected struct InboxItem with 4 elements at line 1 column 67"},
      {R"({"items":null,"latest":4})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"items":[]})", "missing field `latest` at line 1 column 12"},
      {R"([[]])", "invalid length 1, expected struct InboxResponse with 2 elements at line 1 column 4"},
      {R"({"items":[{"id":"1","from":"u","sealed":"","at":2}],"latest":4})",
       "invalid type: string, expected i64 at line 1 column 19"},
  };
  for (const auto& c : response) EXPECT_EQ(fault_of<InboxResponse>(c.text), c.fault) << c.text;
}

TEST(InboxRecords, ResponsesTakeBothFormsOfItems) {
  // One list may mix object and array items, and their order is kept.
  auto r = read<InboxResponse>(
      std::string_view(R"({"items":[{"id":1,"from":"u","sealed":"AA==","at":2},[3,"v","AQ==",4]],"latest":9})"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (InboxResponse{{{1, "u", "AA==", 2}, {3, "v", "AQ==", 4}}, 9}));
  auto empty = read<InboxResponse>(std::string_view(R"({"items":[],"latest":-1})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
}

TEST(InboxRecords, PostBodiesLeaveOutANoneInvitation) {
  // An empty optional writes no inviteId key at all, not even a null.
  EXPECT_EQ(transport::json_body(InboxPostRequest{"c2VhbGVk", {}}), R"({"sealed":"c2VhbGVk"})");
  EXPECT_EQ(transport::json_body(InboxPostRequest{"c2VhbGVk", "inv1"}), R"({"sealed":"c2VhbGVk","inviteId":"inv1"})");
}

TEST(InboxRecords, QueuedNoticesAreExactlyTwoElements) {
  // Blanks before and after the pair are accepted.
  auto ok = read_queued_notice(R"( ["u2",{"t":"invite","from":"u1","at":1}] )");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, (QueuedNotice{"u2", notice("invite", "u1", 1)}));
  auto array_payload = read_queued_notice(R"(["u2",["invite","u1",1]])");
  ASSERT_TRUE(array_payload);
  EXPECT_EQ(array_payload->payload, ok->payload);

  // The pair has no object form, though the payload inside it does. A third element and text after
  // the closing bracket give the same message; only the column, 41 or 42, tells them apart.
  const FaultCase cases[] = {
      {R"({"0":"u2","1":{"t":"invite","from":"u1","at":1}})",
       "invalid type: map, expected a tuple of size 2 at line 1 column 1"},
      {R"(["u2"])", "invalid length 1, expected a tuple of size 2 at line 1 column 6"},
      {R"(["u2",{"t":"invite","from":"u1","at":1},3])", "trailing characters at line 1 column 41"},
      {R"(["u2",{"t":"invite","from":"u1"}])", "missing field `at` at line 1 column 32"},
      {R"(["u2",{"t":"invite","from":"u1","at":1}] x)", "trailing characters at line 1 column 42"},
  };
  for (const auto& c : cases) {
    auto r = read_queued_notice(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.fault) << c.text;
  }
}

}  // namespace inbox_test
}  // namespace plumwick::proto
