/*
 * Decides whether another user's change or share counts, from what this account holds locally.
 * may_write tries the author's role first and only then builds GrantFacts and passes the author's
 * fitting grants to verify_grant. A grant signed by its own grantee goes on to self_granted, which
 * checks the invitation behind it. A missing key version, signing key or page subtree refuses the
 * grant, while a missing revocation time means that no revocation is known.
 */
#include "engine/sync/keys/write_check.h"

#include <algorithm>

#include "crdt/units/ids.h"
#include "engine/crypto/invites.h"
#include "engine/crypto/sign.h"
#include "engine/crypto/team_signatures.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/invites.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/keys/grants.h"
#include "engine/sync/keys/roles.h"
#include "engine/sync/keys/roster_view.h"
#include "engine/sync/keys/tofu.h"

namespace plumwick::sync::team {

// The signature covers exactly these bytes, so signer and verifier must agree on field order,
// separator and number format; any change here makes existing proofs fail. Document d1 shared with
// u2 as editor by u1 at version 3 gives "plumwick/v2/share|d1|u2|editor|u1|3".
std::string share_proof_text(const proto::DocShareDto& grant, std::string_view by, std::int64_t v) {
  std::string out = "plumwick/v2/share|";
  out += grant.doc_id;
  out += '|';
  out += grant.user_id;
  out += '|';
  out += grant.role;
  out += '|';
  out += by;
  out += '|';
  out += std::to_string(v);
  return out;
}

namespace {

std::optional<std::string> grant_key_of(const GrantFacts& facts, std::string_view user) {
  if (user == facts.own_user) return facts.own_key;
  return facts.sign_key ? facts.sign_key(user) : std::nullopt;
}

// The grantees of the document who granted themselves a share with the
// invitation, first users first (by the time the server took the grant).
std::vector<std::string> invitation_users(const std::vector<proto::DocShareDto>& grants,
                                          const proto::DocShareDto& grant, std::string_view invite_id) {
  // Pointers into the caller's list and to `grant`, valid only during this call; the result holds
  // copies of the user ids.
  std::vector<const proto::DocShareDto*> self_grants;
  bool listed = false;
  for (const proto::DocShareDto& g : grants)
    if (g.proof && g.proof->by == g.user_id && g.proof->invite && g.proof->invite->invite_id == invite_id) {
      self_grants.push_back(&g);
      listed = listed || g.user_id == grant.user_id;
    }
  // The grant under check may not be in the stored list yet. Adding it means that self_granted
  // finds its user in the result.
  if (!listed) self_grants.push_back(&grant);
  // Equal times are ordered by user id, so the order does not depend on how the list was stored.
  std::stable_sort(self_grants.begin(), self_grants.end(), [](const proto::DocShareDto* a, const proto::DocShareDto* b) {
    return std::tie(a->added_at, a->user_id) < std::tie(b->added_at, b->user_id);
  });
  // A user with several grants from one invitation takes up one use, at the place of the earliest.
  std::vector<std::string> users;
  for (const proto::DocShareDto* g : self_grants)
    if (std::find(users.begin(), users.end(), g->user_id) == users.end()) users.push_back(g->user_id);
  return users;
}

// Expects what verify_grant has settled: the proof is present, its signer is the grantee, and the
// share signature matches `grantee_key`.
bool self_granted(const GrantFacts& facts, std::string_view space, const proto::DocShareDto& grant,
                  const Roster& roster, const std::string& grantee_key) {
  const crypto::ShareProof& proof = *grant.proof;
  if (!proof.invite || !proof.invite_sig || !proof.invite->doc) return false;
  const crypto::InviteRecordDto& inv = *proof.invite;
  if (inv.space != space || inv.role != grant.role) return false;
  const std::optional<std::string> inviter_role = roster.role_of(inv.by);
  // The inviter is judged by the roster passed in, so an invitation stops counting once its author
  // has left that roster or may no longer assign the role.
  if (!inviter_role || !role::can_assign(*inviter_role, inv.role, true)) return false;
  const std::optional<std::string> inviter_key = grant_key_of(facts, inv.by);
  // Two separate signatures are needed: the inviter's over the record, then the acceptance,
  // checked against this record, this user and the key that signed the share.
  if (!inviter_key || !crypto::verify_invite_record(inv, *inviter_key)) return false;
  if (!crypto::verify_invite_accept(inv, grant.user_id, grantee_key, *proof.invite_sig)) return false;
  // The invitation admits nobody after its expiry (with the roster's grace),
  // after it was revoked, or beyond its number of uses.
  if (grant.added_at > inv.expires + kInviteGraceMs) return false;
  if (facts.revoked_at)
    if (auto revoked = facts.revoked_at(inv.invite_id); revoked && grant.added_at >= *revoked) return false;
  const std::vector<std::string> users = invitation_users(facts.grants, grant, inv.invite_id);
  // The position is zero-based: with max_uses 2 and users a, b, c, b is at 1 and passes, c is at 2
  // and is refused.
  const auto position = std::find(users.begin(), users.end(), grant.user_id) - users.begin();
  if (position >= inv.max_uses) return false;
  if (!facts.subtree) return false;
  // The invitation covers its page, the pages below it and the comments document of each, whose id
  // is derived from the page id. A page absent from the local index gives an empty list and so a
  // refusal.
  for (const std::string& page : facts.subtree(*inv.doc))
    if (grant.doc_id == page || grant.doc_id == ids::derived_uuid(page, "comments")) return true;
  return false;
}

}  // namespace

bool verify_grant(const GrantFacts& facts, std::string_view space, const proto::DocShareDto& grant,
                  const Roster& roster) {
  if (!grant.proof) return false;
  const crypto::ShareProof& proof = *grant.proof;
  if (!role::is_share_kind(grant.role)) return false;
  // A grant left over from before the user joined must not add to the member's role.
  if (roster.members.contains(grant.user_id)) return false;
  const std::optional<std::int64_t> latest = facts.latest_version ? facts.latest_version(grant.doc_id) : std::nullopt;
  // The version is also part of the signed text, so it cannot be raised without a new signature.
  // Once version 4 is held, a grant signed for 3 stops counting.
  if (!latest || *latest != proof.v) return false;
  const std::optional<std::string> signer_key = grant_key_of(facts, proof.by);
  if (!signer_key || !crypto::verify_signature(*signer_key, share_proof_text(grant, proof.by, proof.v), proof.sig))
    return false;
  if (proof.by != grant.user_id) {
    // Invitation fields belong only to self-signed grants.
    if (proof.invite || proof.invite_sig) return false;
    if (proof.by == facts.own_user) return true;
    const std::optional<std::string> signer_role = roster.role_of(proof.by);
    return signer_role && role::at_least(*signer_role, "editor");
  }
  return self_granted(facts, space, grant, roster, *signer_key);
}

// The callbacks keep references to `keys` and its store and read them when called, so the result
// must not outlive either. The grant list is read once, here.
GrantFacts grant_facts(const AccountKeys& keys, std::string_view space, std::string_view doc) {
  account::AccountStore& store = keys.store();
  GrantFacts f;
  f.own_user = keys.user_id();
  f.own_key = keys.own_sign_pub();
  f.latest_version = [&keys](std::string_view d) { return keys.cache().latest_doc_version(d); };
  f.sign_key = [&store](std::string_view user) { return tofu::pin_get(store, user); };
  f.subtree = [&store](std::string_view page) {
    return store
        .with_repo([&](repo::Repo& repo) -> Result<std::vector<std::string>> {
          PW_TRY(repo.ensure_page_index());
          if (!repo.page_index().summary(page)) return std::vector<std::string>{};
          return repo.page_index().subtree(page);
        })
        .value_or(std::vector<std::string>{});
  };
  // The space id is copied because the view may end before the callback runs.
  f.revoked_at = [&store, space = std::string(space)](std::string_view invite) {
    return store
        .with_repo([&](repo::Repo& repo) {
          std::optional<std::int64_t> out;
          for (const store::InviteRow& row : repo::rows::list_invites(repo, space))
            if (row.id == invite) out = row.revoked_at;
          return out;
        })
        .value_or(std::nullopt);
  };
  f.grants = kv::grants_get(store, doc);
  return f;
}

bool may_write(const AccountKeys& keys, std::string_view space, std::string_view doc, std::string_view kind,
               std::string_view author, std::optional<std::int64_t> roster_seq) {
  if (author == keys.user_id()) return true;
  const std::optional<Roster> roster = keys.rosters().get(space);
  if (!roster) return false;
  const std::string_view right = kind == "comments" ? "comment" : "write";
  // With the roster head at 12, a change taken at 9 is judged by the role held at 9, even if it
  // changed later. One taken at 15 leaves `held` empty, and only a grant can admit it.
  std::optional<std::string> held;
  if (!roster_seq)
    held = roster->role_of(author);
  else if (*roster_seq <= roster->head)
    held = roster_view::role_at(roster->role_history, author, *roster_seq);
  if (held && role::allows(*held, right)) return true;
  const GrantFacts facts = grant_facts(keys, space, doc);
  for (const proto::DocShareDto& g : facts.grants)
    if (g.user_id == author && share_kind_covers(g.role, right) && verify_grant(facts, space, g, *roster)) return true;
  return false;
}

}  // namespace plumwick::sync::team
