// The grant list of a shared document: its `doc_share` rows, each with the
// signed share proof stored beside them under "sync2.grants." + document
// id; the marker "sync2.sharesigned" (signed grants are in use for this
// account, set once); and the document-key record "sync2.dke." + document
// id, "{version}:{epoch}" of the key distributed last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "engine/proto/shares.h"
#include "engine/store/shares.h"
#include "engine/sync/keys/kv_batch.h"

namespace plumwick::account {
class AccountStore;
}
namespace plumwick::repo {
class Repo;
}

namespace plumwick::sync::kv {

// The rows, each with its stored proof when one is stored for the same user
// and role; an unreadable entry counts as none.
std::vector<proto::DocShareDto> grants_get(account::AccountStore& store, std::string_view doc);
// Raises the recorded version to `v` (an equal version takes the new epoch;
// a lower one changes nothing; nothing is recorded for a negative version
// or epoch 0 when there is no record yet). One hold of the repository lock.
void dke_advance(account::AccountStore& store, std::string_view doc, std::int64_t v, std::int64_t epoch);
// The same with the repository lock held by the caller.
Result<void> dke_advance_in(repo::Repo& repo, std::string_view doc, std::int64_t v, std::int64_t epoch);
// The same, the record read through `kv` (family `kDkeFamily`).
Result<void> dke_advance_in(KvBatch& kv, std::string_view doc, std::int64_t v, std::int64_t epoch);
inline constexpr std::string_view kDkeFamily = "sync2.dke.";
// The recorded epoch; 0 when there is none or it does not read.
std::int64_t dke_epoch(account::AccountStore& store, std::string_view doc);

}  // namespace plumwick::sync::kv

namespace plumwick::sync::team {

// The rows become the list (without proofs) and the proofs the list's own,
// each written only when it changed; failures are dropped (the next store
// compares again).
void store_doc_shares(account::AccountStore& store, std::string_view doc, const std::vector<proto::DocShareDto>& list);
// The same with the repository lock held by the caller; the failure is
// returned.
Result<void> store_doc_shares_in(repo::Repo& repo, std::string_view doc, const std::vector<proto::DocShareDto>& list);
// The same given the document's rows as stored (`current`), the proofs read
// through `kv` (family `kGrantsFamily`).
Result<void> store_doc_shares_in(KvBatch& kv, std::string_view doc, const std::vector<proto::DocShareDto>& list,
                                 const std::vector<store::DocShareRow>& current);
inline constexpr std::string_view kGrantsFamily = "sync2.grants.";
// The proofs of `signed_records` replace those of the same users.
void merge_share_proofs(account::AccountStore& store, std::string_view doc,
                        const std::vector<proto::DocShareDto>& signed_records);
// The last document of `docs` with a row for the user. The caller holds the
// repository lock.
std::optional<std::string> last_doc_shared_with(repo::Repo& repo, const std::vector<std::string>& docs,
                                                std::string_view user);

}  // namespace plumwick::sync::team
