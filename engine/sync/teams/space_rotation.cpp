/*
 * Prepares the move of a space to its next epoch: it draws a new key, seals it to each member's
 * box key and links it to the current one. Nothing is sent or stored here; the caller receives the
 * new keys together with the request body. One member whose keys cannot be had stops the whole
 * step, so no request is built that leaves a listed member out.
 */
#include "engine/sync/teams/space_rotation.h"

#include "engine/crypto/primitives.h"
#include "engine/sync/teams/public_keys.h"

namespace plumwick::sync::team {

namespace {

SyncError sealing_failed(const crypto::CryptoError& e) {
  // A key that is unavailable keeps its own error; every other sealing failure is reported as
  // "tampered".
  if (e.kind == crypto::CryptoErrorKind::KeyUnavailable) return SyncError::key_unavailable(e.message);
  return SyncError::server("tampered", e.display());
}

}  // namespace

Step<NextEpoch> seal_next_epoch(SyncContext& ctx, crypto::SpaceKeys current, std::vector<std::string> members) {
  const std::string space(current.space_id());
  const std::int64_t epoch = current.epoch() + 1;
  auto sk = crypto::random_secret<32>();
  auto next = crypto::team::derive_space_keys(space, epoch, sk.bytes());
  if (!next) co_return transport::fail(sealing_failed(next.error()));
  proto::KeyRotationRequest body;
  body.epoch = epoch;
  for (const std::string& user : members) {
    auto box_call = box_key_of(ctx, user);
    auto box = co_await std::move(box_call);
    if (!box) co_return transport::fail(SyncError::server("not_found", "keys of member " + user + " not available"));
    auto envelope = crypto::wrap_space_key(*next, user, *box);
    if (!envelope) co_return transport::fail(sealing_failed(envelope.error()));
    body.envelopes.emplace(user, envelope->wrapped);
  }
  body.chain = crypto::seal_chain_link(*next, current).wrapped_prev;
  co_return NextEpoch{std::move(*next), std::move(body)};
}

}  // namespace plumwick::sync::team
