/*
 * Checks how a MeResponse is read from JSON and how personal_space_of picks a space out of it.
 * Accepted texts go straight through read, while refused ones go through fault_of, which first
 * makes the one-pass read and the tree read agree on the text. Refusals are compared by message,
 * without the position in the text.
 */
#include "engine/proto/me.h"

#include <gtest/gtest.h>

#include "engine/proto/tests/record_cases.h"

namespace plumwick::proto {
namespace me_test {

using testing::fault_of;
using testing::FaultCase;

const std::string kKeys = R"({"id":"u1","signPub":"cw==","boxPub":"Yg==","selfSig":"cw=="})";

TEST(AccountSummaryRecord, ReadsWithDefaultsAndFindsThePersonalSpace) {
  // A lone user gives the same record as an object, as a one-element array and with both username
  // members null, so null counts as absent there.
  for (const std::string& text : {R"({"user":)" + kKeys + "}", "[" + kKeys + "]",
                                  R"({"user":)" + kKeys + R"(,"username":null,"usernameNextChange":null})"}) {
    auto r = read<MeResponse>(std::string_view(text));
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    EXPECT_EQ(*r, (MeResponse{UserKeysDto{"u1", "cw==", "Yg==", "cw=="}, {}, {}, {}, {}, {}})) << text;
    EXPECT_EQ(personal_space_of(*r).error().message,
              "the account has no personal space yet: sync the first device and retry");
  }
  auto me = read<MeResponse>(std::string_view(
      R"({"user":)" + kKeys +
      R"(,"spaces":[{"id":"t","kind":"team","role":"owner","epoch":1},)"
      R"({"id":"P","kind":"Personal","role":"owner","epoch":1},)"
      R"({"id":"e","kind":"personal","role":"editor","epoch":1,"state":"active"},)"
      R"(["p","personal","owner",2]],)"
      R"("shared":[{"docId":"d","spaceId":"s","role":"reader"}],"devices":[{"id":"a","name":"A","platform":"p"}],)"
      R"("username":{"name":"ana","userId":"u1","t":1,"sig":"c2ln"},"usernameNextChange":9})"));
  ASSERT_TRUE(me) << me.error().message;
  EXPECT_EQ(me->spaces[0].state, "active");
  EXPECT_EQ(me->spaces[3].state, "active");
  // Three earlier spaces are passed over: t is a team, P spells its kind with a capital, and e is
  // personal but held as editor.
  EXPECT_EQ(personal_space_of(*me), "p");
  EXPECT_EQ(me->shared.size(), 1u);
  EXPECT_EQ(me->username_next_change, 9);

  const FaultCase cases[] = {
      {R"({"devices":[]})", "missing field `user`"},
      {R"({"user":)", "EOF while parsing a value"},
      {R"([])", "invalid length 0, expected struct MeResponse with 6 elements"},
  };
  for (const auto& c : cases) {
    const std::string fault = fault_of<MeResponse>(c.text);
    EXPECT_EQ(fault.substr(0, fault.find(" at line")), c.fault) << c.text;
  }
  // The 40 characters include the blank after "sequence", so the name of the expected type has to
  // end there.
  EXPECT_EQ(fault_of<MeResponse>(R"({"user":)" + kKeys + R"(,"spaces":null})").substr(0, 40),
            "invalid type: null, expected a sequence ");
  EXPECT_EQ(fault_of<MeResponse>(R"({"user":)" + kKeys + R"(,"shared":[{"docId":"d"}]})").substr(0, 23),
            "missing field `spaceId`");
}

}  // namespace me_test
}  // namespace plumwick::proto
