/*
 * Pins the JSON forms of spaces, their rosters and keys, and invitations, for both reading and
 * writing. Records arrive as objects or as arrays in declaration order; must_read and
 * expect_faults first check that the one-pass read and the tree read agree, then compare the
 * record or the message without its position. Requests are built in code, often from records read
 * here, and json_body must give their exact text. The recurring distinction is between an optional
 * member, where null means none, and a defaulted one, which may be absent but not null.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/proto/invite_fetch.h"
#include "engine/proto/invites.h"
#include "engine/proto/json_body.h"
#include "engine/proto/roster.h"
#include "engine/proto/space_keys.h"
#include "engine/proto/spaces.h"
#include "engine/proto/tests/record_cases.h"

namespace plumwick::proto {
namespace space_records_test {

using testing::expect_faults;
using testing::must_read;

// Holds only the required members. Being a string_view, it has to be copied into a string before
// it can be joined with +.
constexpr std::string_view kRecord =
    R"({"inviteId":"i1","space":"s1","role":"editor","invSignPub":"pk","expires":99,"by":"u1"})";

TEST(InviteRecord, DefaultsAndWrittenForm) {
  // An absent maxUses reads as 1 and an absent sig as the empty string, while doc and mode read as
  // none.
  InviteRecordDto r = must_read<InviteRecordDto>(kRecord);
  EXPECT_EQ(r.max_uses, 1);
  EXPECT_EQ(r.sig, "");
  EXPECT_FALSE(r.doc || r.mode);
  // Defaults are written out, so the text grows by maxUses and sig and differs from the one that
  // was read. Empty optionals are left out. Tests that embed a record therefore compare with
  // to_text of it and not with kRecord.
  EXPECT_EQ(to_text(r),
            R"({"inviteId":"i1","space":"s1","role":"editor","invSignPub":"pk","expires":99,"maxUses":1,"by":"u1","sig":""})");
  // Null is none for doc and mode, and they are left out again.
  EXPECT_EQ(to_text(must_read<InviteRecordDto>(
                R"({"inviteId":"i1","space":"s1","doc":null,"role":"editor","invSignPub":"pk","expires":99,"by":"u1","mode":null,"label":{"x":[1]}})")),
            to_text(r));
  // Once set, mode goes last, after sig, and doc goes right after space. Both places are pinned
  // because the written order is fixed by the record and not by the order of assignment.
  r.mode = "request";
  EXPECT_TRUE(to_text(r).ends_with(R"("sig":"","mode":"request"})"));
  r.doc = "d1";
  EXPECT_TRUE(to_text(r).starts_with(R"({"inviteId":"i1","space":"s1","doc":"d1","role":)"));
  EXPECT_EQ(must_read<InviteRecordDto>(to_text(r)), r);
  // A negative expiry reads without a fault; the reader checks that the value is an i64, not that
  // it makes sense as a time.
  EXPECT_EQ(must_read<InviteRecordDto>(R"({"inviteId":"i","space":"s","role":"r","invSignPub":"k","expires":-1,"by":"u"})").expires, -1);

  // The array form: 8 values are enough.
  InviteRecordDto a = must_read<InviteRecordDto>(R"(["i1","s1",null,"editor","pk",99,3,"u1"])");
  // Array values count by position, so the null in third place is needed to hold the slot of doc.
  // The 3 is then maxUses, and sig, left off the end, falls back to the empty string.
  EXPECT_EQ(a.max_uses, 3);
  EXPECT_EQ(a.sig, "");
}

TEST(InviteRecord, Refusals) {
  // For a short array the length in the fault is the position of the first value that has no
  // default, not always the number of values given. With two values, doc at position 2 may be
  // absent, so role at position 3 is the one missed and the fault says 3. With six values, maxUses
  // at position 6 has a default and by at position 7 does not, which gives 7. The number 1e3 is
  // refused although it is whole, because its exponent makes it floating point.
  expect_faults<InviteRecordDto>({
      {R"({"inviteId":"i","space":"s","role":"r","invSignPub":"k","expires":1,"by":"u","maxUses":null})",
       "invalid type: null, expected i64"},
      {R"({"inviteId":"i","space":"s","role":"r","invSignPub":"k","expires":1,"by":"u","sig":null})",
       "invalid type: null, expected a string"},
      {R"({"inviteId":"i","space":"s","role":"r","invSignPub":"k","expires":1,"by":"u","mode":null,"mode":"x"})",
       "duplicate field `mode`"},
      {R"({"inviteId":"i","space":"s","invSignPub":"k","expires":1})", "missing field `role`"},
      {R"({"inviteId":"i","space":"s","role":"r","invSignPub":"k","by":"u"})", "missing field `expires`"},
      {R"({"inviteId":"i","space":"s","role":"r","invSignPub":"k","expires":1.5,"by":"u"})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"inviteId":"i","space":"s","role":"r","invSignPub":"k","expires":1e3,"by":"u"})",
       "invalid type: floating point `1000.0`, expected i64"},
      {R"({"inviteId":"i","space":"s","role":"r","invSignPub":"k","expires":"1","by":"u"})",
       "invalid type: string, expected i64"},
      {R"(["i","s","d","r","k",1])", "invalid length 7, expected struct InviteRecordDto with 10 elements"},
      {R"(["i","s"])", "invalid length 3, expected struct InviteRecordDto with 10 elements"},
      {R"(["i"])", "invalid length 1, expected struct InviteRecordDto with 10 elements"},
      {R"([])", "invalid length 0, expected struct InviteRecordDto with 10 elements"},
      {R"({})", "missing field `inviteId`"},
      {R"("i")", "invalid type: string, expected struct InviteRecordDto"},
      {R"(["i","s",null,"r","k",1,1,"u","","m","x"])", "trailing characters"},
  });
}

TEST(Roster, EntriesAndPages) {
  // Leaves out v, sig and the four optional members, so the checks on this text cover both kinds
  // of absence.
  constexpr std::string_view bare =
      R"({"space":"s","n":0,"prev":"00","type":"genesis","target":"u","by":"u","t":5,"epoch":1})";
  RosterEntryDto e = must_read<RosterEntryDto>(bare);
  EXPECT_EQ(e.v, 1);
  // The defaults v and sig appear in the written text, while role, invite, inviteSig and profile
  // do not.
  EXPECT_EQ(to_text(e), R"({"v":1,"space":"s","n":0,"prev":"00","type":"genesis","target":"u","by":"u","t":5,"epoch":1,"sig":""})");
  // Null in each of the four optional members, and an unknown name with nested content, must make
  // no difference to the record.
  EXPECT_EQ(to_text(must_read<RosterEntryDto>(
                R"({"space":"s","n":0,"prev":"00","type":"genesis","target":"u","role":null,"by":"u","t":5,"epoch":1,"invite":null,"inviteSig":null,"profile":null,"x":[{"y":1}]})")),
            to_text(e));
  // Fills every member that was empty, so the next text shows the whole written order: role after
  // target, then the invitation, its signature and the profile between epoch and sig.
  e.role = "owner";
  e.invite = must_read<InviteRecordDto>(kRecord);
  e.invite_sig = "is";
  e.profile = "pr";
  e.sig = "sg";
  const std::string full = to_text(e);
  EXPECT_EQ(full, std::string(R"({"v":1,"space":"s","n":0,"prev":"00","type":"genesis","target":"u","role":"owner","by":"u","t":5,"epoch":1,"invite":)") +
                      to_text(*e.invite) + R"(,"inviteSig":"is","profile":"pr","sig":"sg"})");
  EXPECT_EQ(must_read<RosterEntryDto>(full), e);
  // The request body is the same text as the stored one, with nothing added or reordered.
  EXPECT_EQ(transport::json_body(e), full);
  // Ten values are a whole entry without invitation, profile or signature.
  EXPECT_EQ(must_read<RosterEntryDto>(R"([1,"s",0,"00","genesis","u",null,"u",5,1])").sig, "");

  // An empty object for invite is not the same as null: it is read as an invitation and fails on
  // inviteId. An empty array gives length 1, since v at position 0 has a default and space at
  // position 1 is the first value missed. Where both prev and t are absent, prev is named because
  // it is declared first.
  expect_faults<RosterEntryDto>({
      {R"({"v":null,"space":"s","n":0,"prev":"00","type":"g","target":"u","by":"u","t":5,"epoch":1})",
       "invalid type: null, expected i64"},
      {R"({"space":"s","n":0,"prev":"00","type":"g","target":"u","by":"u","t":5,"epoch":1,"sig":null})",
       "invalid type: null, expected a string"},
      {R"({"space":"s","n":0,"type":"g","target":"u","by":"u","epoch":1})", "missing field `prev`"},
      {R"({"n":0,"prev":"00","type":"g","target":"u","by":"u","t":5})", "missing field `space`"},
      {R"({"space":"s","n":0,"prev":"00","type":"g","target":"u","by":"u","t":5,"epoch":1,"sig":"a","sig":"b"})",
       "duplicate field `sig`"},
      {R"({"space":"s","n":0,"prev":"00","type":"g","target":"u","by":"u","t":5,"epoch":1,"invite":{}})",
       "missing field `inviteId`"},
      {R"([])", "invalid length 1, expected struct RosterEntryDto with 14 elements"},
      {R"([1,"s",0,"00","g","u",null,"u",5])", "invalid length 9, expected struct RosterEntryDto with 14 elements"},
      {R"(7)", "invalid type: integer `7`, expected struct RosterEntryDto"},
  });

  // One entry with a latest of 4 is accepted, so the reader does not tie the two together. An
  // absent hashes gives an empty list.
  RosterResponse page = must_read<RosterResponse>(std::string(R"({"entries":[)") + std::string(bare) + R"(],"latest":4})");
  EXPECT_EQ(page.entries.size(), 1u);
  EXPECT_TRUE(page.hashes.empty());
  EXPECT_EQ(page.latest, 4);
  // The list hashes may be absent but not null. In the last case the entry has only space, and the
  // fault names n, the next member in declaration order; the missing v is no fault because it
  // defaults to 1.
  expect_faults<RosterResponse>({
      {R"({"entries":[],"hashes":null,"latest":1})", "invalid type: null, expected a sequence"},
      {R"({"entries":null,"latest":1})", "invalid type: null, expected a sequence"},
      {R"({"hashes":[]})", "missing field `entries`"},
      {R"({"entries":[]})", "missing field `latest`"},
      {R"({"entries":[],"latest":1,"latest":2})", "duplicate field `latest`"},
      {R"([[],["h"]])", "invalid length 2, expected struct RosterResponse with 3 elements"},
      {R"([])", "invalid length 0, expected struct RosterResponse with 3 elements"},
      {R"({"entries":[],"latest":1} {})", "trailing characters"},
      {R"({"entries":[{"space":"s"}],"latest":1})", "missing field `n`"},
  });
}

TEST(SpaceKeys, ResponsesAndRotation) {
  // An absent chain reads as an empty list, in the object and in the two-value array alike.
  SpaceKeysResponse k = must_read<SpaceKeysResponse>(R"({"epoch":3,"envelopes":[]})");
  EXPECT_EQ(k, (SpaceKeysResponse{3, {}, {}}));
  EXPECT_EQ(must_read<SpaceKeysResponse>(R"([3,[]])"), k);
  // One list mixes an envelope object with an envelope array, and the chain link has its names in
  // reverse order. Names decide in an object, position in an array, so both must read correctly
  // side by side.
  SpaceKeysResponse full = must_read<SpaceKeysResponse>(
      R"({"epoch":2,"envelopes":[{"epoch":2,"wrapped":"w","userId":null},[1,"v","u1"]],"chain":[{"wrappedPrev":"c","epoch":2}],"z":{"a":[]}})");
  EXPECT_EQ(full.envelopes, (std::vector<EnvelopeDto>{{2, "w", std::nullopt}, {1, "v", "u1"}}));
  EXPECT_EQ(full.chain, (std::vector<ChainLinkDto>{{2, "c"}}));
  // With epoch given as null and then as 3, the fault is the duplicate and not the null, so a
  // repeated name is reported ahead of a wrong type in its first value. The string "2" is not
  // converted to a number. A fault inside an envelope or chain link is reported as that inner
  // record's own message.
  expect_faults<SpaceKeysResponse>({
      {R"({"epoch":3,"envelopes":[],"chain":null})", "invalid type: null, expected a sequence"},
      {R"({"epoch":3,"envelopes":null})", "invalid type: null, expected a sequence"},
      {R"([3])", "invalid length 1, expected struct SpaceKeysResponse with 3 elements"},
      {R"({"envelopes":[]})", "missing field `epoch`"},
      {R"({})", "missing field `epoch`"},
      {R"({"epoch":null,"epoch":3,"envelopes":[]})", "duplicate field `epoch`"},
      {R"({"epoch":3,"envelopes":[["2","w"]]})", "invalid type: string, expected i64"},
      {R"({"epoch":3,"envelopes":[{"wrapped":"w"}]})", "missing field `epoch`"},
      {R"({"epoch":3,"envelopes":[{"epoch":1}]})", "missing field `wrapped`"},
      {R"({"epoch":3,"envelopes":[[1]]})", "invalid length 1, expected struct EnvelopeDto with 3 elements"},
      {R"({"epoch":3,"envelopes":[],"chain":[{"epoch":1}]})", "missing field `wrappedPrev`"},
      {R"({"epoch":3,"envelopes":[],"chain":[[1]]})", "invalid length 1, expected struct ChainLinkDto with 2 elements"},
      {R"({"epoch":3,"envelopes":[],"chain":["x"]})", "invalid type: string, expected struct ChainLinkDto"},
      {R"("k")", "invalid type: string, expected struct SpaceKeysResponse"},
  });

  // The user of an envelope is left out when there is none, never written as null.
  EXPECT_EQ(to_text(EnvelopeDto{2, "w", std::nullopt}), R"({"epoch":2,"wrapped":"w"})");
  EXPECT_EQ(to_text(EnvelopeDto{2, "w", "u"}), R"({"epoch":2,"wrapped":"w","userId":"u"})");
  // The envelopes are given as b, a and must be written as a, b, so the body does not depend on
  // the order in which they were added.
  KeyRotationRequest rot{4, "ch", {{"b", "B"}, {"a", "A"}}, {}};
  EXPECT_EQ(transport::json_body(rot), R"({"epoch":4,"chain":"ch","envelopes":{"a":"A","b":"B"},"rosterEntries":[]})");
  // With no envelopes the body still has the name, with an empty object, just as an empty
  // rosterEntries is written as an empty list.
  rot.envelopes.clear();
  EXPECT_EQ(transport::json_body(rot), R"({"epoch":4,"chain":"ch","envelopes":{},"rosterEntries":[]})");
}

TEST(Spaces, InfoMembershipsAndBodies) {
  SpaceInfo info = must_read<SpaceInfo>(R"({"id":"s","kind":"team","ownerId":"u","epoch":1,"seq":2})");
  // Five values are required. The state then defaults to "active", the two optional members to
  // none and the last number to 0.
  EXPECT_EQ(info, (SpaceInfo{"s", "team", "u", 1, 2, "active", {}, {}, 0}));
  EXPECT_EQ(must_read<SpaceInfo>(R"(["s","team","u",1,2])"), info);
  EXPECT_EQ(must_read<SpaceInfo>(R"({"id":"s","kind":"team","ownerId":"u","epoch":1,"seq":2,"metaEnc":null,"role":null,"x":[{}]})"), info);
  // Whole numbers must be written as integers: 3.0 is refused as floating point and "3" as a
  // string. Both state and createdAt have defaults but refuse null, unlike metaEnc and role. After
  // a complete object, a second value or a stray letter is refused as trailing characters.
  expect_faults<SpaceInfo>({
      {R"({"id":"s","kind":"team","ownerId":"u","epoch":1,"seq":2,"state":null})", "invalid type: null, expected a string"},
      {R"({"id":"s","kind":"team","ownerId":"u","epoch":1,"seq":2,"createdAt":null})", "invalid type: null, expected i64"},
      {R"({"id":"s","kind":"team","epoch":1,"seq":2})", "missing field `ownerId`"},
      {R"({"id":"s","epoch":1,"seq":2})", "missing field `kind`"},
      {R"({"id":"s","kind":"team","ownerId":"u","epoch":1,"seq":2,"role":null,"role":"a"})", "duplicate field `role`"},
      {R"(["s","team","u",1])", "invalid length 4, expected struct SpaceInfo with 9 elements"},
      {R"(["s","team","u",1,2,"active",null,null,0,1])", "trailing characters"},
      {R"({"id":"s","kind":"team","ownerId":"u","epoch":3.0,"seq":2})", "invalid type: floating point `3.0`, expected i64"},
      {R"({"id":"s","kind":"team","ownerId":"u","epoch":"3","seq":2})", "invalid type: string, expected i64"},
      {R"({"id":"s","kind":"team","ownerId":"u","epoch":1,"seq":2} {})", "trailing characters"},
      {R"({"id":"s","kind":"team","ownerId":"u","epoch":1,"seq":2}x)", "trailing characters"},
  });
  // A negative epoch reads; the reader sets no lower bound.
  EXPECT_EQ(must_read<SpaceInfo>(R"({"id":"s","kind":"team","ownerId":"u","epoch":-1,"seq":2})").epoch, -1);

  // The fifth value, state, is left off and reads as "active".
  EXPECT_EQ(must_read<SpaceMembership>(R"(["s","team","admin",2])"), (SpaceMembership{"s", "team", "admin", 2, "active"}));
  expect_faults<SpaceMembership>({
      {R"({"id":"s","kind":"team","epoch":2})", "missing field `role`"},
      {R"(["s","team","admin"])", "invalid length 3, expected struct SpaceMembership with 5 elements"},
  });

  // Ten array values make the roster entry, the shortest form that reads. The envelope names no
  // user and metaEnc is empty, so neither may show up in the body.
  CreateSpaceRequest create{"s", "personal", must_read<RosterEntryDto>(R"([1,"s",0,"00","genesis","u","owner","u",5,1])"),
                            EnvelopeDto{1, "w", std::nullopt}, std::nullopt};
  const std::string body = transport::json_body(create);
  // Only the two ends of the body are compared. The start shows that the genesis entry is nested
  // as an object with its default v, and the end that nothing follows the envelope until metaEnc
  // is set.
  EXPECT_TRUE(body.starts_with(R"({"id":"s","kind":"personal","rosterGenesis":{"v":1,)")) << body;
  EXPECT_TRUE(body.ends_with(R"("envelope":{"epoch":1,"wrapped":"w"}})")) << body;
  create.meta_enc = "m";
  EXPECT_TRUE(transport::json_body(create).ends_with(R"("envelope":{"epoch":1,"wrapped":"w"},"metaEnc":"m"})"));
  EXPECT_EQ(transport::json_body(SpaceMetaRequest{"m"}), R"({"metaEnc":"m"})");
}

TEST(Spaces, PassOrder) {
  struct Row {
    std::string kind, role;
  };
  // The rows start out of order, and the admin stands ahead of the owner so that their order after
  // sorting can be checked.
  std::vector<Row> rows{{"team", "admin"}, {"personal", "owner"}, {"team", "guest"}, {"team", "owner"}};
  // The sort has to be stable: rows of equal rank keep the order they came in, so team/admin stays
  // ahead of team/owner. With std::sort the order of equal rows would be unspecified and the
  // expected list could fail.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return space_rank(a.kind, a.role) < space_rank(b.kind, b.role); });
  std::vector<std::string> order;
  for (const Row& r : rows) order.push_back(r.kind + "/" + r.role);
  EXPECT_EQ(order, (std::vector<std::string>{"personal/owner", "team/admin", "team/owner", "team/guest"}));
  // A personal space ranks 0 even for a guest, so kind is decided before role. The match is exact:
  // "Personal" with a capital is ranked by role like another kind, 1 for the owner and 2 for a
  // guest.
  EXPECT_EQ(space_rank("personal", "guest"), 0);
  EXPECT_EQ(space_rank("Personal", "owner"), 1);
  EXPECT_EQ(space_rank("Personal", "guest"), 2);
}

TEST(Invites, ListingAndBodies) {
  constexpr std::string_view info =
      R"({"id":"i","space":"s","role":"editor","createdBy":"u","createdAt":1,"expiresAt":2,"maxUses":3,"uses":0})";
  InviteInfo i = must_read<InviteInfo>(info);
  EXPECT_FALSE(i.doc || i.revoked_at);
  // Nine values are enough, with null holding the slot of doc; only revokedAt is left off the end.
  EXPECT_EQ(must_read<InviteInfo>(R"(["i","s",null,"editor","u",1,2,3,0])"), i);
  // Unlike in an invitation record, maxUses has no default here, and uses is required too. Two
  // values give length 3, because doc at position 2 may be absent and role at position 3 may not.
  // With six values the next one, expiresAt, is required, so the length is 6.
  expect_faults<InviteInfo>({
      {R"({"id":"i","space":"s","role":"editor","createdBy":"u","createdAt":1,"expiresAt":2,"maxUses":3})",
       "missing field `uses`"},
      {R"({"id":"i","space":"s","createdBy":"u","createdAt":1,"expiresAt":2,"maxUses":3})", "missing field `role`"},
      {R"({"id":"i","space":"s","role":"e","createdBy":"u","createdAt":1,"expiresAt":2,"maxUses":null,"uses":0})",
       "invalid type: null, expected i64"},
      {R"({"id":"i","space":"s","role":"e","createdBy":"u","createdAt":"1","expiresAt":2,"maxUses":3,"uses":0})",
       "invalid type: string, expected i64"},
      {R"({"id":"i","space":"s","role":"e","createdBy":"u","createdAt":1,"expiresAt":2,"maxUses":3,"uses":0,"revokedAt":null,"revokedAt":5})",
       "duplicate field `revokedAt`"},
      {R"(["i","s"])", "invalid length 3, expected struct InviteInfo with 10 elements"},
      {R"(["i","s",null,"e","u",1])", "invalid length 6, expected struct InviteInfo with 10 elements"},
  });
  EXPECT_TRUE(must_read<InviteListResponse>(R"({"invites":[]})").invites.empty());
  // The outer brackets stand for the response and the inner ones for its list, which holds one
  // invitation in object form.
  EXPECT_EQ(must_read<InviteListResponse>(std::string(R"([[)") + std::string(info) + "]]").invites.size(), 1u);
  expect_faults<InviteListResponse>({
      {R"({})", "missing field `invites`"},
      {R"([])", "invalid length 0, expected struct InviteListResponse with 1 element"},
      {R"({"invites":[]} {"invites":[]})", "trailing characters"},
      {R"({"invites":[{"id":"i"}]})", "missing field `space`"},
  });

  InviteCreateRequest create{must_read<InviteRecordDto>(kRecord), "ab", "pkg", std::nullopt};
  // Taken from the record that was read, so it includes the default maxUses and the empty sig. The
  // bodies below must hold this text and not kRecord.
  const std::string record = to_text(create.record);
  EXPECT_EQ(transport::json_body(create), R"({"record":)" + record + R"(,"authHash":"ab","packageEnc":"pkg"})");
  // The name docs appears only once a list is set.
  create.docs = std::vector<std::string>{"d1", "d2"};
  EXPECT_EQ(transport::json_body(create), R"({"record":)" + record + R"(,"authHash":"ab","packageEnc":"pkg","docs":["d1","d2"]})");

  // Joining a space sends a roster entry and an envelope. The two page members are empty and must
  // vanish from the body, which the searches for shareAccept and for any null confirm.
  InviteAcceptRequest space_accept{"auth", must_read<RosterEntryDto>(R"([1,"s",1,"h","add","u2","editor","u2",5,1])"),
                                   std::nullopt, EnvelopeDto{1, "w", "u2"}, std::nullopt};
  const std::string a = transport::json_body(space_accept);
  EXPECT_TRUE(a.starts_with(R"({"inviteAuth":"auth","rosterEntry":{)")) << a;
  EXPECT_TRUE(a.ends_with(R"("envelope":{"epoch":1,"wrapped":"w","userId":"u2"}})")) << a;
  EXPECT_EQ(a.find("shareAccept"), std::string::npos);
  EXPECT_EQ(a.find("null"), std::string::npos);

  ShareProof proof{1, "u1", "sg", must_read<InviteRecordDto>(kRecord), "isg"};
  // Accepting a page sends the other pair: a share acceptance and document envelopes, with no
  // roster entry or space envelope. The first document envelope has a proof and the second has
  // none, so one body shows the proof both nested and left out.
  InviteAcceptRequest page_accept{"auth", std::nullopt, ShareAcceptDto{"d", "u2", "isg"}, std::nullopt,
                                  std::vector<DocEnvelopeDto>{{"d", 2, "w", proof}, {"e", 1, "x", std::nullopt}}};
  EXPECT_EQ(transport::json_body(page_accept),
            R"({"inviteAuth":"auth","shareAccept":{"docId":"d","userId":"u2","inviteSig":"isg"},"docEnvelopes":[{"docId":"d","v":2,"wrapped":"w","proof":{"v":1,"by":"u1","sig":"sg","invite":)" +
                record + R"(,"inviteSig":"isg"}},{"docId":"e","v":1,"wrapped":"x"}]})");
  EXPECT_EQ(transport::json_body(InviteClaimRequest{"auth", "isg", 17, "sg"}),
            R"({"inviteAuth":"auth","inviteSig":"isg","t":17,"sig":"sg"})");
}

TEST(Invites, FetchAcceptanceAndCodes) {
  const std::string record(kRecord);
  // The last four members are null and read as none, and the absent serverUrls gives an empty
  // list.
  InviteFetchResponse f = must_read<InviteFetchResponse>(R"({"record":)" + record + R"(,"packageEnc":"p","uses":null,"revoked":null,"rosterLatest":null,"rosterHash":null})");
  EXPECT_TRUE(f.server_urls.empty());
  EXPECT_FALSE(f.uses || f.revoked || f.roster_latest || f.roster_hash);
  EXPECT_EQ(must_read<InviteFetchResponse>("[" + record + R"(,"p"])"), f);
  // All seven values are present, so this also fixes the order of the optional ones: addresses,
  // uses, revoked, latest entry and hash.
  InviteFetchResponse g = must_read<InviteFetchResponse>("[" + record + R"(,"p",["https://a"],2,false,7,"h"])");
  EXPECT_EQ(g.roster_latest, 7);
  // Comparing with false asks for a value that is present and false; an empty optional would not
  // be equal to it.
  EXPECT_EQ(g.revoked, false);
  // FaultCase keeps only pointers, and the joined strings are temporaries that live until the end
  // of this whole statement. They are therefore valid during the call, but would dangle if the
  // cases were stored in a variable first.
  expect_faults<InviteFetchResponse>({
      {(R"({"record":)" + record + R"(,"packageEnc":"p","serverUrls":null})").c_str(), "invalid type: null, expected a sequence"},
      {R"({"packageEnc":"p"})", "missing field `record`"},
      {(R"({"record":)" + record + "}").c_str(), "missing field `packageEnc`"},
      {("[" + record + "]").c_str(), "invalid length 1, expected struct InviteFetchResponse with 7 elements"},
      {R"({"record":{"inviteId":"i"},"packageEnc":"p"})", "missing field `space`"},
  });

  // Here docs is optional, so null means none. That differs from serverUrls in the neighbouring
  // responses, where null is refused.
  EXPECT_EQ(must_read<AcceptInviteResponse>(R"({"spaceId":"s","role":"editor","docs":null})"),
            (AcceptInviteResponse{"s", "editor", {}, {}}));
  expect_faults<AcceptInviteResponse>({
      {R"({"spaceId":"s"})", "missing field `role`"},
      {R"(["s"])", "invalid length 1, expected struct AcceptInviteResponse with 4 elements"},
  });

  EXPECT_EQ(transport::json_body(InviteCodeCreateRequest{"cid", "w", 9}), R"({"codeId":"cid","wrapped":"w","expiresAt":9})");
  EXPECT_EQ(must_read<InviteCodeInfo>(R"({"inviteId":"i","expiresAt":9,"other":1})"), (InviteCodeInfo{"i", 9}));
  // Unknown names in an object are skipped, as with other above, but an extra array value is
  // refused.
  expect_faults<InviteCodeInfo>({
      {R"(["i"])", "invalid length 1, expected struct InviteCodeInfo with 2 elements"},
      {R"(["i",9,1])", "trailing characters"},
      {R"({"inviteId":"i","expiresAt":9,"expiresAt":9})", "duplicate field `expiresAt`"},
  });
  // Three values are enough; the other three members read as empty.
  EXPECT_EQ(must_read<InviteCodeResponse>(R"(["i","w",9])"), (InviteCodeResponse{"i", "w", 9, {}, {}, {}}));
  expect_faults<InviteCodeResponse>({
      {R"(["i","w"])", "invalid length 2, expected struct InviteCodeResponse with 6 elements"},
      {R"({"inviteId":"i","wrapped":"w","expiresAt":9,"serverUrls":null})", "invalid type: null, expected a sequence"},
  });

  // The stored code must survive writing and reading back. It has no defaults: all three members
  // are required in both forms.
  const Code code{"ABCDEFGH", 50, "https://srv"};
  EXPECT_EQ(to_text(code), R"({"code":"ABCDEFGH","expiresAt":50,"server":"https://srv"})");
  EXPECT_EQ(must_read<Code>(to_text(code)), code);
  expect_faults<Code>({
      {R"({"code":"A","expiresAt":1})", "missing field `server`"},
      {R"(["A",1])", "invalid length 2, expected struct Code with 3 elements"},
  });
}

}  // namespace space_records_test
}  // namespace plumwick::proto
