#include <map>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "engine/sync/account/account_store.h"
#include "engine/sync/docs/outbox_seal.h"
#include "engine/sync/docs/push.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::docs {

namespace {

using Rows = std::vector<std::pair<store::PendingRow, std::int64_t>>;

// The batch's rows split by space, outbox order kept within each space,
// at most `kChangesPerRequest` per request.
std::vector<Rows> requests_of(Rows rows) {
  std::vector<std::string> order;
  std::map<std::string, Rows> by_space;
  for (auto& r : rows) {
    auto [it, added] = by_space.try_emplace(r.first.space_id);
    if (added) order.push_back(r.first.space_id);
    it->second.push_back(std::move(r));
  }
  std::vector<Rows> out;
  for (const std::string& space : order) {
    Rows& all = by_space[space];
    for (std::size_t i = 0; i < all.size(); i += kChangesPerRequest) {
      const std::size_t end = std::min(all.size(), i + kChangesPerRequest);
      out.emplace_back(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(i)),
                       std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(end)));
    }
  }
  return out;
}

// The space's document list, for the documents whose key version the
// server found stale.
Step<void> refresh_keys(const DocsAccount& a, std::string space, std::set<std::string> docs) {
  const std::string token = a.token();
  auto listing = transport::list_docs(*a.transport, token, space, 0);
  auto listed = co_await std::move(listing);
  if (!listed) co_return transport::fail(std::move(listed).error());
  auto adopted = adopt_listed_keys(a, space, listed->docs, docs);
  if (!adopted) co_return transport::fail(transport::SyncError::internal(adopted.error().message));
  co_return transport::SyncResult<void>{};
}

// A request refused because this account may not write in the space: its
// rows are kept, refused with the server's reason, until a role that writes
// there sends them again; the other spaces' rows still go.
bool refused_for_rights(const transport::SyncError& e) {
  return e.kind() == transport::SyncError::Kind::server && (e.code() == "role_forbidden" || e.code() == "forbidden");
}

PushOutcome refused_all(const std::vector<OutgoingChange>& part, const transport::SyncError& e) {
  PushOutcome out;
  for (const OutgoingChange& c : part)
    out.rejected.push_back({c.outbox_id, c.dto.doc, c.dto.actor, c.dto.ctr, e.code(), e.detail()});
  return out;
}

transport::SyncError internal(const Error& e) { return transport::SyncError::internal(e.message); }

// What is done while a request is under way: the outcome of the one before
// it stored, and the next part sealed (nothing when there is none).
Step<SealedBatch> beside_request(const DocsAccount& a, const crypto::DocKeyLookup& keys,
                                 std::optional<PushOutcome> answered, const Rows* next) {
  if (answered)
    if (auto stored = record_outcome(*a.store, *answered); !stored) co_return transport::fail(internal(stored.error()));
  if (!next) co_return SealedBatch{};
  auto sealed = seal_rows(*a.store, *a.identity, keys, *next);
  if (!sealed) co_return transport::fail(internal(sealed.error()));
  co_return std::move(*sealed);
}

}  // namespace

Step<OutboxCounts> push_outbox_rows(const DocsAccount& a, const std::set<std::string>& held_back) {
  using namespace boost::asio::experimental::awaitable_operators;
  OutboxCounts counts;
  const crypto::DocKeyLookup keys = a.doc_key_lookup();
  std::set<std::string> noted;
  const auto note = [&](const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
      if (noted.insert(line).second) a.note(line);
  };
  while (true) {
    auto batch = take_push_batch(*a.store, held_back, kOutboxBatch);
    if (!batch) co_return transport::fail(internal(batch.error()));
    note(batch->skipped);
    const std::vector<Rows> parts = requests_of(std::move(batch->rows));
    std::int64_t acked = 0;
    std::map<std::string, std::set<std::string>> stale;
    // One request under way at a time, in outbox order; while it is, the
    // answer before it is stored and the next part sealed, so that the
    // server is kept busy.
    std::optional<PushOutcome> answered;
    SealedBatch sealed;
    if (!parts.empty()) {
      auto first = seal_rows(*a.store, *a.identity, keys, parts.front());
      if (!first) co_return transport::fail(internal(first.error()));
      sealed = std::move(*first);
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      note(sealed.skipped);
      const std::vector<OutgoingChange> part = std::move(sealed.changes);
      const Rows* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
      if (part.empty()) {
        auto preparing = beside_request(a, keys, std::move(answered), next);
        auto prepared = co_await std::move(preparing);
        if (!prepared) co_return transport::fail(std::move(prepared).error());
        answered.reset();
        sealed = std::move(*prepared);
        continue;
      }
      proto::PushChangesRequest body;
      body.changes.reserve(part.size());
      for (const OutgoingChange& c : part) body.changes.push_back(c.dto);
      const std::string token = a.token();
      const std::string space = part.front().space_id;
      auto sending = transport::push_changes(*a.transport, token, space, body);
      auto preparing = beside_request(a, keys, std::move(answered), next);
      auto [answer, prepared] = co_await (std::move(sending) && std::move(preparing));
      answered.reset();
      if (!answer && !refused_for_rights(answer.error())) co_return transport::fail(std::move(answer).error());
      if (!prepared) co_return transport::fail(std::move(prepared).error());
      sealed = std::move(*prepared);

      PushOutcome outcome = answer ? match_results(part, answer->results) : refused_all(part, answer.error());
      for (const PushOutcome::Rejection& r : outcome.rejected)
        a.note("change " + r.doc + "/" + r.actor + ":" + std::to_string(r.ctr) + " rejected: " + r.code +
               (r.message ? ": " + *r.message : std::string()));
      acked += static_cast<std::int64_t>(outcome.acks.size());
      counts.pushed += static_cast<std::int64_t>(outcome.acks.size());
      counts.rejected += static_cast<std::int64_t>(outcome.rejected.size());
      for (std::int64_t id : outcome.stale)
        for (const OutgoingChange& c : part)
          if (c.outbox_id == id) stale[c.space_id].insert(c.dto.doc);
      answered = std::move(outcome);
    }
    if (answered)
      if (auto stored = record_outcome(*a.store, *answered); !stored) co_return transport::fail(internal(stored.error()));
    for (auto& [space, docs] : stale) {
      auto refreshing = refresh_keys(a, space, docs);
      auto refreshed = co_await std::move(refreshing);
      if (!refreshed) co_return transport::fail(std::move(refreshed).error());
    }
    // A full batch may have more behind it; one that moved nothing would
    // only be read again.
    if (static_cast<std::int64_t>(batch->taken) < kOutboxBatch || acked == 0) break;
  }
  co_return counts;
}

}  // namespace plumwick::sync::docs
