/*
 * Pins the JSON forms of members, join requests and the views built from them. Server records are
 * read from both objects and arrays through must_read and expect_faults, which also run the
 * one-pass read against the tree read on each text. Stored lists go out through to_text and must
 * come back equal. Request bodies and views are only written, and compared as whole strings, so a
 * change in member order or in the handling of empty values fails here.
 */
#include <gtest/gtest.h>

#include "engine/proto/join_requests.h"
#include "engine/proto/json_body.h"
#include "engine/proto/members.h"
#include "engine/proto/tests/record_cases.h"
#include "engine/proto/views.h"

namespace plumwick::proto {
namespace people_records_test {

using testing::expect_faults;
using testing::must_read;

// Leaves out maxUses and sig, so the join request texts built around it also depend on the
// defaults of the invitation record.
constexpr const char* kRecord =
    R"({"inviteId":"i1","space":"s1","role":"editor","invSignPub":"pk","expires":99,"by":"u1","mode":"request"})";
constexpr const char* kKeys = R"({"signPub":"sp","boxPub":"bp","selfSig":"ss"})";

// Two string literals cannot be joined with +, and neither can a string and a string_view before
// C++26, so both sides are copied into strings first.
std::string with(std::string_view head, std::string_view tail) { return std::string(head) + std::string(tail); }

TEST(Members, ListsAndTheirKeys) {
  EXPECT_TRUE(must_read<MembersResponse>(R"({"members":[]})").members.empty());
  // The third member is in array form with its keys as an object inside it. The closing brackets
  // in the tail end that member, then the list, then the response.
  MembersResponse r = must_read<MembersResponse>(
      with(R"({"members":[{"userId":"u","role":"odd","addedAt":5},{"userId":"v","role":"r","addedAt":6,"keys":null},["w","r",7,)",
           with(kKeys, "]]}")));
  ASSERT_EQ(r.members.size(), 3u);
  // The first member has no keys name and the second has it as null; both must read as none.
  EXPECT_FALSE(r.members[0].keys || r.members[1].keys);
  ASSERT_TRUE(r.members[2].keys);
  EXPECT_EQ(r.members[2].keys->sign_pub, "sp");
  // The outer brackets are the response, the next pair its list and the inner pair one member.
  // That member stops after three of its four values, since keys may be left off the end.
  EXPECT_EQ(must_read<MembersResponse>(R"([[["u","r",1]]])").members.size(), 1u);
  // When several names are missing, the first one declared is reported: a member with only userId
  // lacks role and addedAt, and role is named. Arrays fail differently at each end: two values
  // give an invalid length, while a fifth value gives trailing characters. A repeated name is
  // refused even when both values are null.
  expect_faults<MembersResponse>({
      {R"({})", "missing field `members`"},
      {R"({"members":null})", "invalid type: null, expected a sequence"},
      {R"({"members":[],"members":[]})", "duplicate field `members`"},
      {R"([])", "invalid length 0, expected struct MembersResponse with 1 element"},
      {R"({"members":[{"userId":"u","role":"r"}]})", "missing field `addedAt`"},
      {R"({"members":[{"userId":"u"}]})", "missing field `role`"},
      {R"({"members":[{"userId":"u","role":"r","addedAt":1.5}]})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"members":[{"userId":"u","role":"r","addedAt":"1"}]})", "invalid type: string, expected i64"},
      {R"({"members":[{"userId":"u","role":"r","addedAt":1,"keys":{"signPub":"s"}}]})", "missing field `boxPub`"},
      {R"({"members":[{"userId":"u","role":"r","addedAt":1,"keys":null,"keys":null}]})", "duplicate field `keys`"},
      {R"({"members":[["u","r"]]})", "invalid length 2, expected struct MemberDto with 4 elements"},
      {R"({"members":[["u","r",1,null,5]]})", "trailing characters"},
      {R"({"members":[]} x)", "trailing characters"},
  });
}

TEST(JoinRequests, ServerRecords) {
  // The unknown name future at the end must be skipped. Later texts are cut from this string by
  // exact match, so its spelling and member order matter to the edits below.
  const std::string entry = with(R"({"inviteId":"i1","spaceId":"s1","userId":"u2","at":5,"state":"pending","record":)",
                                 with(kRecord, R"(,"inviteSig":"is","t":4,"sig":"sg","future":[1]})"));
  JoinRequestsResponse list = must_read<JoinRequestsResponse>(R"({"requests":[)" + entry + "]}");
  ASSERT_EQ(list.requests.size(), 1u);
  const JoinRequestDto& j = list.requests[0];
  EXPECT_EQ(j.record.mode, "request");
  EXPECT_FALSE(j.keys || j.decided_by || j.decided_at);
  // Drops the closing brace so that three null members can be appended, then closes the object
  // again. The result must equal the list read without them.
  const std::string nulls = entry.substr(0, entry.size() - 1) + R"(,"keys":null,"decidedBy":null,"decidedAt":null})";
  EXPECT_EQ(must_read<JoinRequestsResponse>(R"({"requests":[)" + nulls + "]}"), list);
  // Nine values fill the required slots, and the three optional ones are left off the end. The
  // invitation record stays an object inside the array, so the two forms can be mixed by level.
  EXPECT_EQ(must_read<JoinRequestsResponse>(with(R"([[["i1","s1","u2",5,"pending",)", with(kRecord, R"(,"is",4,"sg"]]])"))), list);
  // Here the inner brackets are the empty list of requests. A bare pair of brackets would be a
  // response with no values, which is a fault.
  EXPECT_TRUE(must_read<JoinRequestsResponse>(R"([[]])").requests.empty());
  EXPECT_TRUE(must_read<JoinRequestsResponse>(R"({"requests":[]})").requests.empty());

  const auto in_list = [](const std::string& e) { return R"({"requests":[)" + e + "]}"; };
  // Edits a copy, so each case starts from the same entry. If the pattern is not found, find gives
  // npos and replace throws std::out_of_range, so a pattern that no longer matches stops the test
  // instead of checking the unedited text.
  const auto swap = [&](const std::string& from, const std::string& to) {
    std::string e = entry;
    e.replace(e.find(from), from.size(), to);
    return in_list(e);
  };
  // The texts are built at run time and held as strings, because FaultCase keeps only pointers.
  // The integer 9223372036854775808 is one above the largest i64 and is reported as an invalid
  // value, not as an invalid type. The array case has eight values and lacks sig, the ninth, so
  // the fault gives length 8.
  const std::string cases[][2] = {
      {swap(R"("record":)" + std::string(kRecord), R"("record":null)"), "invalid type: null, expected struct InviteRecordDto"},
      {swap(R"("inviteSig":"is")", R"("inviteSig":null)"), "invalid type: null, expected a string"},
      {swap(R"("state":"pending")", R"("state":null)"), "invalid type: null, expected a string"},
      {swap(R"("at":5)", R"("at":5,"at":6)"), "duplicate field `at`"},
      {swap(R"("inviteSig":"is",)", ""), "missing field `inviteSig`"},
      {swap(R"("spaceId":"s1",)", ""), "missing field `spaceId`"},
      {swap(R"("at":5)", R"("at":1.5)"), "invalid type: floating point `1.5`, expected i64"},
      {swap(R"("at":5)", R"("at":9223372036854775808)"), "invalid value: integer `9223372036854775808`, expected i64"},
      {in_list(with(R"(["i1","s1","u2",5,"pending",)", with(kRecord, R"(,"is",4])"))),
       "invalid length 8, expected struct JoinRequestDto with 12 elements"},
      {R"({})", "missing field `requests`"},
      {in_list(entry) + " []", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::fault_text<JoinRequestsResponse>(c[0]), c[1]) << c[0];
  // Without both spaceId and t, the first in declaration order is named.
  std::string two = entry;
  // The counts 15 and 6 are the lengths of the two patterns with their commas, so the object stays
  // well formed after each cut.
  two.replace(two.find(R"("spaceId":"s1",)"), 15, "");
  two.replace(two.find(R"("t":4,)"), 6, "");
  EXPECT_EQ(testing::fault_text<JoinRequestsResponse>(in_list(two)), "missing field `spaceId`");

  // Four values are enough; the fifth, the time of the decision, reads as none.
  EXPECT_EQ(must_read<MyJoinRequestDto>(R"(["i","s",5,"pending"])"), (MyJoinRequestDto{"i", "s", 5, "pending", {}}));
  EXPECT_EQ(must_read<MyJoinRequestsResponse>(R"({"requests":[{"inviteId":"i","spaceId":"s","at":5,"state":"approved","decidedAt":7}]})")
                .requests[0]
                .decided_at,
            7);
  expect_faults<MyJoinRequestDto>({
      {R"(["i","s",5])", "invalid length 3, expected struct MyJoinRequestDto with 5 elements"},
      {R"({"inviteId":"i","spaceId":"s","at":5})", "missing field `state`"},
      {R"("x")", "invalid type: string, expected struct MyJoinRequestDto"},
  });
  expect_faults<MyJoinRequestsResponse>({{R"([])", "invalid length 0, expected struct MyJoinRequestsResponse with 1 element"}});

  // An empty grantInviteId is left out of the body and not written as null.
  EXPECT_EQ(transport::json_body(JoinDecisionRequest{"i", false, std::nullopt}), R"({"inviteId":"i","approve":false})");
  EXPECT_EQ(transport::json_body(JoinDecisionRequest{"i", true, "g"}), R"({"inviteId":"i","approve":true,"grantInviteId":"g"})");
}

TEST(JoinRequests, StoredLists) {
  const std::vector<Req> reqs{{"r1", "s", "u", std::nullopt, 5, "editor", "pending", false},
                              {"r2", "s", "v", "vee", 6, "reader", "pending", true}};
  const std::string text = to_text(reqs);
  // Unlike the request bodies, the stored form keeps the name username and writes null when there
  // is none.
  EXPECT_EQ(text, R"([{"requestId":"r1","spaceId":"s","userId":"u","username":null,"at":5,"role":"editor","state":"pending","verified":false},)"
                  R"({"requestId":"r2","spaceId":"s","userId":"v","username":"vee","at":6,"role":"reader","state":"pending","verified":true}])");
  EXPECT_EQ(must_read<std::vector<Req>>(text), reqs);
  EXPECT_EQ(must_read<std::vector<Req>>(R"([["r1","s","u",null,5,"editor","pending",false]])")[0], reqs[0]);
  // The object form may omit username although the writer always puts it there, and the unknown
  // name x is skipped.
  EXPECT_EQ(must_read<std::vector<Req>>(R"([{"requestId":"r1","spaceId":"s","userId":"u","at":5,"role":"editor","state":"pending","verified":false,"x":1}])")[0],
            reqs[0]);
  // In array form username needs its slot, if only as null: three values are reported as length 3,
  // the position of username itself. The flag verified has no default in either form.
  expect_faults<std::vector<Req>>({
      {R"([{"requestId":"r1","spaceId":"s","userId":"u","at":5,"role":"editor","state":"pending"}])", "missing field `verified`"},
      {R"([{"requestId":"r1","spaceId":"s","userId":"u","at":5,"role":"e","state":"p","state":"p","verified":true}])",
       "duplicate field `state`"},
      {R"([["r1","s","u",null,5,"editor","pending"]])", "invalid length 7, expected struct Req with 8 elements"},
      {R"([["r1","s","u"]])", "invalid length 3, expected struct Req with 8 elements"},
      {R"({"requestId":"r1"})", "invalid type: map, expected a sequence"},
  });

  const std::vector<MyReq> mine{{"r", "s", "Team", 5, "pending"}};
  EXPECT_EQ(to_text(mine), R"([{"requestId":"r","spaceId":"s","title":"Team","at":5,"state":"pending"}])");
  EXPECT_EQ(must_read<std::vector<MyReq>>(to_text(mine)), mine);
  expect_faults<std::vector<MyReq>>({{R"([["r","s","T",5]])", "invalid length 4, expected struct MyReq with 5 elements"}});
}

TEST(Views, EveryMemberInOrderWithNulls) {
  // The members are given by position, and the numbers 1, 2, 3 and 0 differ so that two swapped
  // members would show in the text. Views write null for an empty optional.
  InviteLinkView link{"i", "s", std::nullopt, "editor", "u", 1, 2, 3, 0, std::nullopt, std::nullopt};
  const std::string link_text =
      R"({"id":"i","spaceId":"s","pageId":null,"role":"editor","createdBy":"u","createdAt":1,"expiresAt":2,"maxUses":3,"uses":0,"revokedAt":null,"label":null})";
  EXPECT_EQ(json::to_text(to_value(link)), link_text);
  // The text of the link is reused, so the nested view must be written exactly as it is on its
  // own.
  EXPECT_EQ(json::to_text(to_value(InviteScreen{link, "app", std::nullopt, std::nullopt})),
            R"({"invite":)" + link_text + R"(,"appText":"app","webText":null,"code":null})");
  EXPECT_EQ(json::to_text(to_value(InviteScreen{link, "app", "web", InviteCodeView{"ABCD-EFGH", "i", 9, "srv"}})),
            R"({"invite":)" + link_text +
                R"(,"appText":"app","webText":"web","code":{"code":"ABCD-EFGH","inviteId":"i","expiresAt":9,"server":"srv"}})");

  InvitePreview p{"i", "srv", "space", "s", "T", std::nullopt, "editor", "u", "Ann", std::nullopt, 9, true, false, std::nullopt, false};
  EXPECT_EQ(json::to_text(to_value(p)),
            R"({"inviteId":"i","server":"srv","kind":"space","spaceId":"s","title":"T","icon":null,"role":"editor","invitedBy":"u","invitedByName":"Ann","invitedByUsername":null,"expiresAt":9,"hasAccount":true,"alreadyJoined":false,"problem":null,"requestOnly":false,"invitedByVerified":false})");
  // An icon can be a string, a number or an object, and must come through to_value unchanged.
  for (const json::Value& icon : {json::Value("🌿"), json::Value(5), json::Value(json::Object().set("att", "a1"))}) {
    p.icon = icon;
    EXPECT_EQ(to_value(p)["icon"], icon);
  }

  EXPECT_EQ(json::to_text(to_value(AccessRequestView{"s", std::nullopt, true, std::nullopt})),
            R"({"spaceId":"s","pageId":null,"requested":true,"recoveryPhrase":null})");
  // The trust state is written by name, as "changed". The outer username is the one looked up,
  // while the person's own username stays null.
  PersonLookupView look{"ann", PersonView{"u", "Ann", std::nullopt, TrustState::changed, false, std::nullopt}, std::nullopt,
                        true, false};
  EXPECT_EQ(json::to_text(to_value(look)),
            R"({"username":"ann","person":{"userId":"u","name":"Ann","color":null,"trust":"changed","me":false,"username":null},"previousUserId":null,"known":true,"alreadyMember":false})");
  // The member names and their order match the stored form of Req checked above.
  EXPECT_EQ(json::to_text(to_value(JoinRequestView{"r", "s", "u", std::nullopt, 5, "editor", "pending", false})),
            R"({"requestId":"r","spaceId":"s","userId":"u","username":null,"at":5,"role":"editor","state":"pending","verified":false})");
  EXPECT_EQ(json::to_text(to_value(MyJoinRequestView{"r", "s", "T", 5, "pending"})),
            R"({"requestId":"r","spaceId":"s","title":"T","at":5,"state":"pending"})");
}

}  // namespace people_records_test
}  // namespace plumwick::proto
