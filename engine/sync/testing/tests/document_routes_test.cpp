// Documents, changes, snapshots and blob chunks through raw HTTPS calls:
// per-space sequence numbers, duplicates, membership and roles.
#include <gtest/gtest.h>

#include "engine/crypto/pairing.h"
#include "engine/proto/changes.h"
#include "engine/proto/docs.h"
#include "engine/proto/snapshots.h"
#include "engine/sync/testing/tests/server_test.h"

namespace plumwick::sync_test {
namespace document_routes_test {

using transport::json_body;

// Every change carries the same device, signature and fixed numbers, so two of them differ only in
// `doc`, `ctr` and `data`. The tests rely on this: the same document and `ctr` with the same data
// is a duplicate, and with other data a conflict.
proto::ChangeDto change(std::string doc, std::int64_t ctr, std::string data = "ZGF0YQ==") {
  return {std::move(doc), "00000000000000ab", ctr, 2, 1, "dev-a", std::move(data), "c2ln", {}, {}, {}};
}

proto::KeyRecord key(std::int64_t v) { return {v, 1, "d3JhcHBlZA==", {}, {}}; }

// Alice owns both spaces, while bob has only an account until a test joins him to a space. The
// push, pull and register helpers all call with alice's token, so a test about other callers has
// to use call() itself.
class ServerDocuments : public ServerTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp() returns only from that function. Without this wrapper
    // the lines below would go on and make accounts on a server that may not have started.
    ASSERT_NO_FATAL_FAILURE(ServerTest::SetUp());
    // The accounts are optionals because they can only be made once the server runs, which is
    // after the fixture is constructed.
    alice.emplace(account("dev-a"));
    bob.emplace(account("dev-b"));
    ASSERT_FALSE(alice->token.empty());
    join("s1", *alice, "owner");
    join("s2", *alice, "owner");
  }
  // An answer that can't be parsed fails the test without ending it and yields an empty T, since a
  // function that returns a value can't use the ASSERT macros. The status and body are printed
  // because an error answer is the likely cause.
  template <class T>
  T read(const TestResponse& r) {
    auto v = proto::read<T>(std::string_view(r.body));
    EXPECT_TRUE(v) << r.status << " " << r.body;
    return v ? *v : T{};
  }
  proto::CreateDocsResponse register_docs(const std::string& space, std::vector<std::string> ids) {
    proto::CreateDocsRequest req;
    for (std::string& id : ids) req.docs.push_back({std::move(id), "page", key(1)});
    return read<proto::CreateDocsResponse>(call("POST", "/v2/spaces/" + space + "/docs", json_body(req), alice->token));
  }
  proto::PushChangesResponse push(const std::string& space, std::vector<proto::ChangeDto> changes) {
    return read<proto::PushChangesResponse>(
        call("POST", "/v2/spaces/" + space + "/changes", json_body(proto::PushChangesRequest{std::move(changes)}),
             alice->token));
  }
  proto::ChangesResponseV2 pull(const std::string& space, std::int64_t since, std::int64_t limit = 500) {
    return read<proto::ChangesResponseV2>(call("GET",
                                               "/v2/spaces/" + space + "/changes?since=" + std::to_string(since) +
                                                   "&limit=" + std::to_string(limit),
                                               {}, alice->token));
  }
  std::optional<TestAccount> alice, bob;
};

// The numbers follow from one counter per space that documents and changes share. d1 and d2 take 1
// and 2, the second registration finds d1 and gives d3 the 3, so the first change pushed gets 4.
TEST_F(ServerDocuments, ChangesTakeTheSpacesNextNumberAndRepeatsAreDuplicates) {
  const auto created = register_docs("s1", {"d1", "d2"});
  EXPECT_EQ(created.created, (std::vector<std::string>{"d1", "d2"}));
  EXPECT_EQ(created.latest_seq, 2);
  const auto again = register_docs("s1", {"d1", "d3"});
  EXPECT_EQ(again.existing, std::vector<std::string>{"d1"});
  EXPECT_EQ(again.created, std::vector<std::string>{"d3"});

  // One request mixes all outcomes. The fourth change repeats the first exactly, the fifth has its
  // document and `ctr` but other data, and the last has a new `ctr`.
  const auto pushed = push("s1", {change("d1", 0), change("d2", 0), change("nope", 0), change("d1", 0),
                                  change("d1", 0, "b3RoZXI="), change("d1", 2)});
  // A refused change has a code and no number, and a duplicate gives back the number of its first
  // copy. Neither uses up a number: after 4 and 5 come a rejection, a duplicate and a conflict,
  // and the last change still gets 6.
  struct Want {
    const char* status;
    std::optional<std::int64_t> seq;
    std::optional<std::string> code;
  } want[] = {{"ok", 4, {}},        {"ok", 5, {}}, {"rejected", {}, "unknown_doc"}, {"duplicate", 4, {}},
              {"rejected", {}, "conflict"}, {"ok", 6, {}}};
  ASSERT_EQ(pushed.results.size(), std::size(want));
  // Results come in the order of the changes sent, one for each, so index i in both lists means
  // the same change.
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(pushed.results[i].status, want[i].status) << i;
    EXPECT_EQ(pushed.results[i].seq, want[i].seq) << i;
    EXPECT_EQ(pushed.results[i].code, want[i].code) << i;
  }
  EXPECT_EQ(pushed.latest_seq, 6);
  // Sent again in a later push: still a duplicate with its first number.
  EXPECT_EQ(push("s1", {change("d2", 0)}).results[0].seq, 5);

  // Another space counts on its own.
  register_docs("s2", {"e1"});
  // The document e1 took number 1 in s2, so its change gets 2, whatever s1 has reached.
  EXPECT_EQ(push("s2", {change("e1", 0)}).results[0].seq, 2);

  // Pages: the changes after `since`, with their numbers and times.
  const auto first = pull("s1", 0, 2);
  // The limit counts changes only: numbers 1 to 3 belong to documents and are skipped, so a page
  // of two holds 4 and 5, and 6 is left for has_more.
  ASSERT_EQ(first.changes.size(), 2u);
  EXPECT_TRUE(first.has_more);
  EXPECT_EQ(first.changes[0].seq, 4);
  EXPECT_EQ(first.changes[0].data, "ZGF0YQ==");
  EXPECT_TRUE(first.changes[0].at);
  // On a page that isn't the last, latest_seq is the number of the page's last change, 5, and not
  // the space's 6. It can therefore be passed on as the next `since` without skipping anything.
  EXPECT_EQ(first.latest_seq, 5);
  const auto rest = pull("s1", first.latest_seq);
  ASSERT_EQ(rest.changes.size(), 1u);
  EXPECT_FALSE(rest.has_more);
  EXPECT_EQ(rest.latest_seq, 6);
  // `since` is exclusive: asking from the newest number returns nothing.
  EXPECT_TRUE(pull("s1", 6).changes.empty());

  // A deleted document takes a new number and refuses changes.
  EXPECT_EQ(call("DELETE", "/v2/spaces/s1/docs/d2", {}, alice->token).status, 204);
  // The `ctr` 4 is new for d2, so the refusal comes from the deletion and not from a repeat or a
  // conflict.
  EXPECT_EQ(push("s1", {change("d2", 4)}).results[0].code, "doc_deleted");
  const auto docs = read<proto::DocsResponse>(call("GET", "/v2/spaces/s1/docs?since=6", {}, alice->token));
  ASSERT_EQ(docs.docs.size(), 1u);
  EXPECT_EQ(docs.docs[0].id, "d2");
  EXPECT_TRUE(docs.docs[0].deleted);
  // Deleting moved d2 from number 2 to 7, which is why a reader that has seen everything up to 6
  // learns of it. That the latest number is also 7 shows the refused change took none.
  EXPECT_EQ(docs.docs[0].seq, 7);
  EXPECT_EQ(docs.latest_seq, 7);
}

// The scripted refusal of a push: every change rejected with the code
// asked for (or role_forbidden), nothing stored, other routes untouched.
TEST_F(ServerDocuments, AScriptedRefusalRejectsEachChangeAndStoresNothing) {
  register_docs("s1", {"d1"});
  // The first fault names no code and so gets the default, role_forbidden; the second names its
  // own. Both give the route as a pattern, with {space} standing for any space id.
  for (const auto& [fault, code] : std::vector<std::pair<std::string, std::string>>{
           {R"({"route":"POST /v2/spaces/{space}/changes","kind":"reject_changes","times":1})", "role_forbidden"},
           {R"({"route":"POST /v2/spaces/{space}/changes","kind":"reject_changes","code":"forbidden","times":1})",
            "forbidden"}}) {
    SCOPED_TRACE(code);
    ASSERT_EQ(call("POST", "/admin/faults", fault, server->admin).status / 100, 2);
    EXPECT_EQ(pull("s1", 0).changes.size(), 0u);  // the fault waits for its route
    // `times` counts requests, not changes: a single use rejects both changes of this push. The
    // refusal is in the results of a normally readable answer and not an HTTP error.
    const auto refused = push("s1", {change("d1", 0), change("d1", 2)});
    ASSERT_EQ(refused.results.size(), 2u);
    for (const proto::PushChangeResult& r : refused.results) {
      EXPECT_EQ(r.status, "rejected");
      EXPECT_EQ(r.code, code);
      EXPECT_FALSE(r.seq);
    }
    // The result repeats the `ctr` of its change, so a sender can match a refusal to what it sent.
    EXPECT_EQ(refused.results[1].ctr, 2);
    EXPECT_TRUE(pull("s1", 0).changes.empty());
  }
  // Once spent, the same changes are taken.
  EXPECT_EQ(push("s1", {change("d1", 0)}).results[0].status, "ok");
}

TEST_F(ServerDocuments, OnlyMembersReachASpaceAndViewersOnlyRead) {
  register_docs("s1", {"d1"});
  join("s1", *bob, "viewer");
  // A third account that is joined to no space, made with the code unpacked from the server's
  // bootstrap pairing code.
  const std::string other = create_account(*client, crypto::pairing::decode_pairing_code(server->bootstrap)->code,
                                           "dev-c")
                                .token;
  // The change is well formed and its document is registered, so a 403 for this body can only come
  // from who is calling.
  const std::string push_body = json_body(proto::PushChangesRequest{{change("d1", 0)}});
  // The `code` is empty where the answer should carry none. The outsider's blob request shows the
  // order of checks: that chunk was never stored, yet the answer is 403 not_member and not 404.
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    std::string token;
    int status;
    const char* code;
  } cases[] = {
      {"GET", "/v2/spaces/s1/docs?since=0", "", other, 403, "not_member"},
      {"POST", "/v2/spaces/s1/changes", push_body, other, 403, "not_member"},
      {"GET", "/v2/spaces/s1/blobs/b/0", "", other, 403, "not_member"},
      {"GET", "/v2/spaces/s1/changes?since=0&limit=10", "", bob->token, 200, ""},
      {"POST", "/v2/spaces/s1/changes", push_body, bob->token, 403, "role_forbidden"},
      {"PUT", "/v2/spaces/s1/blobs/b/0", "x", bob->token, 403, "role_forbidden"},
      {"GET", "/v2/spaces/s1/docs?since=0", "", "", 401, "unauthorized"},
      {"GET", "/v2/spaces/s1/changes?since=x", "", alice->token, 400, "bad_request"},
  };
  for (const Case& c : cases) {
    TestResponse r = call(c.method, c.target, c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(member_of("code", r.body), c.code) << c.method << " " << c.target;
  }
}

TEST_F(ServerDocuments, BlobChunksAreKeptPerSpaceByteForByte) {
  // The length is given because the text starts with a zero byte; built from the pointer alone,
  // the string would be empty.
  const std::string bytes("\x00\xff\x01sealed\n", 10);
  // The escapes stand for '-' and '_', so the id is a-b_c, and the server must decode it before
  // using it as a key.
  const std::string path = "/v2/spaces/s1/blobs/a%2Db%5Fc/3";
  EXPECT_EQ(call("HEAD", path, {}, alice->token).status, 404);
  EXPECT_EQ(call("PUT", path, bytes, alice->token, "application/octet-stream").status, 204);
  EXPECT_EQ(call("HEAD", path, {}, alice->token).status, 200);
  EXPECT_EQ(call("HEAD", "/v2/spaces/s1/blobs/a-b_c/3", {}, alice->token).status, 200);  // same id, unencoded
  const TestResponse got = call("GET", path, {}, alice->token);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, bytes);
  EXPECT_EQ(got.header("Content-Type"), "application/octet-stream");
  // Bodies of a megabyte and more are read apart from the small ones; each
  // is followed by other requests on the same connection.
  for (const std::size_t size : {std::size_t{1} << 20, (std::size_t{4} << 20) + 28}) {
    // The bytes vary with their position, so a block that was lost, repeated or shifted on the way
    // would make the comparison fail, which a run of equal bytes could hide.
    std::string large(size, '\0');
    for (std::size_t i = 0; i < size; ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The size doubles as the chunk number, which keeps the two bodies under separate keys:
    // 1048576 and 4194332.
    const std::string at = "/v2/spaces/s1/blobs/big/" + std::to_string(size);
    EXPECT_EQ(call("PUT", at, large, alice->token, "application/octet-stream").status, 204) << size;
    EXPECT_EQ(call("HEAD", at, {}, alice->token).status, 200) << size;
    EXPECT_EQ(call("GET", at, {}, alice->token).body, large) << size;
  }
  // One byte more than the larger body above, 4 MiB + 29 instead of + 28, is over the limit and
  // gets 413.
  EXPECT_EQ(call("PUT", "/v2/spaces/s1/blobs/big/9", std::string((std::size_t{4} << 20) + 29, 'x'), alice->token,
                 "application/octet-stream")
                .status,
            413);
  // Alice owns s2 as well, so this 404 means the chunk isn't there, not that she may not look.
  EXPECT_EQ(call("HEAD", "/v2/spaces/s2/blobs/a%2Db%5Fc/3", {}, alice->token).status, 404);
  EXPECT_EQ(call("GET", "/v2/spaces/s1/blobs/a%2Db%5Fc/4", {}, alice->token).status, 404);
  // The last part of the path has to be a number, so "y" is a bad request.
  EXPECT_EQ(call("PUT", "/v2/spaces/s1/blobs/x/y", "z", alice->token, "application/octet-stream").status, 400);
  // The document d1 was never registered in this test, and its references are accepted all the
  // same.
  EXPECT_EQ(call("PUT", "/v2/spaces/s1/blob-refs", R"({"refs":[{"doc":"d1","blobs":["a-b_c"]}]})", alice->token).status,
            204);
}

TEST_F(ServerDocuments, SnapshotsAndMovesKeepWhatTheyWereGiven) {
  register_docs("s1", {"d1", "d2"});
  push("s1", {change("d1", 0), change("d2", 0)});
  // The two last members are sent empty; the server fills in the id and the time, and the stored
  // snapshot comes back with them.
  auto put = [&](const char* doc, const char* kind, std::int64_t covers) {
    proto::SnapshotDto s{doc, kind, covers, 1, "dev-a", "c25hcA==", "c2ln", {}, {}};
    return read<proto::SnapshotDto>(call("PUT", std::string("/v2/spaces/s1/docs/") + doc + "/snapshots", json_body(s),
                                         alice->token));
  };
  const auto stored = put("d1", "compact", 3);
  EXPECT_TRUE(stored.id);
  EXPECT_TRUE(stored.at);
  EXPECT_EQ(stored.data, "c25hcA==");
  put("d1", "checkpoint", 3);
  const auto latest = put("d1", "compact", 4);
  put("d2", "checkpoint", 4);

  const auto compact =
      read<proto::SnapshotsResponse>(call("GET", "/v2/spaces/s1/snapshots?docs=d1,d2&kind=compact", {}, alice->token));
  // This route gives only the newest snapshot of the kind for each document: d1 has two compact
  // ones and the later is returned, while d2 has only a checkpoint and adds nothing.
  ASSERT_EQ(compact.snapshots.size(), 1u);
  EXPECT_EQ(compact.snapshots[0].id, latest.id);
  const auto history = read<proto::SnapshotsResponse>(
      call("GET", "/v2/spaces/s1/docs/d1/snapshots?kind=checkpoint,legacy", {}, alice->token));
  // The document's own route filters by a list of kinds. Both compact snapshots of d1 are left
  // out, and no legacy one exists.
  ASSERT_EQ(history.snapshots.size(), 1u);
  EXPECT_EQ(history.snapshots[0].kind, "checkpoint");

  // The move: d1 and its change go to s2, renumbered there.
  const std::string move = json_body(proto::DocMoveRequest::of("s2", {key(1), key(2)}));
  const TestResponse moved = call("POST", "/v2/spaces/s1/docs/d1/move", move, alice->token);
  ASSERT_EQ(moved.status, 200) << moved.body;
  const auto info = read<proto::DocInfo>(moved);
  EXPECT_EQ(info.id, "d1");
  // The keys sent with a move become the document's keys, and its version is that of the newer
  // one, here 2 of 1 and 2.
  EXPECT_EQ(info.key_version, 2);
  EXPECT_EQ(info.wrapped_keys.size(), 2u);
  const auto there = pull("s2", 0);
  ASSERT_EQ(there.changes.size(), 1u);
  EXPECT_EQ(there.changes[0].doc, "d1");
  // s2 was empty, so the moved document takes number 1 there and its change 2; in s1 the change
  // had been 3.
  EXPECT_EQ(there.changes[0].seq, 2);
  const auto here = pull("s1", 0);
  ASSERT_EQ(here.changes.size(), 1u);
  EXPECT_EQ(here.changes[0].doc, "d2");
  // The same move again finds no live document in s1. Below, s9 is a space alice doesn't belong
  // to, so the target is checked for membership too.
  EXPECT_EQ(call("POST", "/v2/spaces/s1/docs/d1/move", move, alice->token).status, 404);
  EXPECT_EQ(call("POST", "/v2/spaces/s1/docs/d2/move", json_body(proto::DocMoveRequest::of("s9", {key(1)})), alice->token)
                .status,
            403);
  // Back again, and out again: each time the deleted entry the document
  // left behind is replaced.
  const TestResponse back =
      call("POST", "/v2/spaces/s2/docs/d1/move", json_body(proto::DocMoveRequest::of("s1", {key(3)})), alice->token);
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(read<proto::DocInfo>(back).key_version, 3);
  // Stays false if d1 isn't listed at all, so the check covers both a missing entry and one still
  // marked deleted.
  bool live = false;
  for (const proto::DocInfo& d : read<proto::DocsResponse>(call("GET", "/v2/spaces/s1/docs?since=0", {}, alice->token)).docs)
    if (d.id == "d1") live = !d.deleted;
  EXPECT_TRUE(live);
  // The change of d1 came back with it, next to the one of d2 that never left.
  EXPECT_EQ(pull("s1", 0).changes.size(), 2u);
  EXPECT_EQ(call("POST", "/v2/spaces/s1/docs/d1/move", json_body(proto::DocMoveRequest::of("s2", {key(4)})), alice->token)
                .status,
            200);
}

}  // namespace document_routes_test
}  // namespace plumwick::sync_test
