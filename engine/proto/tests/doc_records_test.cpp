/*
 * Pins the JSON form of the sync records in both directions: records are written and compared with
 * exact text, and texts are read back and compared with records. Each record also has texts it
 * must refuse, listed with the fault it must give and no line or column. The change record and its
 * text at the top are a matched pair that the change and event tests both build on, so they must
 * be edited together. Object form, positional array form, null, absent and unknown members are
 * covered side by side, because the records treat them differently.
 */
#include <gtest/gtest.h>

#include "engine/proto/changes.h"
#include "engine/proto/docs.h"
#include "engine/proto/events.h"
#include "engine/proto/json_body.h"
#include "engine/proto/shares.h"
#include "engine/proto/snapshots.h"
#include "engine/proto/status.h"
#include "engine/proto/tests/record_cases.h"

namespace plumwick::proto {
namespace doc_records_test {

using testing::expect_faults;
using testing::fault_text;
using testing::must_read;

// Filled by position, so a reordered struct changes what these values mean. The counters 3, 2 and
// 1 differ so that swapping `ctr`, `n` and `kv` would show. The last three members are unset
// optionals, which is why the text below ends at `sig`.
const ChangeDto kChange{"d", "00000000000000ab", 3, 2, 1, "dev", "ZGF0YQ==", "c2ln", {}, {}, {}};
constexpr const char* kChangeText =
    R"({"doc":"d","actor":"00000000000000ab","ctr":3,"n":2,"kv":1,"device":"dev","data":"ZGF0YQ==","sig":"c2ln"})";

TEST(Changes, WrittenFormAndServerFields) {
  EXPECT_EQ(to_text(kChange), kChangeText);
  EXPECT_EQ(transport::json_body(PushChangesRequest{{kChange, kChange}}),
            std::string(R"({"changes":[)") + kChangeText + "," + kChangeText + "]}");
  // Presence decides whether an optional is written, not its value: a `seq` of 0 still appears,
  // while the two unset members after it stay out.
  ChangeDto c = kChange;
  c.seq = 0;
  EXPECT_TRUE(to_text(c).ends_with(R"("sig":"c2ln","seq":0})"));
  // Checks that the three trailing members keep the order `seq`, `rosterSeq`, `at`. The negative
  // `ctr` and `kv` show that the codec sets no lower limit of zero; the read below must return
  // them unchanged.
  c.roster_seq = 4;
  c.at = 5;
  c.ctr = -1;
  c.kv = -2;
  EXPECT_TRUE(to_text(c).ends_with(R"("sig":"c2ln","seq":0,"rosterSeq":4,"at":5})"));
  EXPECT_EQ(must_read<ChangeDto>(to_text(c)), c);
  // An explicit null reads as an unset `seq` and the unknown key `f` is skipped, so the result
  // equals the record that has neither.
  EXPECT_EQ(must_read<ChangeDto>(R"({"doc":"d","actor":"00000000000000ab","ctr":3,"n":2,"kv":1,"device":"dev","data":"ZGF0YQ==","sig":"c2ln","seq":null,"f":1})"),
            kChange);
  // The array form may stop after its last required member: 8 of 11 elements are given and the
  // three optionals stay unset.
  EXPECT_EQ(must_read<ChangeDto>(R"(["d","00000000000000ab",3,2,1,"dev","ZGF0YQ==","c2ln"])"), kChange);
  // A null still counts as the key's first appearance, so a later `seq` is a duplicate. Keys match
  // by case, so `KV` is unknown and `kv` is missing. Seven elements leave out the required `sig`;
  // with twelve, the first three numbers after `sig` fill the optionals and the fourth is trailing
  // text. 9223372036854775808 is one above the largest i64, and `1.0` is refused although its
  // value is whole.
  expect_faults<ChangeDto>({
      {R"({"doc":"d","actor":"a","ctr":3,"n":2,"kv":1,"device":"v","data":"x","sig":"s","seq":null,"seq":4})",
       "duplicate field `seq`"},
      {R"({"doc":"d","actor":"a","ctr":3,"n":2,"KV":1,"device":"v","data":"x","sig":"s"})", "missing field `kv`"},
      {R"(["d","a",3,2,1,"v","x"])", "invalid length 7, expected struct ChangeDto with 11 elements"},
      {R"(["d","a",3,2,1,"v","x","s",1,2,3,4])", "trailing characters"},
      {R"({"doc":"d","actor":"a","ctr":9223372036854775808,"n":2,"kv":1,"device":"v","data":"x","sig":"s"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"doc":"d","actor":"a","ctr":1.0,"n":2,"kv":1,"device":"v","data":"x","sig":"s"})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"doc":"d","actor":"a","ctr":"1","n":2,"kv":1,"device":"v","data":"x","sig":"s"})",
       "invalid type: string, expected i64"},
  });
  // Both ends of the i64 range must be read without loss: `ctr` holds the maximum and `n` the
  // minimum. Only `n` is compared; for `ctr` it is enough that the read succeeds.
  EXPECT_EQ(must_read<ChangeDto>(R"({"doc":"d","actor":"a","ctr":9223372036854775807,"n":-9223372036854775808,"kv":1,"device":"v","data":"x","sig":"s"})")
                .n,
            INT64_MIN);
}

TEST(Changes, PullAndPushAnswers) {
  // `hasMore` is absent here and must come out as false, so an answer without it reads as the last
  // page.
  ChangesResponseV2 pull = must_read<ChangesResponseV2>(std::string(R"({"changes":[)") + kChangeText + R"(],"latestSeq":9})");
  EXPECT_EQ(pull, (ChangesResponseV2{{kChange}, 9, false}));
  EXPECT_EQ(must_read<ChangesResponseV2>(R"([[],4])"), (ChangesResponseV2{{}, 4, false}));
  EXPECT_TRUE(must_read<ChangesResponseV2>(R"({"changes":[],"latestSeq":4,"hasMore":true})").has_more);
  // `hasMore` may be absent but not null, since it is a defaulted member and not an optional one.
  // A change inside the list reports its own fault: with only `doc` present, the next required
  // member, `actor`, is named.
  expect_faults<ChangesResponseV2>({
      {R"({"changes":[]})", "missing field `latestSeq`"},
      {R"({"changes":[],"latestSeq":4,"hasMore":null})", "invalid type: null, expected a boolean"},
      {R"({"changes":[{"doc":"d"}],"latestSeq":4})", "missing field `actor`"},
      {R"({"changes":[],"latestSeq":4} 1)", "trailing characters"},
      {R"()", "EOF while parsing a value"},
      {R"([[]])", "invalid length 1, expected struct ChangesResponseV2 with 3 elements"},
  });

  // One list may mix both forms. In the array element the null holds the fifth place, so that
  // `key_epoch_stale` lands in the sixth, which is `code`.
  PushChangesResponse push = must_read<PushChangesResponse>(
      R"({"results":[{"doc":"d","actor":"a","ctr":3,"status":"ok"},["d","a",4,"rejected",null,"key_epoch_stale","old"]],"latestSeq":7})");
  // Stops the test here on a wrong count, because the next lines index into the list.
  ASSERT_EQ(push.results.size(), 2u);
  EXPECT_EQ(push.results[0], (PushChangeResult{"d", "a", 3, "ok", {}, {}, {}}));
  EXPECT_EQ(push.results[1].code, "key_epoch_stale");
  EXPECT_TRUE(must_read<PushChangesResponse>(R"({"results":[],"latestSeq":0})").results.empty());
  expect_faults<PushChangesResponse>({
      {R"({"results":[]})", "missing field `latestSeq`"},
      {R"({"results":[["d","a",3]],"latestSeq":1})", "invalid length 3, expected struct PushChangeResult with 7 elements"},
      {R"([[]])", "invalid length 1, expected struct PushChangesResponse with 2 elements"},
  });
}

TEST(Snapshots, RecordsAndListings) {
  const SnapshotDto s{"d", "compact", 12, 1, "dev", "ZA==", "c2ln", {}, {}};
  const std::string text = R"({"doc":"d","kind":"compact","coversSeq":12,"kv":1,"device":"dev","data":"ZA==","sig":"c2ln"})";
  EXPECT_EQ(transport::json_body(s), text);
  // Zero is a real value for `id` and `at`, so both are written once set.
  SnapshotDto z = s;
  z.id = 0;
  z.at = 0;
  z.kv = -3;
  EXPECT_TRUE(to_text(z).ends_with(R"("sig":"c2ln","id":0,"at":0})"));
  EXPECT_NE(to_text(z).find(R"("kv":-3)"), std::string::npos);
  EXPECT_EQ(must_read<SnapshotDto>(to_text(z)), z);
  // Each optional is judged alone: clearing `id` removes it and leaves `at` in the text.
  z.id.reset();
  EXPECT_TRUE(to_text(z).ends_with(R"("sig":"c2ln","at":0})"));
  // Cuts the closing brace off the text to append two null members, which must read as if they
  // were absent.
  EXPECT_EQ(must_read<SnapshotDto>(text.substr(0, text.size() - 1) + R"(,"id":null,"at":null})"), s);
  EXPECT_EQ(must_read<SnapshotDto>(R"(["d","archive",12,1,"dev","ZA==","c2ln"])").kind, "archive");
  // Covers the same strictness for `coversSeq`: a whole-valued fraction and a quoted number are
  // both refused. Six array elements are one short of the seven required, although the fault
  // quotes the full nine.
  expect_faults<SnapshotDto>({
      {R"({"doc":"d","kind":"compact","coversSeq":12.0,"kv":1,"device":"v","data":"x","sig":"s"})",
       "invalid type: floating point `12.0`, expected i64"},
      {R"({"doc":"d","kind":"compact","coversSeq":"12","kv":1,"device":"v","data":"x","sig":"s"})",
       "invalid type: string, expected i64"},
      {R"({"doc":"d","kind":"compact","kv":1,"device":"v","data":"x","sig":"s"})", "missing field `coversSeq`"},
      {R"({"doc":"d","kind":"c","coversSeq":1,"kv":1,"device":"v","data":"x","sig":"s","at":null,"at":1})",
       "duplicate field `at`"},
      {R"(["d","c",1,1,"v","x"])", "invalid length 6, expected struct SnapshotDto with 9 elements"},
  });
  EXPECT_TRUE(must_read<SnapshotsResponse>(R"({"snapshots":[]})").snapshots.empty());
  EXPECT_EQ(must_read<SnapshotsResponse>(R"({"snapshots":[)" + text + "]}").snapshots[0], s);
  // A record with one member gets the singular "1 element" in its length fault.
  expect_faults<SnapshotsResponse>({
      {R"({})", "missing field `snapshots`"},
      {R"([])", "invalid length 0, expected struct SnapshotsResponse with 1 element"},
  });

  // `device` may be null and the extra key `v` is ignored; title, markdown and `savedAt` are
  // required.
  EXPECT_EQ(must_read<LegacySnapshotBody>(R"({"title":"T","markdown":"# x","savedAt":5,"device":null,"v":1})"),
            (LegacySnapshotBody{"T", "# x", 5, {}}));
  EXPECT_EQ(must_read<LegacySnapshotBody>(R"(["T","m",5,"dev"])").device, "dev");
  expect_faults<LegacySnapshotBody>({
      {R"({"title":"T","markdown":"m"})", "missing field `savedAt`"},
      {R"(["T","m"])", "invalid length 2, expected struct LegacySnapshotBody with 4 elements"},
      {R"({"title":"T","markdown":"m","savedAt":5} x)", "trailing characters"},
  });
}

TEST(DocKeys, RecordsMapsAndGrants) {
  const KeyRecord bare{1, 4, "w", std::nullopt, std::nullopt};
  EXPECT_EQ(transport::json_body(bare), R"({"v":1,"epoch":4,"wrapped":"w"})");
  EXPECT_EQ(must_read<KeyRecord>(R"({"v":1,"epoch":4,"wrapped":"w","shares":null})"), bare);
  EXPECT_EQ(must_read<KeyRecord>(R"([1,4,"w"])"), bare);
  KeyRecord shared = bare;
  // A map that is set but empty differs from an unset one: it is written as `{}`, whereas `bare`
  // above has no `shares` key at all.
  shared.shares = std::map<std::string, std::string>{};
  EXPECT_EQ(to_text(shared), R"({"v":1,"epoch":4,"wrapped":"w","shares":{}})");
  // The keys are given as b, a, B but written as B, a, b, because `std::map` sorts by byte value
  // and capitals come first. The text therefore doesn't depend on insertion order.
  shared.shares = std::map<std::string, std::string>{{"b", "1"}, {"a", "2"}, {"B", "3"}};
  shared.grants = std::map<std::string, ShareProof>{{"a", ShareProof{1, "u", "s", std::nullopt, std::nullopt}}};
  EXPECT_EQ(to_text(shared),
            R"({"v":1,"epoch":4,"wrapped":"w","shares":{"B":"3","a":"2","b":"1"},"grants":{"a":{"v":1,"by":"u","sig":"s"}}})");
  EXPECT_EQ(must_read<KeyRecord>(to_text(shared)), shared);
  // A user named twice inside a map keeps the second grant.
  KeyRecord twice = must_read<KeyRecord>(R"({"v":1,"epoch":4,"wrapped":"w","grants":{"u":[1,"a","s"],"u":[2,"b","t"]}})");
  // Repeated keys are refused among a record's own members but allowed inside a map, where the
  // last one wins: the grant by `b` replaces the one by `a`.
  EXPECT_EQ(twice.grants->at("u").by, "b");
  // Map values are checked as strictly as members: a share must be a string, and a grant must be a
  // record in object or array form.
  expect_faults<KeyRecord>({
      {R"({"v":1,"epoch":4,"wrapped":"w","shares":["x"]})", "invalid type: sequence, expected a map"},
      {R"({"v":1,"epoch":4,"wrapped":"w","shares":{"u":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"v":1,"epoch":4,"wrapped":"w","grants":{"u":"x"}})", "invalid type: string, expected struct ShareProof"},
      {R"([1,4])", "invalid length 2, expected struct KeyRecord with 5 elements"},
      {R"({"v":1,"wrapped":"w"})", "missing field `epoch`"},
  });
  expect_faults<ShareKeyDto>({{R"({"v":1})", "missing field `wrapped`"}});
  expect_faults<ShareProof>({{R"([1,"u"])", "invalid length 2, expected struct ShareProof with 5 elements"}});

  // The invite is nested two records deep when it sits in a key record's grant. Its third and last
  // members are given as `{}` and don't appear in the text below.
  ShareProof with_invite{2, "u", "s", InviteRecordDto{"i", "sp", {}, "editor", "k", 9, 1, "u", "", {}}, std::nullopt};
  const std::string proof_text = to_text(with_invite);
  EXPECT_EQ(proof_text, R"({"v":2,"by":"u","sig":"s","invite":{"inviteId":"i","space":"sp","role":"editor","invSignPub":"k","expires":9,"maxUses":1,"by":"u","sig":""}})");
  EXPECT_EQ(must_read<ShareProof>(proof_text), with_invite);

  // Envelope keys are strings, so they sort as text and not as numbers: "10" comes before "2" and
  // "9".
  GrantDto grant{"d", "u", "read", {{"2", "a"}, {"9", "b"}, {"10", "c"}}, std::nullopt};
  EXPECT_EQ(transport::json_body(GrantsRequest{{grant}}),
            R"({"grants":[{"docId":"d","userId":"u","role":"read","envelopes":{"10":"c","2":"a","9":"b"}}]})");
  EXPECT_EQ(transport::json_body(GrantsRequest{}), R"({"grants":[]})");
}

TEST(Docs, ListRegistrationMoveAndBlobs) {
  // Only `id`, `kind` and `keyVersion` are required. The null `shares` and the nested unknown
  // member leave no trace, so the three-element array below gives the same record.
  DocInfo d = must_read<DocInfo>(R"({"id":"d","kind":"page","keyVersion":2,"shares":null,"future":{"x":1}})");
  EXPECT_EQ(d, (DocInfo{"d", "page", 2, {}, false, 0, {}, {}, {}, {}}));
  EXPECT_EQ(must_read<DocInfo>(R"(["d","page",2])"), d);
  // An object may hold lists whose records are in array form; `[1,4,"w"]` is a key record without
  // its two optional members.
  DocInfo full = must_read<DocInfo>(
      R"({"id":"d","kind":"page","keyVersion":2,"wrappedKeys":[[1,4,"w"]],"deleted":true,"seq":8,"createdBy":"u","shareRole":"read","shareKeys":[[2,"x"]],"shares":[["d","u2","read","u",5]]})");
  EXPECT_EQ(full.wrapped_keys, (std::vector<KeyRecord>{{1, 4, "w", std::nullopt, std::nullopt}}));
  EXPECT_EQ(full.share_keys, (std::vector<ShareKeyDto>{{2, "x"}}));
  EXPECT_EQ(full.shares->at(0).user_id, "u2");
  // `wrappedKeys` refuses null although `shares` accepted it above: the first is a defaulted list,
  // the second an optional one.
  expect_faults<DocInfo>({
      {R"({"id":"d","kind":"page"})", "missing field `keyVersion`"},
      {R"({"id":"d","kind":"page","keyVersion":2,"wrappedKeys":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"d","kind":"page","keyVersion":2,"deleted":true,"deleted":false})", "duplicate field `deleted`"},
      {R"({"id":"d","kind":"page","keyVersion":2} x)", "trailing characters"},
  });
  EXPECT_TRUE(must_read<DocsResponse>(R"({"docs":[],"latestSeq":3})").docs.empty());
  expect_faults<DocsResponse>({{R"({"docs":[]})", "missing field `latestSeq`"}});
  // `existing` and `latestSeq` fall back to an empty list and 0 when absent, but the faults below
  // show that null is not accepted for them.
  EXPECT_EQ(must_read<CreateDocsResponse>(R"({"created":["a"]})"), (CreateDocsResponse{{"a"}, {}, 0}));
  expect_faults<CreateDocsResponse>({
      {R"({"existing":[]})", "missing field `created`"},
      {R"({"created":[],"existing":null})", "invalid type: null, expected a sequence"},
      {R"({"created":[],"latestSeq":null})", "invalid type: null, expected i64"},
  });

  // The three keys differ in `v` and `wrapped`, so the texts below show which key ended up where.
  const KeyRecord k1{1, 1, "a", std::nullopt, std::nullopt}, k2{2, 1, "b", std::nullopt, std::nullopt},
      k3{3, 1, "c", std::nullopt, std::nullopt};
  EXPECT_EQ(transport::json_body(CreateDocsRequest{{NewDocDto{"d", "page", k1}}}),
            R"({"docs":[{"id":"d","kind":"page","keyRecord":{"v":1,"epoch":1,"wrapped":"a"}}]})");
  EXPECT_EQ(transport::json_body(CreateDocsRequest{}), R"({"docs":[]})");
  // With a single key there is nothing to put in `previous`, and the member is left out.
  EXPECT_EQ(transport::json_body(DocMoveRequest::of("s2", {k1})), R"({"toSpace":"s2","keyRecord":{"v":1,"epoch":1,"wrapped":"a"}})");
  // The last key in the list becomes `keyRecord` and the earlier ones go to `previous` in the
  // order given: k1, k2, k3 gives 3 as the current key and 1, 2 as previous. Callers must keep the
  // newest key last.
  EXPECT_EQ(transport::json_body(DocMoveRequest::of("s2", {k1, k2, k3})),
            R"({"toSpace":"s2","keyRecord":{"v":3,"epoch":1,"wrapped":"c"},"previous":[{"v":1,"epoch":1,"wrapped":"a"},{"v":2,"epoch":1,"wrapped":"b"}]})");
  // An empty blob list is still written, so a document without blobs stays in the request as an
  // explicit `[]`.
  EXPECT_EQ(transport::json_body(BlobRefsRequest{{BlobRefDto{"a", {"b1"}}, BlobRefDto{"b", {}}}}),
            R"({"refs":[{"doc":"a","blobs":["b1"]},{"doc":"b","blobs":[]}]})");
}

TEST(Shares, DocumentSharesAndSharedDocuments) {
  const DocShareDto plain{"d", "u", "read", "a", 5, std::nullopt};
  const std::string text = R"({"docId":"d","userId":"u","role":"read","addedBy":"a","addedAt":5})";
  EXPECT_EQ(to_text(plain), text);
  // The same share gives the same text whatever order its keys came in.
  EXPECT_EQ(to_text(must_read<DocShareDto>(R"({"addedAt":5,"proof":null,"role":"read","addedBy":"a","userId":"u","docId":"d"})")), text);
  EXPECT_EQ(must_read<DocShareDto>(R"(["d","u","read","a",5])"), plain);
  DocShareDto granted = plain;
  // Setting the proof must change the text, so that comparing two shares by their text notices a
  // new grant.
  granted.proof = ShareProof{1, "a", "s", std::nullopt, std::nullopt};
  EXPECT_NE(to_text(granted), text);
  EXPECT_EQ(must_read<std::vector<DocShareDto>>(to_text(std::vector<DocShareDto>{plain, granted})),
            (std::vector<DocShareDto>{plain, granted}));
  EXPECT_EQ(to_text(std::vector<DocShareDto>{}), "[]");
  // The first text lacks both `userId` and `addedAt`; the one declared first is named. In the last
  // one the null fills the optional `proof`, so only the seventh element is too many.
  expect_faults<DocShareDto>({
      {R"({"docId":"d","role":"read","addedBy":"a"})", "missing field `userId`"},
      {R"({"docId":"d","userId":"u","role":"read","addedBy":null,"addedAt":5})", "invalid type: null, expected a string"},
      {R"({"docId":"d","userId":"u","role":"read","addedBy":"a","addedAt":null})", "invalid type: null, expected i64"},
      {R"(["d","u","read","a"])", "invalid length 4, expected struct DocShareDto with 6 elements"},
      {R"(["d","u","read","a",5,null,1])", "trailing characters"},
  });
  // A lone object is not taken as a list of one.
  EXPECT_EQ(fault_text<std::vector<DocShareDto>>(R"({"docId":"d"})"), "invalid type: map, expected a sequence");

  const SharedDoc s{"d", "s", "edit", std::nullopt, std::nullopt};
  // Reading and writing again normalises the text: the null `addedAt` is dropped.
  EXPECT_EQ(to_text(must_read<SharedDoc>(R"({"docId":"d","spaceId":"s","role":"edit","addedAt":null})")),
            R"({"docId":"d","spaceId":"s","role":"edit"})");
  EXPECT_EQ(must_read<SharedDoc>(R"(["d","s","edit"])"), s);
  expect_faults<SharedDoc>({{R"(["d","s"])", "invalid length 2, expected struct SharedDoc with 5 elements"}});
}

TEST(Events, OneRecordForEveryKind) {
  // One struct serves every kind of event. Of its eleven members each kind sets only a few, and
  // the unset ones must not reach the text.
  EventV2 push{"push", "s", {}, kChange, {}, {}, {}, {}, 7, {}, {}};
  EXPECT_EQ(to_text(push), std::string(R"({"t":"push","space":"s","change":)") + kChangeText + R"(,"id":7})");
  // The explicit empty vector matters: `{}` in this place would leave the optional unset and
  // `docs` would vanish from the text.
  EventV2 sub{"sub", {}, {}, {}, {}, {}, {}, std::vector<std::string>{}, {}, {}, {}};
  EXPECT_EQ(to_text(sub), R"({"t":"sub","docs":[]})");
  EventV2 presence{"presence", {}, {}, {}, "d", {}, "3:abc", {}, {}, {}, {}};
  EXPECT_EQ(to_text(presence), R"({"t":"presence","doc":"d","data":"3:abc"})");
  EXPECT_EQ(must_read<EventV2>(to_text(push)), push);

  const EventV2 change = must_read<EventV2>(std::string(R"({"t":"change","space":"s","seq":10,"change":)") + kChangeText + R"(,"prev":9,"ts":1})");
  EXPECT_EQ(change.prev, 9);
  EXPECT_EQ(change.change, kChange);
  // `t` is plain text to the reader, so a kind it has no special knowledge of is accepted and
  // passed on. Code that handles events must expect such values.
  EXPECT_EQ(must_read<EventV2>(R"({"t":"custom","zz":[1]})").t, "custom");
  EXPECT_EQ(must_read<EventV2>(R"({"t":"hello","change":null})").change, std::nullopt);
  EXPECT_EQ(must_read<EventV2>(R"(["seq"])"), (EventV2{"seq", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}));
  // `change` is optional as a whole, but once given it must be complete: without `sig` the event
  // is refused with the inner record's fault. Two objects in a row are not read as two events; the
  // second is trailing text.
  expect_faults<EventV2>({
      {R"({"space":"s"})", "missing field `t`"},
      {R"({"t":null})", "invalid type: null, expected a string"},
      {R"({"t":3})", "invalid type: integer `3`, expected a string"},
      {R"({"t":"change","change":{"doc":"d","actor":"a","ctr":1,"n":1,"kv":1,"device":"v","data":"x"}})", "missing field `sig`"},
      {R"({"t":"sub","docs":[],"docs":[]})", "duplicate field `docs`"},
      {R"([])", "invalid length 0, expected struct EventV2 with 11 elements"},
      {R"({"t":"a"}{"t":"b"})", "trailing characters"},
  });
}

TEST(Status, PayloadsWriteEveryMember) {
  // Unlike the records above, the status writes unset members as null, so all eight keys are
  // present even for a default status.
  EXPECT_EQ(json::to_text(to_value(SyncStatus{})),
            R"({"state":"idle","errorCode":null,"error":null,"lastSyncAt":null,"live":false,"pending":0,"unsynced":[],"refused":[]})");
  EXPECT_EQ(json::to_text(to_value(SyncStatus{"error", "device_revoked", "this device was revoked", 5, true, 2,
                                              {{"s-1", "d-1", "a change of it does not verify", "change_invalid", "Plan"}},
                                              {{"p1", "s1", "Plan", "role_forbidden: role does not allow this", "role_forbidden", 3}}})),
            R"({"state":"error","errorCode":"device_revoked","error":"this device was revoked","lastSyncAt":5,"live":true,"pending":2,)"
            R"("unsynced":[{"space":"s-1","doc":"d-1","reason":"a change of it does not verify","code":"change_invalid","title":"Plan"}],)"
            R"("refused":[{"page":"p1","space":"s1","title":"Plan","reason":"role_forbidden: role does not allow this","code":"role_forbidden","changes":3}]})");

  using K = SyncEvent::Kind;
  // Fills the same members whatever the kind, so a member that doesn't belong to a kind would show
  // up in its text.
  const auto event = [](K kind) {
    SyncEvent e;
    e.kind = kind;
    e.space = "s";
    e.user = "u";
    e.doc = "d";
    e.role = "admin";
    e.why = "bad";
    e.title = "T";
    e.epoch = 4;
    return json::to_text(to_value(e));
  };
  // Each kind selects its own members: `identityChanged` writes just `user` although space,
  // document and role are set too. The `name` and `by` values are not filled in above, yet their
  // keys are still written.
  const std::pair<K, const char*> cases[] = {
      {K::removed_from_space, R"({"t":"removedFromSpace","space":"s","name":""})"},
      {K::roster_invalid, R"({"t":"rosterInvalid","space":"s","why":"bad"})"},
      {K::identity_changed, R"({"t":"identityChanged","user":"u"})"},
      {K::page_unshared, R"({"t":"pageUnshared","space":"s","doc":"d"})"},
      {K::page_shared_with_me, R"({"t":"pageSharedWithMe","space":"s","doc":"d","title":"T","by":""})"},
      {K::member_joined, R"({"t":"memberJoined","space":"s","user":"u"})"},
      {K::member_left, R"({"t":"memberLeft","space":"s","user":"u"})"},
      {K::role_changed, R"({"t":"roleChanged","space":"s","user":"u","role":"admin"})"},
      {K::keys_rotated, R"({"t":"keysRotated","space":"s","epoch":4})"},
  };
  // The wanted text carries its own `t`, so a failed comparison shows which kind broke.
  for (const auto& [kind, want] : cases) EXPECT_EQ(event(kind), want);
}

}  // namespace doc_records_test
}  // namespace plumwick::proto
