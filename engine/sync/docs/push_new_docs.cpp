/*
 * Gives new documents their first key and registers them in batches, then brings the local keys in
 * line with the server's for those it already held. Registration seals each document key under a
 * space key and sends it; the answer splits the batch into created documents, whose version is
 * recorded directly, and existing ones, which go through the listing and the key adoption. The
 * adoption also stands alone for callers that have a listing and a set of ids.
 */
#include "engine/crypto/primitives.h"
#include "engine/repo/repo.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/docs/push.h"
#include "engine/sync/docs/roles.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::docs {

namespace {

// With 450 new documents the loop sends three requests, of 200, 200 and 50.
constexpr std::size_t kDocsPerRequest = 200;


}  // namespace

Result<std::int64_t> adopt_listed_keys(const DocsAccount& a, const std::string& space_id,
                                       const std::vector<proto::DocInfo>& listed, const std::set<std::string>& only) {
  std::int64_t updated = 0;
  for (const proto::DocInfo& d : listed) {
    // A listing may hold documents the caller did not ask about; their keys and versions are left
    // alone.
    if (!only.contains(d.id)) continue;
    // The server's keys win over one this device made for the same version.
    for (const crypto::KeyRecord& record : d.wrapped_keys) {
      // A record opens only with the space key of the epoch it was sealed under, so the newest key
      // would not do for an older record.
      std::optional<crypto::SpaceKeys> space = a.keys->space_key(space_id, record.epoch);
      if (!space) {
        a.note("key " + std::to_string(record.v) + " of " + d.id + " is sealed under a space epoch this device lacks");
        continue;
      }
      auto dk = crypto::open_doc_key(*space, d.id, record);
      if (!dk) {
        a.note("key " + std::to_string(record.v) + " of " + d.id + " does not open: " + dk.error().display());
        continue;
      }
      // Compares the key itself, not just its version: an equal key costs no write, a different
      // one under the same version is replaced.
      if (auto held = a.keys->doc_key(d.id, record.v); held && held->dk() == *dk) continue;
      PW_TRY(a.keys->add_doc_key(*a.store, d.id, record.v, *dk));
    }
    // Comes after the keys are stored, so an error while storing one returns before the version is
    // raised.
    PW_TRY(a.store->with_repo([&](repo::Repo& r) { return repo::set_doc_key_ver(r, d.key_version, d.id); }));
    ++updated;
  }
  return updated;
}

Step<std::int64_t> register_new_docs(const DocsAccount& a, const store::SpaceSyncRow& space) {
  if (role::rank(space.role) < role::rank("commenter")) co_return 0;
  std::vector<repo::DocSyncRow> fresh;
  auto read = a.store->with_repo([&](repo::Repo& r) -> Result<void> {
    fresh = repo::sync_docs(r, space.id, store::SyncDocsFor::registering);
    return {};
  });
  if (!read) co_return transport::fail(transport::internal_error(read.error()));
  if (fresh.empty()) co_return 0;

  // The key of the epoch in the space's row is preferred; the newest one held stands in when that
  // epoch's key is not here.
  std::optional<crypto::SpaceKeys> keys = a.keys->space_key(space.id, space.epoch);
  if (!keys) keys = a.keys->newest_space(space.id);
  if (!keys) co_return transport::fail(transport::SyncError::key_unavailable("no key of space " + space.id));

  std::int64_t registered = 0;
  for (std::size_t i = 0; i < fresh.size(); i += kDocsPerRequest) {
    proto::CreateDocsRequest body;
    for (std::size_t j = i; j < std::min(fresh.size(), i + kDocsPerRequest); ++j) {
      const repo::DocSyncRow& d = fresh[j];
      // A key made by an earlier attempt whose answer never came is used
      // again: the server may hold it already.
      std::optional<crypto::Key32> dk;
      if (auto held = a.keys->doc_key(d.id, 1)) dk = held->dk();
      if (!dk) {
        dk = crypto::random_secret<32>();
        // The key must be in the store before the request leaves, or a retry after a lost answer
        // would make a second, different key for version 1.
        if (auto stored = a.keys->add_doc_key(*a.store, d.id, 1, *dk); !stored) co_return transport::fail(transport::internal_error(stored.error()));
      }
      body.docs.push_back({d.id, d.kind, crypto::seal_doc_key(*keys, d.id, 1, dk->bytes())});
    }
    const std::string token = a.token();
    auto sending = transport::create_docs(*a.transport, token, space.id, body);
    auto answer = co_await std::move(sending);
    if (!answer) co_return transport::fail(std::move(answer).error());

    auto recorded = a.store->with_repo([&](repo::Repo& r) -> Result<void> {
      for (const std::string& id : answer->created) PW_TRY(repo::set_doc_key_ver(r, 1, id));
      return {};
    });
    if (!recorded) co_return transport::fail(transport::internal_error(recorded.error()));
    registered += static_cast<std::int64_t>(answer->created.size());

    // Not added to the count, which covers created documents only. One listing serves the whole
    // batch, narrowed to these ids.
    if (!answer->existing.empty()) {
      // Documents the server already held (made on another device, or
      // registered by an attempt whose answer was lost): its keys count.
      auto listing = transport::list_docs(*a.transport, token, space.id, 0);
      auto listed = co_await std::move(listing);
      if (!listed) co_return transport::fail(std::move(listed).error());
      const std::set<std::string> existing(answer->existing.begin(), answer->existing.end());
      auto adopted = adopt_listed_keys(a, space.id, listed->docs, existing);
      if (!adopted) co_return transport::fail(transport::internal_error(adopted.error()));
    }
  }
  co_return registered;
}

}  // namespace plumwick::sync::docs
