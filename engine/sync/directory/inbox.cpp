/*
 * Delivers the notices queued on this device and fetches those sent to the user, in that order
 * within one step. Outgoing notices wait in the key-value table, are sealed with HPKE to the
 * recipient's key, and leave the queue once posted or found undeliverable. Incoming items are read
 * page by page from a stored cursor, opened, merged into the stored list and saved together with
 * the new cursor. The wake flag and the time of the last poll, kept in the context, decide whether
 * a poll is needed.
 */
#include "engine/sync/directory/inbox.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "common/clock.h"
#include "engine/crypto/hpke.h"
#include "engine/crypto/primitives.h"
#include "engine/proto/codec.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/kv.h"
#include "engine/sync/account/errors.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/tofu.h"
#include "engine/sync/teams/public_keys.h"
#include "engine/sync/keys/tofu.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::directory {

namespace {

using plumwick::directory::Notice;

constexpr std::string_view kCursor = "inbox.cursor";
constexpr std::string_view kOutgoing = "inbox.out.";

// Server answers after which a queued notice can never be delivered.
bool refused_for_good(const SyncError& e) {
  // A failure that is not the server's own answer says nothing about the notice, so it stays
  // queued.
  if (e.kind() != SyncError::Kind::server) return false;
  const std::string& c = e.code();
  return c == "not_found" || c == "too_large" || c == "not_member" || c == "bad_request" || c == "role_forbidden";
}

// A notice that cannot be dropped is sent again by a later pass.
void drop_queued(ServerAccount& account, const std::string& name) {
  auto dropped = account.store().with_repo([&](repo::Repo& repo) { return repo::kv::put(repo, name, std::nullopt); });
  if (!dropped) sync_log("inbox: sent notice not dropped: " + dropped.error().message);
}

}  // namespace

// Anything unreadable gives 0, which reads the inbox from its start; merge_notices then skips the
// ids still stored. One leading "+" is removed because from_chars does not accept it: "+12" gives
// 12, "++12" gives 0.
std::int64_t read_cursor(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  std::string_view s = *text;
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return 0;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The error code catches missing digits and overflow, the end check trailing text such as "12x".
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

// The order matters: a notice from u2 to u1 is bound to "u1|u2". The sender passes the recipient
// first and open_item its own id first, so both build the same text; swapped, the notice would not
// open.
std::string notice_aad(std::string_view recipient, std::string_view sender) {
  std::string aad(recipient);
  aad += '|';
  aad += sender;
  return aad;
}

std::optional<Notice> open_item(const crypto::UserKeys& me, const proto::InboxItem& item) {
  auto sealed = crypto::decode_b64_std(item.sealed);
  if (!sealed) return std::nullopt;
  auto plain = crypto::hpke_open(me.box.secret.bytes(), *sealed, kInboxInfo, notice_aad(me.user_id, item.from));
  if (!plain) return std::nullopt;
  auto payload = proto::read<proto::InboxPayload>(plain->bytes());
  // The sender named inside the sealed content must match the one the server gives for the item,
  // or the item is treated as one that does not open.
  if (!payload || payload->from != item.from) return std::nullopt;
  return Notice{item.id, item.from, item.at, proto::to_value(*payload), false};
}

// New notices go in front in batch order, followed by the stored ones. A stored notice wins over a
// fetched one with the same id, so its read mark survives; within the batch the last copy wins.
// Stored 4 with a batch of 5, 6, 5 gives 6, 5, 4.
std::vector<Notice> merge_notices(std::vector<Notice> stored, const std::vector<Notice>& batch) {
  std::vector<Notice> front;
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
    auto same = [&](const Notice& n) { return n.id == it->id; };
    if (std::ranges::any_of(stored, same) || std::ranges::any_of(front, same)) continue;
    front.push_back(*it);
  }
  std::reverse(front.begin(), front.end());
  front.insert(front.end(), std::make_move_iterator(stored.begin()), std::make_move_iterator(stored.end()));
  return front;
}

// The user's own id needs no pin. Anyone else needs a pinned key that has not changed since, so a
// sender without a pin is not verified.
bool sender_verified(account::AccountStore& store, std::string_view me, std::string_view user) {
  if (user == me) return true;
  return tofu::pin_get(store, user) && tofu::state_of(store, user) != proto::TrustState::changed;
}

Step<void> poll_inbox(SyncContext& ctx) {
  // Cleared before the first page is read, so news arriving during the poll asks for another one.
  ctx.inbox.inbox_wake.exchange(false);
  ServerAccount& account = *ctx.account;
  const crypto::UserKeys& me = account.user_keys();
  auto stored_cursor =
      account.store().with_repo([](repo::Repo& repo) { return read_cursor(repo::rows::sync_kv_get(repo, kCursor)); });
  if (!stored_cursor) co_return transport::fail(SyncError::internal(stored_cursor.error().message));
  std::int64_t cursor = *stored_cursor;

  const std::string own_id = me.user_id;
  for (int page = 0; page < kInboxPagesPerPoll; ++page) {
    auto call = transport::get_inbox(*account.transport(), account.token(), cursor);
    auto answer = co_await std::move(call);
    if (!answer) co_return transport::fail(std::move(answer).error());

    std::vector<Notice> batch;
    for (const proto::InboxItem& item : answer->items) {
      if (auto notice = open_item(me, item)) {
        notice->verified = sender_verified(account.store(), own_id, notice->from);
        batch.push_back(std::move(*notice));
      } else {
        sync_log("inbox: item " + std::to_string(item.id) + " does not open: ignored");
      }
    }
    // The cursor moves past the notices only once they are kept: a poll
    // that could not keep them reads them again.
    const std::int64_t next = std::max(cursor, answer->latest);
    // Notices and cursor are saved in one locked call, the notices first, so a failed save leaves
    // the cursor where it was. The cursor never moves back: at 7, an answer with latest 5 leaves
    // it at 7. It also passes items that did not open, so they are not fetched again.
    auto kept = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
      if (!batch.empty()) {
        PW_TRY(plumwick::directory::inbox_items_put(repo, merge_notices(plumwick::directory::inbox_items(repo), batch)));
        repo.notify_change(repo::RepoChange::team());
      }
      return repo::kv::put(repo, kCursor, std::to_string(next));
    });
    if (!kept) co_return transport::fail(SyncError::internal(kept.error().message));
    // An empty page or a cursor that stands still ends the loop, which would otherwise fetch the
    // same page again.
    const bool more = !answer->items.empty() && next != cursor;
    cursor = next;
    if (!more) break;
  }
  // Reached only when no page failed, so a failed poll does not count as a recent one.
  ctx.inbox.inbox_polled_at.store(wall_ms());
  co_return SyncResult<void>{};
}

Step<void> flush_outgoing_notices(SyncContext& ctx) {
  ServerAccount& account = *ctx.account;
  const std::string me = account.user_id();
  auto listed = account.store().with_repo([](repo::Repo& repo) { return repo::rows::sync_kv_prefix(repo, kOutgoing); });
  if (!listed) co_return transport::fail(SyncError::internal(listed.error().message));
  // The queue is copied out first, so the lock is not held while keys are looked up and notices
  // posted.
  const std::vector<store::KvEntry> queued = std::move(*listed);

  for (const auto& [name, value] : queued) {
    auto notice = proto::read_queued_notice(value);
    // An unreadable entry or a notice to oneself would never be sent, so it is removed instead of
    // being met again in every pass.
    if (!notice || notice->recipient == me) {
      drop_queued(account, name);
      continue;
    }
    const std::string& to = notice->recipient;
    auto lookup = team::box_key_of(ctx, to);
    std::optional<crypto::Bytes> key = co_await std::move(lookup);
    if (!key) {
      sync_log("inbox: no trusted keys for " + to + ", notice dropped");
      drop_queued(account, name);
      continue;
    }
    // A key that does not seal (not 32 bytes) ends the step: this notice and
    // the later ones stay queued.
    auto sealed = crypto::hpke_seal(*key, kInboxInfo, notice_aad(to, me), crypto::as_bytes(proto::to_text(notice->payload)));
    if (!sealed) co_return account::from_crypto(sealed.error());
    auto call = transport::post_inbox(*account.transport(), account.token(), to,
                                      proto::InboxPostRequest{crypto::b64_std(*sealed), std::nullopt});
    auto posted = co_await std::move(call);
    if (!posted) {
      // A failure that may pass ends the step with this notice and the later ones still queued. A
      // final refusal is logged and falls through to the drop, so it cannot block the notices
      // behind it.
      if (!refused_for_good(posted.error())) co_return transport::fail(std::move(posted).error());
      sync_log("inbox: notice for " + to + " refused (" + posted.error().message() + ")");
    }
    // Dropped only after the server answered: a step cut short in between may send a notice twice
    // but does not lose it.
    drop_queued(account, name);
  }
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync::directory

namespace plumwick::sync {

// The queue is flushed even when the poll is skipped as quiet. A failed flush ends the step before
// the poll, with the wake flag still set for the next one.
Step<void> inbox_step(SyncContext& ctx) {
  auto flush = directory::flush_outgoing_notices(ctx);
  SyncResult<void> flushed = co_await std::move(flush);
  if (!flushed) co_return flushed;
  // An unasked poll waits while the live session would have told of news.
  const bool quiet = !ctx.inbox.inbox_wake.load() && ctx.live_connected.load() &&
                     wall_ms() - ctx.inbox.inbox_polled_at.load() < directory::kInboxQuietPollMs;
  if (quiet) co_return SyncResult<void>{};
  auto poll = directory::poll_inbox(ctx);
  co_return co_await std::move(poll);
}

}  // namespace plumwick::sync
