/*
 * Keeps space keys and document keys in memory and moves them between what the server answers, the
 * cache and the sealed key store. One mutex guards the space keys, another the document keys with
 * their epochs; no method holds both, and neither stays locked while keys are opened or stored.
 * Space keys have to be installed before the document records sealed under them, because
 * open_doc_keys finds the space key by the record's epoch. Keys are stored before they are cached,
 * except on the open_doc_keys path, which caches first and leaves undoing that to whoever stores
 * the rows.
 */
#include "engine/sync/keys/key_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/key_store.h"
#include "engine/sync/account/account_store.h"

namespace plumwick::sync {

// Returns a copy, so the caller can go on using the keys after the lock is released, even if
// drop_space removes the entry meanwhile. An unknown space and an unknown epoch both give none.
std::optional<crypto::SpaceKeys> KeyCache::space_key(std::string_view space, std::int64_t epoch) const {
  std::lock_guard lock(space_mu_);
  auto s = spaces_.find(space);
  if (s == spaces_.end()) return std::nullopt;
  auto e = s->second.find(epoch);
  if (e == s->second.end()) return std::nullopt;
  return e->second;
}

std::optional<std::int64_t> KeyCache::latest_epoch(std::string_view space) const {
  std::lock_guard lock(space_mu_);
  auto s = spaces_.find(space);
  if (s == spaces_.end() || s->second.empty()) return std::nullopt;
  // The inner map is ordered by epoch, so its last entry is the highest; the empty check above is
  // what makes rbegin() valid to read.
  return s->second.rbegin()->first;
}

std::optional<crypto::SpaceKeys> KeyCache::newest_space(std::string_view space) const {
  std::lock_guard lock(space_mu_);
  auto s = spaces_.find(space);
  if (s == spaces_.end() || s->second.empty()) return std::nullopt;
  return s->second.rbegin()->second;
}

// A snapshot: keys put later do not appear in it, so code that works through several epochs sees
// one consistent set without holding the lock.
std::map<std::int64_t, crypto::SpaceKeys> KeyCache::space_epochs(std::string_view space) const {
  std::lock_guard lock(space_mu_);
  auto s = spaces_.find(space);
  if (s == spaces_.end()) return {};
  return s->second;
}

void KeyCache::put_space(crypto::SpaceKeys keys) {
  std::lock_guard lock(space_mu_);
  // The epoch is read out before insert_or_assign moves the keys away. Putting an epoch that is
  // already held replaces its keys.
  const std::int64_t epoch = keys.epoch();
  spaces_[keys.space_id()].insert_or_assign(epoch, std::move(keys));
}

std::optional<crypto::DocKeys> KeyCache::doc_key(std::string_view doc, std::int64_t kv) const {
  std::lock_guard lock(doc_mu_);
  auto it = docs_.find(std::pair{std::string(doc), kv});
  if (it == docs_.end()) return std::nullopt;
  return it->second;
}

std::optional<crypto::DocKeys> KeyCache::latest_doc_key(std::string_view doc) const {
  std::lock_guard lock(doc_mu_);
  // Entries of one document sit together, in ascending key version.
  auto it = docs_.lower_bound(std::pair{std::string(doc), std::numeric_limits<std::int64_t>::max()});
  // The search asks for the highest possible version, so it lands on this document only if that
  // very version is held. Otherwise it lands just past the document's last entry: with versions 1
  // and 4 of "a" and version 2 of "b", a search for "a" lands on "b", and the step back below
  // gives version 4.
  if (it != docs_.end() && it->first.first == doc) return it->second;
  // Nothing sorts before the first entry, and an iterator must not be moved back past begin().
  if (it == docs_.begin()) return std::nullopt;
  --it;
  // The entry before may belong to another document, which means that none of this one's keys are
  // held.
  if (it->first.first != doc) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> KeyCache::latest_doc_version(std::string_view doc) const {
  // Takes no lock of its own: latest_doc_key locks doc_mu_, and a std::mutex must not be locked
  // twice by one thread.
  auto keys = latest_doc_key(doc);
  if (!keys) return std::nullopt;
  return keys->kv();
}

std::vector<crypto::DocKeys> KeyCache::all_doc_keys(std::string_view doc) const {
  std::lock_guard lock(doc_mu_);
  std::vector<crypto::DocKeys> out;
  // Starts at the lowest possible version, so negative ones would be included too, and stops at
  // the first entry of another document.
  for (auto it = docs_.lower_bound(std::pair{std::string(doc), std::numeric_limits<std::int64_t>::min()});
       it != docs_.end() && it->first.first == doc; ++it)
    out.push_back(it->second);
  return out;
}

void KeyCache::put_doc(crypto::DocKeys keys) {
  std::lock_guard lock(doc_mu_);
  // The map key is built as a separate value first, since the keys it is read from are moved in
  // the next statement.
  auto key = std::pair{keys.doc_id(), keys.kv()};
  docs_.insert_or_assign(std::move(key), std::move(keys));
}

void KeyCache::forget_doc_key(std::string_view doc, std::int64_t kv) {
  std::lock_guard lock(doc_mu_);
  docs_.erase(std::pair{std::string(doc), kv});
}

Result<void> KeyCache::add_doc_key(account::AccountStore& store, const std::string& doc, std::int64_t kv,
                                   const crypto::Key32& dk) {
  // Derived before anything is written, so a key that cannot be derived leaves neither a row nor a
  // cache entry.
  auto keys = crypto::derive_doc_keys(doc, kv, dk.bytes());
  if (!keys) return err(keys.error().display());
  PW_TRY(store.with_repo([&](repo::Repo& repo) -> Result<void> {
    // Without a local key the write is refused here, before a row is built; the error passes
    // through PW_TRY and put_doc is not reached.
    if (!repo.local_key()) return err(std::string(crypto::kNoLocalKey));
    store::WorkspaceKeyStore table = repo::rows::key_table(repo);
    std::vector<crypto::KeyRowInput> rows;
    rows.push_back({"doc", doc, kv, crypto::SecretBytes(dk.bytes())});
    return crypto::key_store_put(table, rows);
  }));
  put_doc(std::move(*keys));
  return {};
}

void KeyCache::note_doc_epoch(std::string_view space, std::string_view doc, std::int64_t kv, std::int64_t epoch) {
  std::lock_guard lock(doc_mu_);
  auto it = doc_epochs_.find(doc);
  if (it == doc_epochs_.end()) it = doc_epochs_.emplace(std::string(doc), DocEpochs{}).first;
  // A fresh entry has an empty space name and is filled in here. For an entry of another space all
  // its versions are dropped, as epochs are numbered per space and those of two spaces cannot be
  // compared.
  if (it->second.space != space) it->second = DocEpochs{std::string(space), {}};
  it->second.by_version.insert_or_assign(kv, epoch);
}

std::optional<std::int64_t> KeyCache::doc_epoch(std::string_view space, std::string_view doc, std::int64_t kv) const {
  std::lock_guard lock(doc_mu_);
  auto it = doc_epochs_.find(doc);
  // An epoch noted for another space counts as unknown, so the caller does not match it against
  // this space's epochs.
  if (it == doc_epochs_.end() || it->second.space != space) return std::nullopt;
  auto v = it->second.by_version.find(kv);
  if (v == it->second.by_version.end()) return std::nullopt;
  return v->second;
}

std::optional<KeyCache::DocEpochs> KeyCache::doc_epochs(std::string_view doc) const {
  std::lock_guard lock(doc_mu_);
  auto it = doc_epochs_.find(doc);
  if (it == doc_epochs_.end()) return std::nullopt;
  return it->second;
}

void KeyCache::put_doc_epochs(std::string_view doc, DocEpochs epochs) {
  std::lock_guard lock(doc_mu_);
  doc_epochs_.insert_or_assign(std::string(doc), std::move(epochs));
}

// With epochs by version {1: 2, 2: 2, 3: 5, 4: 4}, version 1 was retired in 4: version 2 shares
// its epoch and does not count, version 3 gives 5, and version 4 lowers that to 4. Version 3 gives
// none, as 4 is not above 5. The whole range is scanned because epochs need not rise with the
// version.
std::optional<std::int64_t> KeyCache::retired_in(std::string_view space, std::string_view doc, std::int64_t kv) const {
  std::lock_guard lock(doc_mu_);
  auto it = doc_epochs_.find(doc);
  if (it == doc_epochs_.end() || it->second.space != space) return std::nullopt;
  const std::map<std::int64_t, std::int64_t>& by_version = it->second.by_version;
  auto own = by_version.find(kv);
  if (own == by_version.end()) return std::nullopt;
  std::optional<std::int64_t> out;
  for (auto later = std::next(own); later != by_version.end(); ++later)
    if (later->second > own->second && (!out || later->second < *out)) out = later->second;
  return out;
}

void KeyCache::drop_space(std::string_view space) {
  std::lock_guard lock(space_mu_);
  // Erased through the iterator because find accepts a string_view through std::less<>, which
  // spares building a std::string.
  if (auto s = spaces_.find(space); s != spaces_.end()) spaces_.erase(s);
}

// Rows of other kinds and rows whose keys cannot be derived are passed over without an error, so
// one bad row does not keep the rest from loading. The rows carry no sealing epoch for document
// keys; that is noted separately, by put_doc_epochs or note_doc_epoch.
void KeyCache::load(const std::vector<crypto::OpenedKeyRow>& rows) {
  for (const crypto::OpenedKeyRow& row : rows) {
    if (row.plaintext.size() != 32) continue;
    if (row.kind == "space") {
      if (auto keys = crypto::team::derive_space_keys(row.ref, row.ver, row.plaintext.bytes())) put_space(std::move(*keys));
    } else if (row.kind == "doc") {
      if (auto keys = crypto::derive_doc_keys(row.ref, row.ver, row.plaintext.bytes())) put_doc(std::move(*keys));
    }
  }
}

crypto::DocKeyLookup KeyCache::doc_lookup() const {
  // The lookup captures this, so the cache must outlive every copy of it. It reads the cache at
  // the time of each call and therefore sees keys added after it was made.
  return [this](std::string_view doc, std::int64_t kv) { return doc_key(doc, kv); };
}

namespace {

using Epochs = std::map<std::int64_t, crypto::SpaceKeys>;

// The pointer leads into one of the two maps. Inserting other epochs into a std::map does not move
// existing entries, so it stays valid while learned grows.
const crypto::SpaceKeys* find_epoch(const Epochs& held, const Epochs& learned, std::int64_t epoch) {
  if (auto it = learned.find(epoch); it != learned.end()) return &it->second;
  if (auto it = held.find(epoch); it != held.end()) return &it->second;
  return nullptr;
}

const crypto::ChainLinkDto* link_of(const std::vector<crypto::ChainLinkDto>& chain, std::int64_t epoch) {
  for (const crypto::ChainLinkDto& l : chain)
    if (l.epoch == epoch) return &l;
  return nullptr;
}

// All epochs go to the store in one key_store_put call, and the rows hold their own copies of the
// secret bytes.
Result<void> store_space_rows(account::AccountStore& store, std::string_view space, const Epochs& learned) {
  std::vector<crypto::KeyRowInput> rows;
  for (const auto& [epoch, keys] : learned)
    rows.push_back({"space", std::string(space), epoch, crypto::SecretBytes(keys.sk().bytes())});
  return store.with_repo([&](repo::Repo& repo) -> Result<void> {
    store::WorkspaceKeyStore table = repo::rows::key_table(repo);
    return crypto::key_store_put(table, rows);
  });
}

// The keys of `answer` that pass the checks against the epochs `held`, by
// epoch, or the reason of the first check that fails.
Checked<Epochs, std::string> check_space_keys(const Epochs& held, const crypto::UserKeys& me, std::string_view space,
                                              const proto::SpaceKeysResponse& answer) {
  using Fail = std::unexpected<std::string>;

  std::vector<const crypto::EnvelopeDto*> mine;
  // An envelope that names no user is taken as meant for this one; those naming another user are
  // left out.
  for (const crypto::EnvelopeDto& env : answer.envelopes)
    if (!env.user_id || *env.user_id == me.user_id) mine.push_back(&env);
  // Ascending order puts epoch n - 1 into learned before epoch n is checked against it. With epoch
  // 3 held and envelopes for 5 and 4, epoch 4 is checked against 3 and then 5 against 4.
  std::stable_sort(mine.begin(), mine.end(), [](auto* a, auto* b) { return a->epoch < b->epoch; });

  Epochs learned;
  for (const crypto::EnvelopeDto* env : mine) {
    // A key already held is not replaced by an answer, and of two envelopes for one epoch the
    // first in the answer counts, as the sort is stable.
    if (find_epoch(held, learned, env->epoch)) continue;
    auto keys = crypto::unwrap_space_key(me, space, *env);
    if (!keys) return Fail(keys.error().display());
    if (env->epoch > 0) {
      if (const crypto::SpaceKeys* prev = find_epoch(held, learned, env->epoch - 1)) {
        const crypto::ChainLinkDto* link = link_of(answer.chain, env->epoch);
        if (!link) return Fail(fmt::format("space {}: no chain link for epoch {}", space, env->epoch));
        auto opened = crypto::open_chain_link(*keys, *link);
        if (!opened) return Fail(fmt::format("space {}: the chain link of epoch {} does not open", space, env->epoch));
        // The link of epoch n is opened with the new key and must give exactly the secret known
        // for n - 1. This ties the new key to the known one; any mismatch rejects the whole
        // answer, including epochs already in learned.
        if (!(opened->sk() == prev->sk()))
          return Fail(fmt::format("space {}: epoch {} does not chain to epoch {}", space, env->epoch, env->epoch - 1));
      }
    }
    learned.insert_or_assign(env->epoch, std::move(*keys));
  }

  // Older epochs through the chain, newest link first so that each opened
  // key opens the link below it.
  std::vector<const crypto::ChainLinkDto*> links;
  for (const crypto::ChainLinkDto& l : answer.chain) links.push_back(&l);
  std::stable_sort(links.begin(), links.end(), [](auto* a, auto* b) { return a->epoch > b->epoch; });
  for (const crypto::ChainLinkDto* link : links) {
    if (link->epoch <= 0) continue;
    const crypto::SpaceKeys* newer = find_epoch(held, learned, link->epoch);
    // Needs a key to open the link with, and leaves a predecessor that is already known as it is.
    // With only epoch 5 known, links 5, 4 and 3 teach epochs 4, 3 and 2 in turn.
    if (!newer || find_epoch(held, learned, link->epoch - 1)) continue;
    auto older = crypto::open_chain_link(*newer, *link);
    // Unlike in the envelope loop, a link that does not open is no failure: history below it just
    // stays unknown unless another key reaches it.
    if (!older) continue;
    learned.insert_or_assign(link->epoch - 1, std::move(*older));
  }

  return learned;
}

}  // namespace

Result<void> KeyCache::keep_space_key(account::AccountStore& store, const crypto::SpaceKeys& keys) {
  // PW_TRY returns on a failed store, so put_space runs only once the row is written.
  PW_TRY(store_space_rows(store, keys.space_id(), {{keys.epoch(), keys}}));
  put_space(keys);
  return {};
}

// There are two layers of result: the outer error is a failed store, while a failed check comes
// back as a successful outer result holding the reason. Callers have to look at both.
Result<SpaceKeysChecked> install_space_keys(KeyCache& cache, account::AccountStore& store, const crypto::UserKeys& me,
                                            std::string_view space, const proto::SpaceKeysResponse& answer) {
  auto learned = check_space_keys(cache.space_epochs(space), me, space, answer);
  if (!learned) return SpaceKeysChecked(std::unexpected(std::move(learned).error()));
  // An answer that teaches nothing new skips the store and returns an empty list, which is a
  // success.
  if (!learned->empty()) PW_TRY(store_space_rows(store, space, *learned));
  std::vector<std::int64_t> epochs;
  for (const auto& [epoch, keys] : *learned) {
    epochs.push_back(epoch);
    cache.put_space(keys);
  }
  return SpaceKeysChecked(std::move(epochs));
}

OpenedKeyRecord open_key_record(const crypto::SpaceKeys& space, std::string_view doc, const proto::KeyRecord& record) {
  OpenedKeyRecord out{crypto::open_doc_key(space, doc, record), std::nullopt};
  // Keys are derived only from an opened record, so keys is empty exactly when dk holds an error;
  // test dk before reading keys.
  if (out.dk) out.keys = crypto::derive_doc_keys(doc, record.v, out.dk->bytes());
  return out;
}

std::vector<std::optional<OpenedKeyRecord>> open_key_records(const KeyCache& cache,
                                                             const std::map<std::int64_t, crypto::SpaceKeys>& epochs,
                                                             std::string_view doc,
                                                             const std::vector<proto::KeyRecord>& records, bool reopen) {
  // The result has one slot per record, so an index means the same in both lists; an empty slot
  // says the record was not opened here.
  std::vector<std::optional<OpenedKeyRecord>> out(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const proto::KeyRecord& record = records[i];
    auto space = epochs.find(record.epoch);
    if (space == epochs.end()) continue;
    // Cached already with its epoch in this space known: passed over.
    if (!reopen && cache.doc_key(doc, record.v) && cache.doc_epoch(space->second.space_id(), doc, record.v) == record.epoch)
      continue;
    out[i] = open_key_record(space->second, doc, record);
  }
  return out;
}

Result<void> open_doc_keys(KeyCache& cache, std::string_view space, std::string_view doc,
                           const std::vector<proto::KeyRecord>& records, bool reopen,
                           std::vector<crypto::KeyRowInput>& rows,
                           const std::vector<std::optional<OpenedKeyRecord>>* opened) {
  // A record that does not open ends the loop; the versions opened before
  // it keep their rows, as they stay cached and changes are read with them.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const proto::KeyRecord& record = records[i];
    const bool cached = static_cast<bool>(cache.doc_key(doc, record.v));
    if (!reopen && cached && cache.doc_epoch(space, doc, record.v) == record.epoch) continue;
    auto space_keys = cache.space_key(space, record.epoch);
    if (!space_keys) continue;
    std::optional<OpenedKeyRecord> here;
    // Uses the record opened ahead if its slot is filled; a missing list, a short one or an empty
    // slot leads to opening it here, with here owning the result that one points to.
    const OpenedKeyRecord* one = opened && i < opened->size() && (*opened)[i] ? &*(*opened)[i] : nullptr;
    if (!one) one = &here.emplace(open_key_record(*space_keys, doc, record));
    // The seal binds the epoch: a record that opens tells it truly.
    if (!one->dk && !reopen && cached) continue;  // the key held stays; its epoch stays unknown
    if (!one->dk) return std::unexpected(Error(one->dk.error()));
    // Noted for cached keys as well: keys loaded from the store come without an epoch, and this is
    // where they get it.
    cache.note_doc_epoch(space, doc, record.v, record.epoch);
    // The held key stays and needs no new row; only its epoch was missing.
    if (!reopen && cached) continue;
    if (!*one->keys) return std::unexpected(Error(one->keys->error()));
    cache.put_doc(**one->keys);
    // A row is added only for a key this call has just cached, so rows tells the caller exactly
    // which versions to forget if its store fails.
    rows.push_back({"doc", std::string(doc), record.v, crypto::SecretBytes(one->dk->bytes())});
  }
  return {};
}

Result<void> install_doc_keys(KeyCache& cache, crypto::KeyStoreTable& table, std::string_view space,
                              std::string_view doc, const std::vector<proto::KeyRecord>& records, bool reopen) {
  // Copied before open_doc_keys runs, as reopening overwrites cached versions and the old keys
  // could not be recovered afterwards.
  const std::vector<crypto::DocKeys> held = cache.all_doc_keys(doc);
  std::vector<crypto::KeyRowInput> rows;
  Result<void> opened = open_doc_keys(cache, space, doc, records, reopen, rows);
  // Nothing was cached, so there is nothing to store or undo; the result may still be a record's
  // error.
  if (rows.empty()) return opened;
  if (auto stored = crypto::key_store_put(table, rows); !stored) {
    // Nothing is held only in memory: the cache goes back to what it held,
    // and the next re-read opens and stores the keys again.
    for (const crypto::KeyRowInput& row : rows) {
      // With versions 1 and 2 held, and 2 and 3 reopened, a failed store puts the old 2 back and
      // removes 3. Noted epochs remain, yet 3 is opened again next time, since skipping a record
      // also requires its key to be cached.
      cache.forget_doc_key(doc, row.ver);
      for (const crypto::DocKeys& keys : held)
        if (keys.kv() == row.ver) cache.put_doc(keys);
    }
    return stored;
  }
  // The rows are stored by now, but an error from a later record still reaches the caller.
  return opened;
}

}  // namespace plumwick::sync
