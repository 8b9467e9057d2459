/*
 * Seals a document key to each grantee and, when asked, signs new proofs for their grants.
 * grantee_envelopes takes the grants that pass grant_of, looks up each person's box key, wraps the
 * key version for it and calls sign_share_proof if re-signing. Its results stay in the returned
 * struct for the caller to send or store.
 */
#include "engine/sync/teams/envelopes.h"

#include <algorithm>

#include "engine/crypto/doc_keys.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/sign.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/teams/grant_check.h"
#include "engine/sync/teams/public_keys.h"

namespace plumwick::sync::team {

crypto::ShareProof sign_share_proof(SyncContext& ctx, const std::string& doc, const std::string& grantee,
                                    const std::string& role, std::int64_t v) {
  ServerAccount& account = *ctx.account;
  const std::string me = account.user_id();
  // The proof text is built from this grant, the signer and `v`, so a proof holds for one role and
  // one key version; a change of either needs a new signature.
  const proto::DocShareDto grant{doc, grantee, role, {}, 0, std::nullopt};
  const std::string sig = crypto::b64_std(crypto::sign_detached(account.user_keys().sign, share_proof_text(grant, me, v)));
  return crypto::ShareProof{v, me, sig, std::nullopt, std::nullopt};
}

// The arguments are taken by value because the coroutine can start after the caller's temporaries
// are gone: push_doc_move passes a temporary key and awaits in a later statement. `ctx` is a
// reference and must outlive the call.
boost::asio::awaitable<GranteeEnvelopes> grantee_envelopes(SyncContext& ctx, std::string space, std::string doc,
                                                           crypto::SecretBytes dk, std::int64_t v,
                                                           std::optional<std::string> excluded, bool resign) {
  GranteeEnvelopes out;
  auto grants_call = grant_of(ctx, space, doc);
  std::vector<proto::DocShareDto> valid = co_await std::move(grants_call);
  std::erase_if(valid, [&](const proto::DocShareDto& g) { return excluded && g.user_id == *excluded; });
  std::map<std::string, std::string> envelopes;
  std::map<std::string, crypto::ShareProof> proofs;
  for (const proto::DocShareDto& g : valid) {
    auto box_call = box_key_of(ctx, g.user_id);
    const std::optional<crypto::Bytes> box = co_await std::move(box_call);
    if (!box) continue;
    if (auto wrapped = crypto::wrap_doc_key_for(doc, v, dk.bytes(), g.user_id, *box))
      envelopes.insert_or_assign(g.user_id, std::move(*wrapped));
    if (resign) {
      crypto::ShareProof proof = sign_share_proof(ctx, doc, g.user_id, g.role, v);
      // The map gets a copy, because the same proof is moved into the updated grant just below.
      proofs.insert_or_assign(g.user_id, proof);
      proto::DocShareDto updated = g;
      updated.proof = std::move(proof);
      out.updated.push_back(std::move(updated));
    }
  }
  // Empty maps become absent values, which move_key_records copies unchanged into the key record.
  if (!envelopes.empty()) out.envelopes = std::move(envelopes);
  if (!proofs.empty()) out.proofs = std::move(proofs);
  co_return out;
}

}  // namespace plumwick::sync::team
