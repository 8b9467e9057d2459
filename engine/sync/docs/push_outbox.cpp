#include <map>

#include "engine/sync/account/account_store.h"
#include "engine/sync/docs/outbox_seal.h"
#include "engine/sync/docs/push.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::docs {

namespace push_outbox_local {
namespace {

// The batch's changes split by space, outbox order kept within each space,
// at most `kChangesPerRequest` per request.
std::vector<std::vector<OutgoingChange>> requests_of(std::vector<OutgoingChange> changes) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<OutgoingChange>> by_space;
  for (OutgoingChange& c : changes) {
    auto [it, added] = by_space.try_emplace(c.space_id);
    if (added) order.push_back(c.space_id);
    it->second.push_back(std::move(c));
  }
  std::vector<std::vector<OutgoingChange>> out;
  for (const std::string& space : order) {
    std::vector<OutgoingChange>& all = by_space[space];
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

}  // namespace
}  // namespace push_outbox_local
using namespace push_outbox_local;

Step<OutboxCounts> push_outbox_rows(const DocsAccount& a, const std::set<std::string>& held_back) {
  OutboxCounts counts;
  const crypto::DocKeyLookup keys = a.doc_key_lookup();
  while (true) {
    auto batch = take_sealed_batch(*a.store, *a.identity, keys, held_back, kOutboxBatch);
    if (!batch) co_return transport::fail(transport::SyncError::internal(batch.error().message));
    for (const std::string& line : batch->skipped) a.note(line);
    std::int64_t acked = 0;
    std::map<std::string, std::set<std::string>> stale;
    std::vector<std::vector<OutgoingChange>> parts = requests_of(std::move(batch->changes));
    for (std::vector<OutgoingChange>& part : parts) {
      proto::PushChangesRequest body;
      body.changes.reserve(part.size());
      for (const OutgoingChange& c : part) body.changes.push_back(c.dto);
      const std::string token = a.token();
      const std::string space = part.front().space_id;
      auto sending = transport::push_changes(*a.transport, token, space, body);
      auto answer = co_await std::move(sending);
      if (!answer && !refused_for_rights(answer.error())) co_return transport::fail(std::move(answer).error());

      const PushOutcome outcome = answer ? match_results(part, answer->results) : refused_all(part, answer.error());
      for (const PushOutcome::Rejection& r : outcome.rejected)
        a.note("change " + r.doc + "/" + r.actor + ":" + std::to_string(r.ctr) + " rejected: " + r.code +
               (r.message ? ": " + *r.message : std::string()));
      if (auto stored = record_outcome(*a.store, outcome); !stored)
        co_return transport::fail(transport::SyncError::internal(stored.error().message));
      acked += static_cast<std::int64_t>(outcome.acks.size());
      counts.pushed += static_cast<std::int64_t>(outcome.acks.size());
      counts.rejected += static_cast<std::int64_t>(outcome.rejected.size());
      for (std::int64_t id : outcome.stale)
        for (const OutgoingChange& c : part)
          if (c.outbox_id == id) stale[c.space_id].insert(c.dto.doc);
    }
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
