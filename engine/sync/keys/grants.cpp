/*
 * Stores who a document is shared with in two places, the share rows and a key-value entry with
 * the signed proofs, and joins them by user and role when reading. The rows decide who is on the
 * list; the entry only adds proofs to them. Writing compares both parts with what is stored and
 * touches only the part that differs. The record of the distributed document key is kept apart
 * from these and moves only to an equal or higher version.
 */
#include "engine/sync/keys/grants.h"

#include "common/log.h"
#include <charconv>
#include <map>
#include <set>

#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/shares.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/sync_kv.h"

namespace plumwick::sync {

namespace {

std::string grants_key(std::string_view doc) { return kv::sync_key("grants.", doc); }
std::string dke_key(std::string_view doc) { return kv::sync_key("dke.", doc); }
const std::string& signed_marker() {
  static const std::string key = kv::sync_key("sharesigned", "");
  return key;
}

// An optional sign, then digits only, no overflow.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.starts_with("-+") || text.starts_with("--")) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used up: "12x" stops at the x and gives no value, as does a number too
  // large for 64 bits.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::vector<proto::DocShareDto> parse_grants(const std::optional<std::string>& text) {
  if (!text) return {};
  auto list = proto::read<std::vector<proto::DocShareDto>>(std::string_view(*text));
  return list ? std::move(*list) : std::vector<proto::DocShareDto>{};
}

proto::DocShareDto from_row(const store::DocShareRow& r) {
  // The proof stays empty because the rows hold none. `store_doc_shares_in` relies on this when it
  // compares the text of a row with the text of a listed share.
  return proto::DocShareDto{r.doc_id, r.user_id, r.role, r.added_by, r.added_at, std::nullopt};
}

std::vector<proto::DocShareDto> with_proofs(std::vector<store::DocShareRow> rows,
                                            const std::vector<proto::DocShareDto>& stored) {
  std::map<std::string, const proto::DocShareDto*, std::less<>> by_user;
  // The map points into `stored`, which has to outlive it. If a user appears twice, the later
  // entry counts.
  for (const proto::DocShareDto& g : stored) by_user.insert_or_assign(g.user_id, &g);
  std::vector<proto::DocShareDto> out;
  for (const store::DocShareRow& r : rows) {
    proto::DocShareDto g = from_row(r);
    auto it = by_user.find(r.user_id);
    // The role must match as well: a proof stored for one role is not shown beside a row that has
    // since been given another.
    if (it != by_user.end() && it->second->role == r.role && it->second->proof) g.proof = it->second->proof;
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace

std::vector<proto::DocShareDto> kv::grants_get(account::AccountStore& store, std::string_view doc) {
  // A stored proof whose user has no row is left out of the result.
  const std::vector<proto::DocShareDto> stored = parse_grants(kv::get(store, grants_key(doc)));
  std::vector<store::DocShareRow> rows =
      store
          .with_repo(
              [&](repo::Repo& repo) { return repo::rows::query_doc_shares(repo, store::ShareScope::document, doc); })
          .value_or(std::vector<store::DocShareRow>{});
  return with_proofs(std::move(rows), stored);
}

Result<void> kv::dke_advance_in(repo::Repo& repo, std::string_view doc, std::int64_t v, std::int64_t epoch) {
  KvBatch kv(repo);
  return dke_advance_in(kv, doc, v, epoch);
}

// With "5:9" stored, version 4 changes nothing, version 5 with epoch 10 writes "5:10", and version
// 6 with epoch 2 writes "6:2". The epoch itself is never compared, only the version.
Result<void> kv::dke_advance_in(KvBatch& kv, std::string_view doc, std::int64_t v, std::int64_t epoch) {
  const std::string key = dke_key(doc);
  const std::optional<std::string> stored = kv.get(key);
  if (stored) {
    const std::string_view text = *stored;
    // Without a colon the whole text is read as the version. A version that does not read counts
    // as 0, so any `v` from 0 up replaces a damaged record.
    if (v < signed_decimal(text.substr(0, text.find(':'))).value_or(0)) return {};
  } else if (v < 0 || epoch == 0) {
    return {};
  }
  std::string value = std::to_string(v) + ":" + std::to_string(epoch);
  // Saves a write when the same version and epoch are reported again.
  if (stored == value) return {};
  return kv.set(key, std::move(value));
}

void kv::dke_advance(account::AccountStore& store, std::string_view doc, std::int64_t v, std::int64_t epoch) {
  // Read and write under one hold of the lock: two advances never interleave,
  // so a lower version can never overwrite a higher one.
  log::warn_if_failed(kSyncTarget, "document key version not kept",
                      store.with_repo([&](repo::Repo& repo) { return dke_advance_in(repo, doc, v, epoch); }));
}

std::int64_t kv::dke_epoch(account::AccountStore& store, std::string_view doc) {
  const std::optional<std::string> stored = kv::get(store, dke_key(doc));
  if (!stored) return 0;
  const std::size_t colon = stored->find(':');
  if (colon == std::string::npos) return 0;
  // Takes what follows the first colon: "7:3" gives 3.
  return signed_decimal(std::string_view(*stored).substr(colon + 1)).value_or(0);
}

Result<void> team::store_doc_shares_in(repo::Repo& repo, std::string_view doc,
                                      const std::vector<proto::DocShareDto>& list) {
  KvBatch kv(repo);
  return store_doc_shares_in(kv, doc, list, repo::rows::query_doc_shares(repo, store::ShareScope::document, doc));
}

// Rows and proofs are compared and written separately, so a new proof for an unchanged share
// leaves the rows alone. The first failure returns at once: when the rows cannot be replaced, the
// proofs and the marker are not touched.
Result<void> team::store_doc_shares_in(KvBatch& kv, std::string_view doc, const std::vector<proto::DocShareDto>& list,
                                      const std::vector<store::DocShareRow>& stored_rows) {
  std::vector<store::DocShareRow> plain;
  std::set<std::string> wanted;
  std::vector<proto::DocShareDto> proofs;
  for (const proto::DocShareDto& g : list) {
    plain.push_back(store::DocShareRow{std::string(doc), g.user_id, g.role, g.added_by, g.added_at});
    proto::DocShareDto bare = g;
    // Brought to the form `from_row` gives, with this document's id and no proof. Otherwise each
    // signed share would look different from its row, and the rows would be replaced at every
    // store.
    bare.doc_id = std::string(doc);
    bare.proof.reset();
    wanted.insert(proto::to_text(bare));
    if (g.proof) proofs.push_back(g);
  }
  // Sets of serialized text make the comparison independent of the order of the rows and of the
  // list.
  std::set<std::string> current;
  for (const store::DocShareRow& r : stored_rows) current.insert(proto::to_text(from_row(r)));
  if (current != wanted) PW_TRY(repo::rows::replace_doc_shares(kv.repo(), doc, plain));
  const std::string key = grants_key(doc);
  const std::optional<std::string> stored = kv.get(key);
  // A list without proofs becomes no value rather than an empty list, so it equals an entry that
  // was never written and causes no write.
  const std::optional<std::string> text =
      proofs.empty() ? std::nullopt : std::optional<std::string>(proto::to_text(proofs));
  if (stored != text) PW_TRY(kv.set(key, text));
  // Set with the first proof that is stored and not cleared here when a later list has none.
  if (!proofs.empty() && !kv.get(signed_marker())) PW_TRY(kv.set(signed_marker(), std::string("1")));
  return {};
}

void team::store_doc_shares(account::AccountStore& store, std::string_view doc,
                            const std::vector<proto::DocShareDto>& list) {
  log::warn_if_failed(kSyncTarget, "page shares not kept",
                      store.with_repo([&](repo::Repo& repo) { return store_doc_shares_in(repo, doc, list); }));
}

void team::merge_share_proofs(account::AccountStore& store, std::string_view doc,
                              const std::vector<proto::DocShareDto>& signed_records) {
  // Nothing to merge, so the list is neither read nor stored again.
  if (signed_records.empty()) return;
  std::vector<proto::DocShareDto> list = kv::grants_get(store, doc);
  for (proto::DocShareDto& g : list)
    for (const proto::DocShareDto& s : signed_records)
      if (s.user_id == g.user_id) {
        // Only users already on the list are matched; a record of someone else adds no share. The
        // first record of a user counts, and one without a proof clears the proof held so far.
        g.proof = s.proof;
        break;
      }
  store_doc_shares(store, doc, list);
}

std::optional<std::string> team::last_doc_shared_with(repo::Repo& repo, const std::vector<std::string>& docs,
                                                      std::string_view user) {
  // Searched from the back, so the first hit is the answer: with rows for the user in the first
  // and second of three documents, the second is returned. The documents before it are not
  // queried.
  for (auto it = docs.rbegin(); it != docs.rend(); ++it)
    for (const store::DocShareRow& r : repo::rows::query_doc_shares(repo, store::ShareScope::document, *it))
      if (r.user_id == user) return *it;
  return std::nullopt;
}

}  // namespace plumwick::sync
