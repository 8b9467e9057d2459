// Sharing single documents against the test server: the owner of a team
// space grants documents to another user (every key version sealed to
// them, one request), grantee envelopes of a key version, re-signed grants.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <thread>

#include "common/testing/temp_dir.h"
#include "engine/crypto/doc_keys.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/space_keys.h"
#include "engine/crypto/team_signatures.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/setup.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/keys/account_keys.h"
#include <sstream>

#include "crdt/page/doc_state.h"
#include "engine/proto/json_body.h"
#include "engine/repo/attachments.h"
#include "engine/store/attachments.h"
#include "engine/store/sync_rows.h"
#include "engine/crypto/blobs.h"
#include "engine/sync/blobs/attachment_upload.h"
#include "engine/sync/blobs/file_reader.h"
#include "engine/sync/teams/carry_attachments.h"
#include "engine/repo/syncstore.h"
#include "engine/store/invites.h"
#include "engine/store/shares.h"
#include "engine/store/spaces.h"
#include "engine/sync/docs/doc_list.h"
#include "engine/sync/live/account_live.h"
#include "engine/sync/teams/doc_move.h"
#include "engine/sync/teams/envelopes.h"
#include "engine/sync/teams/invite_list.h"
#include "engine/sync/teams/person_view.h"
#include "engine/sync/teams/shared_docs.h"
#include "engine/sync/keys/sync_kv.h"
#include "engine/sync/keys/tofu.h"
#include "engine/sync/teams/user_keys.h"
#include "engine/sync/teams/grant_check.h"
#include "engine/sync/keys/grants.h"
#include "engine/sync/teams/public_keys.h"
#include "engine/sync/teams/rotation.h"
#include "engine/sync/teams/share_docs.h"
#include "engine/sync/testing/server_accounts.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {
namespace sharing_test {

namespace asio = boost::asio;

// Two accounts run against one test server: the first owns a team space and calls the sharing
// code, the second is the guest that pages are granted to. Documents are created on the server
// while their keys go into the owner's key cache, from which the sharing code seals them for the
// guest or for another space. Results are checked from several sides: the server's request log,
// the guest's own listing, the stored grant lists and rows, the account's event stream and the
// repo's change notices. Reading the request log, the events or the changes also empties them, so
// a test drops what its preparation left before it measures a step.
class Sharing : public sync_test::ServerAccounts {
 protected:
  void SetUp() override {
    ServerAccounts::SetUp();
    // The owner of the team space, and the person pages are shared with:
    // an account of its own.
    ASSERT_EQ(add_account(), 0u);
    // The returned indexes are asserted because the stores, the accounts and the space's owner are
    // picked by 0 and 1 from here on.
    ASSERT_EQ(add_account(), 1u);
    store = stores[0];
    acct = accounts[0];
    // Points into the account held by the context of acct, so it is usable only as long as that
    // account lives.
    me = &acct->context()->account->user_keys();
    guest_store = stores[1];
    guest_acct = accounts[1];
    guest.emplace(Person{guest_acct->context()->account->user_keys(), guest_acct->context()->account->token()});
    team_keys.emplace(create_team_space(0, team).keys);
    // The sharing code looks keys up in this cache. Without the entry, work on the space can end
    // in "no key for space", as the move tests show for spaces left out of it.
    account_keys(ctx()).cache().put_space(*team_keys);
  }
  SyncContext& ctx() { return *acct->context(); }
  transport::Transport* transport() { return ctx().account->transport().get(); }
  std::string token() { return ctx().account->token(); }
  KeyCache& cache() { return account_keys(ctx()).cache(); }

  // A document of the team space on the server, its key versions cached here.
  std::map<std::int64_t, crypto::Key32> add_doc(const std::string& doc, std::vector<std::int64_t> versions) {
    // The versions must be given in ascending order and must not be empty: the number comes from
    // versions.front(), the key from the smallest entry of the map. For {2, 10} both mean version
    // 2; {10, 2} would seal the key of version 2 under the number 10.
    std::map<std::int64_t, crypto::Key32> keys;
    for (std::int64_t v : versions) keys.emplace(v, crypto::random_secret<32>());
    proto::CreateDocsRequest body{{proto::NewDocDto{
        doc, "page", crypto::seal_doc_key(*team_keys, doc, versions.front(), keys.begin()->second.bytes())}}};
    // The server learns the first version only. Later ones exist just in the cache filled below,
    // so if the guest can open version 10, the grant itself must have delivered it.
    EXPECT_TRUE(run([&]() { return transport::create_docs(*transport(), token(), team, body); }));
    for (auto& [v, dk] : keys) cache().put_doc(*crypto::derive_doc_keys(doc, v, dk.bytes()));
    return keys;
  }
  proto::DocShareDto grant(const std::string& doc, const std::string& user, const std::string& role, std::int64_t v,
                           std::string by = "", std::int64_t at = 7) {
    // The proof is signed by the own user whatever the by argument says; by only fills the
    // record's added_by, and an empty one means the own user. This lets a test tell who added a
    // grant from who signed it.
    return {doc, user, role, by.empty() ? me->user_id : by, at, team::sign_share_proof(ctx(), doc, user, role, v)};
  }
  // The guest's view of a document: its share role and the key versions
  // sealed to the guest, opened.
  std::map<std::int64_t, crypto::Bytes> opened_by_guest(const std::string& doc, std::string* role = nullptr) {
    // Asks with the guest's token, so the result is what the server hands to the guest and not
    // what the owner has stored.
    auto listed = run([&]() { return transport::list_docs(*transport(), guest->token, team, 0); });
    EXPECT_TRUE(listed) << listed.error().message();
    std::map<std::int64_t, crypto::Bytes> out;
    for (const proto::DocInfo& d : listed->docs) {
      if (d.id != doc) continue;
      // The role is written only when the document is in the listing; otherwise the caller's
      // string stays as it was.
      if (role) *role = d.share_role.value_or("");
      for (const proto::ShareKeyDto& k : d.share_keys.value_or(std::vector<proto::ShareKeyDto>{})) {
        // The version number goes into the opening along with the document id. A version that does
        // not open fails the test but does not stop the loop, so it is missing from the returned
        // map while the others are still compared.
        auto opened = crypto::unwrap_doc_key_for(guest->keys, doc, k.v, k.wrapped);
        EXPECT_TRUE(opened) << "v" << k.v;
        if (opened) out.emplace(k.v, crypto::Bytes(opened->dk().bytes().begin(), opened->dk().bytes().end()));
      }
    }
    return out;
  }
  // The last argument limits the fault to one answer, so the request after it reaches the real
  // handler again.
  void fail_next(const std::string& route) { fault(route, 500, R"({"code":"internal","message":"down"})", 1); }
  template <class F>
  auto with_repo(F f) {
    // The result is default-constructed before the callback runs, so f must return such a type, by
    // value. The callback itself reports success in any case; a failure inside f has to travel in
    // its value, which is why callers return has_value().
    decltype(f(std::declval<repo::Repo&>())) out{};
    EXPECT_TRUE(store->with_repo([&](repo::Repo& repo) -> Result<void> {
      out = f(repo);
      return {};
    }));
    return out;
  }
  std::optional<SpaceRow> space_row(const std::string& id) {
    return with_repo([&](repo::Repo& repo) { return store::space_by_id(repo.db(), id); });
  }
  // Has to run before events(), which dereferences the subscription without a check.
  void listen() { subscription.emplace(ctx().account->team_events().subscribe()); }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    while (true) {
      // A wait of zero takes only what is already queued. Any status other than a value ends the
      // loop, so an empty list means that nothing had been posted by now.
      auto [status, value] = subscription->recv(std::chrono::milliseconds(0));
      if (status != RecvStatus::value) break;
      out.push_back(json::to_text(*value));
    }
    return out;
  }
  bool team_notice() {
    return with_repo([](repo::Repo& repo) {
      bool seen = false;
      // The loop takes all pending changes, those of other kinds too, so the answer covers the
      // time since the last call. Calling it once and ignoring the answer resets it.
      for (const repo::RepoChange& c : repo.take_changes()) seen |= c.kind == repo::RepoChange::Kind::team;
      return seen;
    });
  }
  static crypto::Bytes bytes_of(const crypto::Key32& k) { return crypto::Bytes(k.bytes().begin(), k.bytes().end()); }

  std::shared_ptr<account::LockedRepo> store;
  std::shared_ptr<SyncRunner> acct;
  const crypto::UserKeys* me = nullptr;
  std::shared_ptr<account::LockedRepo> guest_store;
  std::shared_ptr<SyncRunner> guest_acct;
  struct Person {
    // A reference into the guest's account, whereas the token beside it is a copy taken in SetUp.
    const crypto::UserKeys& keys;
    std::string token;
  };
  // Optional because Person holds a reference and cannot be built before SetUp has added the
  // guest's account.
  std::optional<Person> guest;
  std::optional<Broadcast<json::Value>::Receiver> subscription;
  const std::string team = "team-space-1";
  std::optional<crypto::SpaceKeys> team_keys;
};

// For other users the signing key is pinned after the first look-up, while the box key is fetched
// anew. The request log is what makes this difference visible.
TEST_F(Sharing, PublicKeysOfUsers) {
  auto sign = [&](const std::string& user) { return run([&]() { return team::sign_key_of(ctx(), user); }); };
  auto box = [&](const std::string& user) { return run([&]() { return team::box_key_of(ctx(), user); }); };
  const auto own_box = me->box.public_key;
  EXPECT_EQ(sign(me->user_id), me->sign.public_b64());
  EXPECT_EQ(box(me->user_id), crypto::Bytes(own_box.begin(), own_box.end()));
  (void)requests();
  EXPECT_EQ(sign(guest->keys.user_id), guest->keys.sign.public_b64());
  EXPECT_EQ(box(guest->keys.user_id), crypto::Bytes(guest->keys.box.public_key.begin(), guest->keys.box.public_key.end()));
  // One request for the signing key and one for the box key: pinning the first does not bring the
  // second along.
  EXPECT_EQ(requests().size(), 2u);
  // Pinned now: the signing key is answered without the server, the box
  // key is asked for each time.
  EXPECT_EQ(sign(guest->keys.user_id), guest->keys.sign.public_b64());
  EXPECT_TRUE(requests().empty());
  // An id that the server does not know gives no value, for both kinds of key.
  EXPECT_FALSE(sign("u-nobody"));
  EXPECT_FALSE(box("u-nobody"));
}

// The versions 2 and 10 also check that the newest is chosen by number: compared as text, "2"
// would come after "10" and the proof would name the wrong version.
TEST_F(Sharing, GrantingSealsEveryVersionInOneRequest) {
  const std::string doc = "doc-s";
  auto keys = add_doc(doc, {2, 10});
  add_doc("doc-t", {1});
  const std::string g = guest->keys.user_id;

  // Nothing to grant: no look-up, no request, even for nobody.
  (void)requests();
  EXPECT_TRUE(run([&]() { return team::share_docs_with(ctx(), team, {}, "u-nobody", "edit"); }));
  EXPECT_TRUE(requests().empty());
  // The user's public keys are needed before anything can be sealed, so a user without keys
  // refuses the whole call, and the error names that user.
  auto refused = run([&]() { return team::share_docs_with(ctx(), team, {doc}, "u-nobody", "edit"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "not_found: keys of u-nobody not available");

  // An earlier grant of the guest and another user's: the guest's record
  // keeps who added it and when, and goes to the end.
  team::store_doc_shares(*store, doc, {grant(doc, g, "read", 10, "u-first", 5), grant(doc, "u-other", "read", 10)});
  (void)requests();
  // There is no cached key for "doc-nokey". Such a document does not fail the call; the other one
  // is still granted.
  auto shared = run([&]() { return team::share_docs_with(ctx(), team, {doc, "doc-nokey"}, g, "edit"); });
  ASSERT_TRUE(shared) << shared.error().message();
  const auto sent = requests();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /v2/spaces/{space}/shares"), 1);
  const auto list = kv::grants_get(*store, doc);
  // Still two records: the guest's old one is replaced rather than joined by a second, and the
  // other user's is left in the list.
  ASSERT_EQ(list.size(), 2u);
  const auto renewed = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.user_id == g; });
  ASSERT_NE(renewed, list.end());
  EXPECT_EQ(renewed->role, "edit");
  EXPECT_EQ(renewed->added_by, "u-first");
  EXPECT_EQ(renewed->added_at, 5);
  ASSERT_TRUE(renewed->proof);
  EXPECT_EQ(renewed->proof->v, 10);
  // Adding and signing are separate facts: the record still names "u-first" as the one who added
  // it, but the proof is new and carries the own user's signature.
  EXPECT_EQ(renewed->proof->by, me->user_id);

  std::string role;
  const auto opened = opened_by_guest(doc, &role);
  EXPECT_EQ(role, "edit");
  // Both versions have to open to the exact bytes made in add_doc, so that the guest can also read
  // content written under the older key.
  EXPECT_EQ(opened, (std::map<std::int64_t, crypto::Bytes>{{2, bytes_of(keys.at(2))}, {10, bytes_of(keys.at(10))}}));

  // A refused request keeps the lists as they were.
  fail_next("POST /v2/spaces/{space}/shares");
  // Asks for "read" where "edit" is stored. If the lists were written before the server's answer,
  // the role would differ from the snapshot in list, and "doc-t" would have gained a record.
  EXPECT_FALSE(run([&]() { return team::share_docs_with(ctx(), team, {doc, "doc-t"}, g, "read"); }));
  EXPECT_EQ(kv::grants_get(*store, doc), list);
  EXPECT_TRUE(kv::grants_get(*store, "doc-t").empty());
}

TEST_F(Sharing, EnvelopesGoToGranteesWhoseGrantCounts) {
  const std::string doc = "doc-e";
  auto keys = add_doc(doc, {3});
  const std::string g = guest->keys.user_id;
  auto envelopes = [&](std::optional<std::string> excluded, bool resign) {
    return run([&]() {
      // The bytes of version 3 are handed in under the number 4. The envelope must therefore open
      // as version 4 and give back the bytes of version 3, which shows that the given key was
      // sealed and not one from the cache.
      return team::grantee_envelopes(ctx(), team, doc, crypto::SecretBytes(keys.at(3).bytes()), 4, excluded, resign);
    });
  };
  // No grants: nothing, and nothing asked of the server.
  (void)requests();
  auto none = envelopes(std::nullopt, true);
  // With nobody to seal to, the two optionals are absent rather than present and empty.
  EXPECT_FALSE(none.envelopes);
  EXPECT_FALSE(none.proofs);
  EXPECT_TRUE(none.updated.empty());
  EXPECT_TRUE(requests().empty());

  // The guest's grant counts; one whose keys cannot be had and one for an
  // older key version are left out.
  team::store_doc_shares(*store, doc,
                         {grant(doc, g, "comment", 3, "u-adder", 42), grant(doc, "u-nobody", "edit", 3),
                          grant(doc, "u-old", "edit", 2)});
  // Three grants go in and one envelope comes out. Unlike share_docs_with, a grantee without
  // available keys is passed over here and does not fail the call, so one such user cannot block
  // the others.
  auto made = envelopes(std::nullopt, true);
  ASSERT_TRUE(made.envelopes);
  ASSERT_EQ(made.envelopes->size(), 1u);
  auto opened = crypto::unwrap_doc_key_for(guest->keys, doc, 4, made.envelopes->at(g));
  ASSERT_TRUE(opened);
  EXPECT_EQ(bytes_of(opened->dk()), bytes_of(keys.at(3)));
  ASSERT_TRUE(made.proofs);
  EXPECT_EQ(made.proofs->size(), 1u);
  ASSERT_EQ(made.updated.size(), 1u);
  const proto::DocShareDto& renewed = made.updated[0];
  // Renewing a grant changes its proof from version 3 to 4 and leaves alone who added it and when.
  EXPECT_EQ(renewed.added_by, "u-adder");
  EXPECT_EQ(renewed.added_at, 42);
  ASSERT_TRUE(renewed.proof);
  EXPECT_EQ(renewed.proof->v, 4);
  EXPECT_EQ(renewed.proof->by, me->user_id);
  // Builds the signed text again from the renewed record and version 4, then checks it with the
  // own public key. A signature made over the old version would not pass.
  EXPECT_TRUE(crypto::verify_signature(me->sign.public_b64(), team::share_proof_text(renewed, me->user_id, 4),
                                       renewed.proof->sig));

  // Without signing again the envelope is still made, but there are no proofs and no records to
  // store.
  auto unsigned_only = envelopes(std::nullopt, false);
  EXPECT_TRUE(unsigned_only.envelopes);
  EXPECT_FALSE(unsigned_only.proofs);
  EXPECT_TRUE(unsigned_only.updated.empty());
  // The guest is the only grantee whose grant yields an envelope, so excluding that user gives the
  // same empty result as having no grants.
  auto without_guest = envelopes(g, true);
  EXPECT_FALSE(without_guest.envelopes);
  EXPECT_FALSE(without_guest.proofs);
  EXPECT_TRUE(without_guest.updated.empty());
}

TEST_F(Sharing, GrantsAreSignedAgainOncePerUserAndRole) {
  const std::string doc = "doc-r";
  add_doc(doc, {1});
  add_doc("doc-q", {1});
  const std::string g = guest->keys.user_id;
  // Signed by someone else: the own user signs them again.
  auto foreign = [&](const std::string& d) {
    // The signature text is only a filler; what matters is that the proof names another signer, so
    // a proof by the own user afterwards must be new.
    proto::DocShareDto s{d, g, "read", "u-editor", 9, crypto::ShareProof{1, "u-editor", "AAAA", {}, {}}};
    return s;
  };
  team::store_doc_shares(*store, doc, {foreign(doc)});
  (void)requests();
  // The same grant twice, the same user and role on a second document, and a user without keys.
  // The guest's three entries shrink to one request covering two documents; the fourth adds
  // neither a request nor a record.
  std::vector<proto::DocShareDto> grants{foreign(doc), foreign(doc), foreign("doc-q"),
                                         proto::DocShareDto{doc, "u-nobody", "edit", "u-editor", 9, std::nullopt}};
  run([&]() { return team::resign_grants(ctx(), team, grants); });
  const auto log = requests();
  EXPECT_EQ(std::count(log.begin(), log.end(), "POST /v2/spaces/{space}/shares"), 1);
  for (const std::string& d : {doc, std::string("doc-q")}) {
    const auto list = kv::grants_get(*store, d);
    // One record per document: the repeated entry does not double it, and "u-nobody" does not
    // appear in the list of "doc-r".
    ASSERT_EQ(list.size(), 1u) << d;
    ASSERT_TRUE(list[0].proof);
    EXPECT_EQ(list[0].proof->by, me->user_id);
    // Only "doc-r" had a stored record, with time 9, that could be carried over; "doc-q" had none,
    // so its time is not compared.
    if (d == doc) {
      EXPECT_EQ(list[0].added_at, 9);
    }
  }
}

TEST_F(Sharing, AChangedIdentityIsHeldAndToldOncePerKey) {
  const std::string g = guest->keys.user_id;
  // Another key pinned for the guest before: the published one is held back.
  ASSERT_TRUE(kv::set(*store, kv::sync_key("tofu.", g), me->sign.public_b64()));
  listen();
  (void)team_notice();
  auto fetch = [&]() { return run([&]() { return team::fetch_user_keys(ctx(), g); }); };
  EXPECT_FALSE(fetch());
  EXPECT_TRUE(team_notice());
  // The second attempt fails and gives a change notice like the first, but the event for the same
  // held key is posted once, as the single entry below shows.
  EXPECT_FALSE(fetch());
  EXPECT_TRUE(team_notice());
  EXPECT_EQ(events(), (std::vector<std::string>{R"({"t":"identityChanged","user":")" + g + R"("})"}));
  // The published key waits as pending and the pin stays as it was, so merely fetching keys never
  // replaces a pinned identity.
  EXPECT_EQ(tofu::pending_get(*store, g), guest->keys.sign.public_b64());
  EXPECT_EQ(tofu::pin_get(*store, g), me->sign.public_b64());
  // The box key is withheld as well; otherwise documents could still be sealed to a user whose
  // identity is in question.
  EXPECT_FALSE(run([&]() { return team::box_key_of(ctx(), g); }));

  ASSERT_TRUE(kv::set(*store, kv::sync_key("name.", g), std::string("Gus")));
  // The name comes from the stored entry, the trust state from the mismatch left by the fetches
  // above, so this part depends on them having run. No member row exists yet, hence no colour.
  const proto::PersonView person = kv::name_get(ctx(), g);
  EXPECT_EQ(person.name, "Gus");
  EXPECT_EQ(person.trust, proto::TrustState::changed);
  EXPECT_FALSE(person.me);
  EXPECT_FALSE(person.color);
  // The own user: the local user name when no member row names it.
  ASSERT_TRUE(with_repo([](repo::Repo& repo) { return repo.kv_set("user_name", std::string("Ana")).has_value(); }));
  const proto::PersonView own = kv::name_get(ctx(), me->user_id);
  EXPECT_EQ(own.name, "Ana");
  EXPECT_TRUE(own.me);
  EXPECT_EQ(own.trust, proto::TrustState::trusted);
  // A member row whose name is blank gives its colour, not its name.
  ASSERT_TRUE(with_repo([&](repo::Repo& repo) {
    store::MemberRow row{team, g, "reader", std::string("  "), std::string("#abcdef"), "", 1, {}, {}};
    return store::replace_members(repo.db(), team, {row}).has_value();
  }));
  // The member row's name is two blanks and counts as missing, so the stored "Gus" is used, while
  // the colour of the same row is still taken.
  EXPECT_EQ(kv::name_get(ctx(), g).name, "Gus");
  EXPECT_EQ(kv::name_get(ctx(), g).color, "#abcdef");
}

TEST_F(Sharing, PagesSharedWithMeLiveInGuestSpaces) {
  const std::string other = "space-of-bo";
  proto::MeResponse me_answer;
  // The account's own memberships are part of the answer: they are what separates a shared
  // document in an own space from one that needs a guest space.
  me_answer.spaces = {proto::SpaceMembership{team, "team", "owner", 0, "active"}};
  auto shared = [&](const std::string& doc, const std::string& space, std::int64_t at) {
    return proto::SharedDoc{doc, space, "read", std::string("u-bo"), at};
  };
  auto apply = [&](std::vector<proto::SharedDoc> list) {
    // Each call hands over the complete list, not a change to it. A document left out of the next
    // call therefore counts as unshared.
    me_answer.shared = std::move(list);
    auto r = team::apply_shared_with_me(ctx().team, me_answer);
    EXPECT_TRUE(r) << r.error().message();
    std::vector<std::string> ids;
    for (const SpaceRow& row : r.value_or(std::vector<SpaceRow>{})) ids.push_back(row.id);
    return ids;
  };
  listen();
  (void)team_notice();
  // A document of the account's own space is no guest's; two of another
  // space make one guest space.
  EXPECT_EQ(apply({shared("d-own", team, 1), shared("d1", other, 1), shared("d2", other, 2)}),
            std::vector<std::string>{other});
  auto guest_row = space_row(other);
  ASSERT_TRUE(guest_row);
  EXPECT_EQ(guest_row->kind, "team");
  EXPECT_EQ(guest_row->role, "guest");
  EXPECT_EQ(with_repo([](repo::Repo& repo) { return store::list_shared_docs(repo.db()).size(); }), 2u);
  EXPECT_TRUE(team_notice());
  // The same two documents in another order are no change, so there is no notice; in the next call
  // only the time of d2 moves from 2 to 3, and that is enough for one.
  apply({shared("d2", other, 2), shared("d1", other, 1)});
  EXPECT_FALSE(team_notice());
  apply({shared("d1", other, 1), shared("d2", other, 3)});
  EXPECT_TRUE(team_notice());

  // d1 unshared while it is in the guest space: purged; the last one gone
  // takes the guest space with it.
  ASSERT_TRUE(with_repo([&](repo::Repo& repo) { return upsert_doc(repo, "d1", other, "page", 1).has_value(); }));
  // The guest space stays because d2 still needs it, although d1 is gone.
  EXPECT_EQ(apply({shared("d2", other, 3)}), std::vector<std::string>{other});
  EXPECT_FALSE(with_repo([](repo::Repo& repo) { return repo::sync_doc(repo, "d1"); }));
  EXPECT_EQ(apply({}), std::vector<std::string>{});
  EXPECT_FALSE(space_row(other));
  // These are the only events since listen(), so the calls that added shares posted none. The one
  // for d2 comes even though no local document row was made for it here.
  EXPECT_EQ(events(), (std::vector<std::string>{R"({"t":"pageUnshared","space":")" + other + R"(","doc":"d1"})",
                                                R"({"t":"pageUnshared","space":")" + other + R"(","doc":"d2"})"}));

  // Nothing known locally: nothing announced.
  apply({shared("d3", other, 4)});
  team::announce_new_shares(ctx().team, {});
  EXPECT_TRUE(events().empty());
}

TEST_F(Sharing, ADocumentListBringsGrantListsAndTheNewestKeyRecord) {
  SpaceRow member = SpaceRow::make(team, "team", "owner", 0);
  auto record = [](std::int64_t v, std::int64_t epoch) {
    proto::KeyRecord k;
    k.v = v;
    k.epoch = epoch;
    k.wrapped = "x";
    return k;
  };
  proto::DocInfo d;
  d.id = "doc-l";
  d.kind = "page";
  d.shares = std::vector<proto::DocShareDto>{proto::DocShareDto{"doc-l", "u-g", "read", "u-a", 3, std::nullopt}};
  // The highest version wins and, within it, the highest epoch: of 2:1, 5:2 and 5:3 the stored
  // text becomes "5:3".
  d.wrapped_keys = {record(2, 1), record(5, 2), record(5, 3)};
  ASSERT_TRUE(team::apply_doc_list(ctx().team, member, {d}));
  EXPECT_EQ(kv::grants_get(*store, "doc-l").size(), 1u);
  EXPECT_EQ(kv::get(*store, kv::sync_key("dke.", "doc-l")), "5:3");
  // A guest's list is left to the shared keys.
  proto::DocInfo g = d;
  g.id = "doc-g";
  // The content is the same and only the role in the space row differs. The new id matters: what
  // the first call stored for "doc-l" cannot be taken for a result of this one.
  ASSERT_TRUE(team::apply_doc_list(ctx().team, SpaceRow::make("space-of-bo", "team", "guest", 0), {g}));
  EXPECT_TRUE(kv::grants_get(*store, "doc-g").empty());
  EXPECT_FALSE(kv::get(*store, kv::sync_key("dke.", "doc-g")));
}

TEST_F(Sharing, TheInvitationListFollowsTheServer) {
  auto refresh = [&](const std::string& kind, const std::string& role) {
    return run([&]() { return team::refresh_invites(ctx(), SpaceRow::make(team, kind, role, 0)); });
  };
  auto stored = [&]() { return with_repo([&](repo::Repo& repo) { return store::list_invites(repo.db(), team); }); };
  proto::InviteInfo a{"inv-a", team, std::nullopt, "editor", me->user_id, 1, 100, 5, 0, std::nullopt};
  proto::InviteInfo b{"inv-b", team, std::string("doc-1"), "read", me->user_id, 2, 200, 1, 1, std::int64_t{3}};
  const std::string route = "GET /v2/spaces/{space}/invites";
  // A fault with status 200 serves as a prepared answer, and the count 0 keeps it in place for
  // repeated requests until clear_faults().
  fault(route, 200, transport::json_body(proto::InviteListResponse{{a, b}}), 0);
  (void)requests();
  // For these kinds and roles the refresh succeeds without asking. The prepared answer is already
  // in place, so a request sent by mistake would show in the log and fill the stored list.
  for (auto [kind, role] : {std::pair{"personal", "owner"}, {"team", "guest"}, {"team", "editor"}, {"team", "reader"}})
    EXPECT_TRUE(refresh(kind, role));
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(stored().empty());

  // Each rewrite of the list is a team notice for the interface; an answer
  // that changes nothing is none.
  auto team_notices = [&]() {
    return with_repo([&](repo::Repo& repo) { return std::ranges::count(repo.take_changes(), repo::RepoChange::team()); });
  };
  (void)team_notices();
  ASSERT_TRUE(refresh("team", "admin"));
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_EQ(stored()[1], team::invite_row(b));
  EXPECT_EQ(team_notices(), 1);
  ASSERT_TRUE(refresh("team", "admin"));
  EXPECT_EQ(team_notices(), 0);
  // The prepared answer holds the text made from the earlier value, so changing b alone has no
  // effect; the standing fault is cleared and a new one set with uses at 2.
  b.uses = 2;
  clear_faults();
  fault(route, 200, transport::json_body(proto::InviteListResponse{{a, b}}), 1);
  ASSERT_TRUE(refresh("team", "admin"));
  EXPECT_EQ(stored()[1].uses, 2);
  EXPECT_EQ(team_notices(), 1);
  clear_faults();
  fault(route, 404, R"({"code":"not_found","message":"no list"})", 1);
  // A 404 is treated as success and keeps the two stored invitations; the 400 after it is reported
  // as a failure and keeps them too.
  EXPECT_TRUE(refresh("team", "owner"));
  EXPECT_EQ(stored().size(), 2u);
  fault(route, 400, R"({"code":"bad_request","message":"no"})", 1);
  EXPECT_FALSE(refresh("team", "owner"));
  EXPECT_EQ(stored().size(), 2u);
  fault(route, 200, transport::json_body(proto::InviteListResponse{}), 1);
  EXPECT_TRUE(refresh("team", "owner"));
  // Only a successful answer with an empty list removes the stored invitations, which is different
  // from having no list to read.
  EXPECT_TRUE(stored().empty());
}

TEST_F(Sharing, AMovedDocumentTakesEveryKeyVersion) {
  const std::string target = "team-space-2";
  auto target_keys = *crypto::team::derive_space_keys(target, 0, crypto::random_secret<32>().bytes());
  proto::CreateSpaceRequest body{target, "team", crypto::genesis_roster_entry(*me, target, 5, 0),
                                 *crypto::wrap_space_key(target_keys, me->user_id, me->box.public_key), std::nullopt};
  ASSERT_TRUE(run([&]() { return transport::create_space(*transport(), token(), body); }));
  cache().put_space(target_keys);

  const std::string doc = "doc-m";
  // The server has version 1 alone in the old space; versions 2 and 3 are only in the cache, so
  // the move must take its keys from there.
  add_doc(doc, {1, 2, 3});
  const std::string g = guest->keys.user_id;
  ASSERT_TRUE(run([&]() { return team::share_docs_with(ctx(), team, {doc}, g, "read"); }));
  // Sets up the local side of a move that is still to be sent: the document row is already in the
  // target space, and the two entries record where it goes and where it came from.
  auto mark = [&](const std::string& d) {
    ASSERT_TRUE(with_repo([&](repo::Repo& repo) {
      return upsert_doc(repo, d, target, "comments", 3).has_value() &&
             repo.kv_set("moved:" + d, target).has_value() && repo.kv_set("movedfrom:" + d, team).has_value();
    }));
  };
  auto move = [&](const std::string& d, const std::string& to) {
    return run([&]() { return team::push_doc_move(ctx(), team::PendingMove{d, team, to}, "comments"); });
  };
  mark(doc);
  // Stores an outdated key record on purpose, so that "3:0" further down can only have been
  // written by the move.
  ASSERT_TRUE(kv::set(*store, kv::sync_key("dke.", doc), std::string("1:0")));
  (void)requests();
  auto moved = move(doc, target);
  ASSERT_TRUE(moved) << moved.error().message();
  const auto sent = requests();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /v2/spaces/{space}/docs/{doc}/move"), 1);

  auto listed = run([&]() { return transport::list_docs(*transport(), token(), target, 0); });
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->docs.size(), 1u);
  std::vector<std::int64_t> versions;
  for (const proto::KeyRecord& k : listed->docs[0].wrapped_keys) {
    versions.push_back(k.v);
    EXPECT_EQ(k.epoch, 0);
    // Opening with the target's keys shows that each version was sealed anew for the target space
    // and not copied over in its old wrapping.
    auto opened = crypto::open_doc_key(target_keys, doc, k);
    EXPECT_TRUE(opened) << "v" << k.v;
  }
  EXPECT_EQ(versions, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(kv::get(*store, kv::sync_key("dke.", doc)), "3:0");
  // Both entries go once the server has accepted the move; left behind, they would still mark the
  // document as waiting to be moved.
  EXPECT_EQ(with_repo([&](repo::Repo& repo) { return repo.kv_get("moved:" + doc); }), std::nullopt);
  EXPECT_EQ(with_repo([&](repo::Repo& repo) { return repo.kv_get("movedfrom:" + doc); }), std::nullopt);
  const auto grants = kv::grants_get(*store, doc);
  ASSERT_EQ(grants.size(), 1u);
  ASSERT_TRUE(grants[0].proof);
  EXPECT_EQ(grants[0].proof->v, 3);

  // Sent again after an answer that was lost: the target holds it, done.
  mark(doc);
  EXPECT_TRUE(move(doc, target));
  EXPECT_EQ(with_repo([&](repo::Repo& repo) { return repo.kv_get("moved:" + doc); }), std::nullopt);
  // Neither space has it: the move waits.
  cache().put_doc(*crypto::derive_doc_keys("doc-ghost", 1, crypto::random_secret<32>().bytes()));
  mark("doc-ghost");
  auto ghost = move("doc-ghost", target);
  ASSERT_FALSE(ghost);
  EXPECT_EQ(ghost.error().code(), "doc_not_found");
  // The entry survives the failure, so the move can be tried again later.
  EXPECT_TRUE(with_repo([&](repo::Repo& repo) { return repo.kv_get("moved:doc-ghost"); }));
  // Keys not held here.
  auto no_space = move("doc-ghost", "team-unknown");
  ASSERT_FALSE(no_space);
  EXPECT_EQ(no_space.error().message(), "key unavailable: no key for space team-unknown");
  // Here the target's keys are cached and the document's are not, the reverse of the case before,
  // so the error names the document instead of the space.
  auto no_doc = move("doc-none", target);
  ASSERT_FALSE(no_doc);
  EXPECT_EQ(no_doc.error().message(), "key unavailable: no key for doc doc-none");
}

TEST_F(Sharing, AMovedPageCarriesItsAttachments) {
  const std::string target = "team-space-3";
  auto target_keys = *crypto::team::derive_space_keys(target, 0, crypto::random_secret<32>().bytes());
  proto::CreateSpaceRequest body{target, "team", crypto::genesis_roster_entry(*me, target, 5, 0),
                                 *crypto::wrap_space_key(target_keys, me->user_id, me->box.public_key), std::nullopt};
  // The space now exists on the server, but its keys are deliberately not cached yet; the first
  // attempt to carry the attachments depends on that.
  ASSERT_TRUE(run([&]() { return transport::create_space(*transport(), token(), body); }));

  // A page of the team space with two attachments uploaded there; the
  // second is then marked as sealed with its space's keys.
  const std::string page = "page-c";
  std::vector<std::string> atts;
  ASSERT_TRUE(with_repo([&](repo::Repo& repo) {
    if (!store::upsert_space_sync_row(repo.db(), SpaceRow::make(team, "team", "owner", 0))) return false;
    auto made = repo.edit(page, repo::EditOptions::creating(repo::CreateDoc{team, "page"}), [&](Editor& e) {
      e.begin_edit([&] { e.push_op(Path{"m", "parent"}, json::Value(json::Object().set("t", "space").set("id", team))); });
    });
    if (!made) return false;
    for (const char* content : {"own key content", "space key content"}) {
      std::istringstream in(content);
      auto added = repo::add_attachment(repo, page, "f.txt", "text/plain", in, std::nullopt, std::nullopt);
      if (!added) return false;
      atts.push_back(added->first);
    }
    return true;
  }));
  ASSERT_TRUE(run([&]() { return upload_pending_attachments(*ctx().account, cache()); }));
  auto rows = [&]() {
    return with_repo([&](repo::Repo& repo) {
      std::map<std::string, store::AttachmentSyncRow> out;
      // The page index has to be ready before page_index() is used. If it is not, the map stays
      // empty and the size check on the rows catches it.
      if (!repo.ensure_page_index()) return out;
      for (auto& r : store::attachments_to_sync(repo.db(), repo.page_index(), store::AttachmentFilter::all))
        if (r.page_id == page) out.emplace(r.id, r);
      return out;
    });
  };
  const auto before = rows();
  ASSERT_EQ(before.size(), 2u);
  ASSERT_TRUE(before.at(atts[0]).blob_id);
  auto set_key = [&](const std::string& key) {
    // Writes the column directly, and only for the second attachment, so one page holds both
    // kinds: one with a key of its own and one sealed with the space's keys.
    ASSERT_TRUE(with_repo([&](repo::Repo& repo) {
      return repo.db().exec("UPDATE attachment SET blob_key = '" + key + "' WHERE id = '" + atts[1] + "'").has_value();
    }));
  };
  set_key("legacy");
  auto carry = [&]() { return run([&]() { return team::carry_page_attachments(ctx(), team::PendingMove{page, team, target}); }); };
  auto held = [&](const store::AttachmentSyncRow& r) {
    // Asks the server about the target space. A request that fails counts as not held, so an error
    // cannot pass for a successful copy.
    return run([&]() { return transport::has_blob(*transport(), token(), target, *r.blob_id, 0); }).value_or(false);
  };

  // The target's keys are not held yet: the space-key attachment waits.
  auto waiting = carry();
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().message(), "key unavailable: no key for space " + target);

  cache().put_space(target_keys);
  ASSERT_TRUE(carry());
  const auto after = rows();
  // An attachment with its own key does not depend on the space, so its blob id and key stay the
  // same and only the blob has to be present in the target.
  EXPECT_EQ(after.at(atts[0]).blob_id, before.at(atts[0]).blob_id);
  EXPECT_EQ(after.at(atts[0]).blob_key, before.at(atts[0]).blob_key);
  EXPECT_TRUE(held(after.at(atts[0])));
  // The second attachment was bound to the old space's keys. It has to be sealed again, which
  // gives it a key text of its own and a new blob id.
  const store::AttachmentSyncRow& renewed = after.at(atts[1]);
  ASSERT_TRUE(renewed.blob_key);
  EXPECT_NE(*renewed.blob_key, "legacy");
  EXPECT_NE(renewed.blob_id, before.at(atts[1]).blob_id);
  EXPECT_TRUE(held(renewed));
  // The space's keys give the new blob id: the same content, the same id.
  auto reader = FileReader::open(*with_repo([&](repo::Repo& repo) { return repo::attachment_path(repo, renewed.sha256); }));
  ASSERT_TRUE(reader);
  // Computes the id independently from the local file and the target's two blob keys, so the
  // stored id is compared with a value that the carrying code did not supply.
  auto macs = crypto::blobs::blob_macs({target_keys.blob_key(), target_keys.blob_id_key()},
                                       [&](std::span<std::uint8_t> out) { return reader->read_some(out); });
  ASSERT_TRUE(macs);
  EXPECT_EQ(renewed.blob_id, macs->id);

  // "legacy" with a blank after it is a key text, and not a valid one.
  set_key("legacy ");
  // The marker is matched exactly: with the extra blank the value is read as an encoded key, and
  // the decoding error comes back as "tampered" instead of the blob being treated as a space-key
  // one.
  auto bad = carry();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), "tampered");
  EXPECT_EQ(bad.error().message(), "tampered: authentication failed: bad encoding");
}

TEST_F(Sharing, TheLiveSideAdmitsMembersAndGranteesAndRenewsStaleKeys) {
  const std::string doc = "doc-live";
  add_doc(doc, {1});
  const std::string g = guest->keys.user_id;
  const LivePorts ports = context_ports(ctx());
  const SpaceRow row = SpaceRow::make(team, "team", "owner", 0);
  // The space row and the document stay fixed, so the answers below differ only by user and by
  // whether a grant has been made in between.
  auto admit = [&](const std::string& user) { return run([&]() { return ports.team_admit(row, doc, user); }); };
  // The owner is admitted as a member, without any grant on the document; the guest is turned away
  // until one exists.
  EXPECT_TRUE(admit(me->user_id));
  EXPECT_FALSE(admit(g));
  EXPECT_FALSE(admit("u-stranger"));
  ASSERT_TRUE(run([&]() { return team::share_docs_with(ctx(), team, {doc}, g, "read"); }));
  EXPECT_TRUE(admit(g));
  // The grant opens the document to the guest alone and not to other users outside the space.
  EXPECT_FALSE(admit("u-stranger"));

  // The key was given out at the space's current epoch: nothing to renew.
  ASSERT_TRUE(kv::set(*store, kv::sync_key("dke.", doc), std::string("1:0")));
  (void)requests();
  // The stored "1:0" stands for key version 1 at epoch 0, and the space is still at epoch 0. The
  // step must therefore succeed, answer true and send nothing.
  auto step = run([&]() { return ports.share_step(row, doc); });
  ASSERT_TRUE(step);
  EXPECT_TRUE(*step);
  EXPECT_TRUE(requests().empty());
}

}  // namespace sharing_test
}  // namespace plumwick::sync
