#include <algorithm>
#include <deque>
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

// The outbox's pushable rows, read a batch at a time, each batch after the
// last row of the one before, and handed out a request's worth at a time.
class OutboxParts {
 public:
  OutboxParts(const DocsAccount& a, const std::set<std::string>& held_back) : a_(a), held_back_(held_back) {}

  // The next request's rows; none when the outbox has no more. Rows left
  // in the outbox by a read are added to `skipped`.
  Result<std::optional<Rows>> next(std::vector<std::string>& skipped) {
    while (parts_.empty() && !ended_) {
      auto batch = take_push_batch(*a_.store, held_back_, kOutboxBatch, after_);
      if (!batch) return std::unexpected(batch.error());
      skipped.insert(skipped.end(), batch->skipped.begin(), batch->skipped.end());
      // A short batch was the outbox's last, as far as this push goes:
      // rows written from now on wait for the next push.
      ended_ = batch->read < kOutboxBatch || batch->last_id <= after_;
      after_ = std::max(after_, batch->last_id);
      for (Rows& part : requests_of(std::move(batch->rows))) parts_.push_back(std::move(part));
    }
    if (parts_.empty()) return std::optional<Rows>();
    Rows part = std::move(parts_.front());
    parts_.pop_front();
    return std::optional<Rows>(std::move(part));
  }

 private:
  const DocsAccount& a_;
  const std::set<std::string>& held_back_;
  std::deque<Rows> parts_;
  std::int64_t after_ = 0;
  bool ended_ = false;
};

// The next request's changes, sealed; none when the outbox has no more.
struct NextPart {
  std::optional<SealedBatch> sealed;
  std::vector<std::string> skipped;  // rows left in the outbox, with why
};

Result<NextPart> next_part(const DocsAccount& a, const crypto::DocKeyLookup& keys, OutboxParts& parts) {
  NextPart out;
  const std::optional<Rows> rows = PW_TRY(parts.next(out.skipped));
  if (!rows) return out;
  out.sealed = PW_TRY(seal_rows(*a.store, *a.identity, keys, *rows));
  return out;
}

// What is done while a request is under way: the outcome of the one before
// it stored, and the next request's changes read and sealed.
Step<NextPart> beside_request(const DocsAccount& a, const crypto::DocKeyLookup& keys,
                              std::optional<PushOutcome> answered, OutboxParts& parts) {
  if (answered)
    if (auto stored = record_outcome(*a.store, *answered); !stored) co_return transport::fail(internal(stored.error()));
  auto next = next_part(a, keys, parts);
  if (!next) co_return transport::fail(internal(next.error()));
  co_return std::move(*next);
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
  std::map<std::string, std::set<std::string>> stale;
  OutboxParts parts(a, held_back);
  // One request under way at a time, in outbox order; while it is, the
  // answer before it is stored and the next request's changes read and
  // sealed, so that the server is kept busy from the first request to the
  // last, across the outbox's batches too.
  auto first = next_part(a, keys, parts);
  if (!first) co_return transport::fail(internal(first.error()));
  NextPart next = std::move(*first);
  std::optional<PushOutcome> answered;
  while (true) {
    note(next.skipped);
    if (!next.sealed) break;
    note(next.sealed->skipped);
    const std::vector<OutgoingChange> part = std::move(next.sealed->changes);
    if (part.empty()) {
      auto preparing = beside_request(a, keys, std::move(answered), parts);
      auto prepared = co_await std::move(preparing);
      if (!prepared) co_return transport::fail(std::move(prepared).error());
      answered.reset();
      next = std::move(*prepared);
      continue;
    }
    proto::PushChangesRequest body;
    body.changes.reserve(part.size());
    for (const OutgoingChange& c : part) body.changes.push_back(c.dto);
    const std::string token = a.token();
    const std::string space = part.front().space_id;
    auto sending = transport::push_changes(*a.transport, token, space, body);
    auto preparing = beside_request(a, keys, std::move(answered), parts);
    auto [answer, prepared] = co_await (std::move(sending) && std::move(preparing));
    answered.reset();
    if (!answer && !refused_for_rights(answer.error())) co_return transport::fail(std::move(answer).error());
    if (!prepared) co_return transport::fail(std::move(prepared).error());
    next = std::move(*prepared);

    PushOutcome outcome = answer ? match_results(part, answer->results) : refused_all(part, answer.error());
    for (const PushOutcome::Rejection& r : outcome.rejected)
      a.note("change " + r.doc + "/" + r.actor + ":" + std::to_string(r.ctr) + " rejected: " + r.code +
             (r.message ? ": " + *r.message : std::string()));
    counts.pushed += static_cast<std::int64_t>(outcome.acks.size());
    counts.rejected += static_cast<std::int64_t>(outcome.rejected.size());
    for (std::int64_t id : outcome.stale)
      for (const OutgoingChange& c : part)
        if (c.outbox_id == id) stale[c.space_id].insert(c.dto.doc);
    answered = std::move(outcome);
  }
  if (answered)
    if (auto stored = record_outcome(*a.store, *answered); !stored) co_return transport::fail(internal(stored.error()));
  // Rows refused for a stale key version are sealed anew by the next push,
  // with the keys read here.
  for (auto& [space, docs] : stale) {
    auto refreshing = refresh_keys(a, space, docs);
    auto refreshed = co_await std::move(refreshing);
    if (!refreshed) co_return transport::fail(std::move(refreshed).error());
  }
  co_return counts;
}

}  // namespace plumwick::sync::docs
