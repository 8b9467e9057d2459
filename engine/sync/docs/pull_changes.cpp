#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/docs/apply_changes.h"
#include "engine/sync/keys/change_checks.h"
#include "engine/sync/docs/held_changes.h"
#include "engine/sync/docs/log_spaces.h"
#include "engine/sync/docs/page_ahead.h"
#include "engine/sync/docs/pull.h"
#include "engine/sync/docs/pulled_run.h"
#include "engine/sync/docs/refetch.h"
#include "engine/sync/docs/roster_use.h"
#include "engine/sync/docs/unsynced_pages.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/pass_record.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/base/server_ids.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

namespace {

std::string change_name(const proto::ChangeDto& c) { return c.doc + "/" + c.actor + ":" + std::to_string(c.ctr); }

// The kinds of the page's documents whose changes this space's log holds
// (absent: unknown or held elsewhere), their rows read in one statement
// (one by one should that read fail).
std::map<std::string, std::string> kinds_of(repo::Repo& repo, const std::string& space,
                                            const std::vector<proto::ChangeDto>& changes) {
  std::vector<std::string> ids;
  std::set<std::string_view> seen;
  for (const proto::ChangeDto& c : changes)
    if (valid_server_id(c.doc) && seen.insert(c.doc).second) ids.push_back(c.doc);
  std::map<std::string, std::string> out;
  const LogSpaces logs(repo);
  if (auto rows = repo::rows::doc_metas_of(repo, ids)) {
    for (auto& [id, row] : *rows)
      if (logs.holds(id, row.space_id, space) && !row.deleted) out.emplace(id, std::move(row.kind));
    return out;
  }
  for (const std::string& id : ids)
    if (auto row = repo::sync_doc(repo, id); row && logs.holds(id, row->space_id, space) && !row->deleted)
      out[id] = row->kind;
  return out;
}

// This device's own changes come back from the log once the server stored
// them. For each document of the page with such changes, the counter of
// this device's actor it already holds.
std::map<std::string, std::int64_t> own_counters(repo::Repo& repo, const std::map<std::string, std::string>& kinds,
                                                 const std::vector<proto::ChangeDto>& changes) {
  std::map<std::string, std::int64_t> out;
  const std::string own = repo.actor().to_string();
  for (const proto::ChangeDto& c : changes)
    if (c.actor == own && kinds.contains(c.doc) && !out.contains(c.doc))
      out[c.doc] = repo::held_counter(repo, c.doc, repo.actor());
  return out;
}

// A change of this device that its document holds already: nothing to open
// or apply, and nothing to count again (it counted when it was
// acknowledged). The document's applied sequence still follows it.
bool held_own(const std::map<std::string, std::int64_t>& own, const proto::ChangeDto& c, std::string_view actor) {
  auto it = own.find(c.doc);
  if (it == own.end() || c.actor != actor) return false;
  const std::optional<std::int64_t> last = last_counter_of(c.ctr, std::max<std::int64_t>(1, c.n));
  return last && *last <= it->second;
}

// What the pull makes of one change of a page.
enum class Verdict : std::uint8_t {
  take,      // verified: applied
  wait_key,  // the document key of its version is not held yet
  held,      // its device is not tied to a user yet: refused, checked again later
  refused,   // fails its checks: never applied
  skip,      // its document is not held in this space
};

// A guest holds no roster: what was shared with it is checked by the
// server and by the key it was sealed with, as on the live path.
bool write_checked(const SpaceRow& row) { return row.kind == "team" && row.role != "guest"; }

struct Judged {
  Verdict verdict = Verdict::skip;
  std::optional<RemoteChange> change;
  std::string why;
  std::string code = "change_invalid";  // of a page reported for it (UnsyncedPage::code)
};

// `pre`: the change opened already (open_pulled_changes), or none to open
// it here.
Judged judge(const AccountKeys& keys, const ChangeChecks& checks, const SpaceRow& row,
             const std::map<std::string, std::string>& kinds, const RosterUses& uses, const proto::ChangeDto& c,
             std::optional<crypto::CryptoResult<repo::PulledChange>> pre = std::nullopt) {
  auto kind = kinds.find(c.doc);
  if (kind == kinds.end()) return {};
  crypto::CryptoResult<repo::PulledChange> opened = pre ? std::move(*pre) : open_pulled_change(checks, c);
  if (!opened && waits_for_key(opened.error()) && signer_unknown(checks, c.device))
    return {Verdict::held, std::nullopt, opened.error().display()};
  if (!opened && waits_for_key(opened.error())) return {Verdict::wait_key, std::nullopt, opened.error().message};
  if (!opened) return {Verdict::refused, std::nullopt, opened.error().display()};
  const bool checked = write_checked(row);
  if (checked && opened->user != keys.user_id() && sealed_with_retired_key(checks, row.id, c))
    return {Verdict::refused, std::nullopt, "it is sealed with a key version retired before its roster position"};
  if (checked && c.roster_seq && c.seq && !roster_seq_in_order(uses, opened->user, *c.roster_seq, *c.seq))
    return {Verdict::refused, std::nullopt, "it names an older roster position than its author used before",
            "author_may_not_write"};
  if (checked && !keys.may_write(row.id, c.doc, kind->second, opened->user, c.roster_seq))
    return {Verdict::refused, std::nullopt, "its author may not write it", "author_may_not_write"};
  return {Verdict::take, RemoteChange{c.doc, std::move(*opened)}, {}};
}

void log_refused(const proto::ChangeDto& c, const Judged& j) {
  sync_log("change " + change_name(c) + " refused: " + j.why +
           (j.verdict == Verdict::held ? " (checked again by the next pull)" : ""));
}

// The changes refused earlier because their device was not tied to a user:
// read again from the log (a page from each held position not yet read, so
// the stretches between them are not read), those that verify now applied,
// those that still cannot be checked kept, the others dropped.
Step<void> recheck_held(SyncContext& ctx, PassRecord& record, const SpaceRow& row, const ChangeChecks& checks) {
  ServerAccount& account = *ctx.account;
  const AccountKeys& keys = account_keys(ctx);
  std::set<std::int64_t> held;
  RosterUses uses;
  auto read = account.store().with_repo([&](repo::Repo& repo) {
    held = held_changes(repo, row.id);
    uses = load_roster_uses(repo, row.id);
  });
  if (!read) co_return transport::fail(SyncError::internal(read.error().message));
  if (held.empty()) co_return SyncResult<void>{};
  std::vector<RemoteChange> taken;
  std::set<std::int64_t> still;
  std::set<std::int64_t> unread = held;
  while (!unread.empty()) {
    const std::int64_t from = *unread.begin() - 1;
    auto call = transport::get_changes(*account.transport(), account.token(), row.id, from, kChangePage);
    auto page = co_await std::move(call);
    if (!page) co_return transport::fail(std::move(page).error());
    const std::int64_t last = page->changes.empty() ? from : page->changes.back().seq.value_or(from);
    std::map<std::string, std::string> kinds =
        account.store()
            .with_repo([&](repo::Repo& repo) { return kinds_of(repo, row.id, page->changes); })
            .value_or(std::map<std::string, std::string>{});
    for (const proto::ChangeDto& c : page->changes) {
      if (!c.seq || !unread.contains(*c.seq)) continue;
      Judged j = judge(keys, checks, row, kinds, uses, c);
      if (j.verdict == Verdict::take) {
        taken.push_back(std::move(*j.change));
      } else if (j.verdict == Verdict::held || j.verdict == Verdict::wait_key) {
        still.insert(*c.seq);
      } else if (j.verdict == Verdict::refused) {
        log_refused(c, j);
        ++record.refused;
      }
    }
    // Positions the log no longer holds are dropped.
    if (last <= from || !page->has_more) break;
    unread.erase(unread.begin(), unread.upper_bound(last));
  }
  auto lock_call = ctx.apply_lock.lock();
  auto guard = co_await std::move(lock_call);
  AppliedPage done;
  auto applied = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    done = PW_TRY(apply_lent_page(repo, row.id, taken, 0, true));
    return put_held_changes(repo, row.id, std::move(still));
  });
  guard.release();
  if (!applied) co_return transport::fail(SyncError::internal(applied.error().message));
  record.pulled_changes += done.applied;
  co_return SyncResult<void>{};
}

// The changes kept to fetch again (refetch.h): read again from the log (a
// document waiting for an earlier change from the start, so the missing
// change comes with it), applied where they verify and fit now, counted
// otherwise; a change fetched kRefetchTries times in vain is given up and
// its page reported. A change still waiting once the whole log was read
// skips counters its author never used and is applied.
Step<void> refetch_changes(SyncContext& ctx, PassRecord& record, const std::string& space, const ChangeChecks& checks) {
  ServerAccount& account = *ctx.account;
  const AccountKeys& keys = account_keys(ctx);
  Refetch state;
  std::optional<SpaceRow> row;
  RosterUses uses;
  auto read = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    state = load_refetch(repo, space);
    row = repo::rows::space_by_id(repo, space);
    uses = load_roster_uses(repo, space);
    return {};
  });
  if (!read) co_return transport::fail(SyncError::internal(read.error().message));
  if (state.empty() || !row) co_return SyncResult<void>{};
  const std::set<std::string> gap_docs = state.gap_docs();
  std::int64_t from = gap_docs.empty() ? state.changes.begin()->first - 1 : 0;
  const std::int64_t to = state.changes.rbegin()->first;
  std::vector<RemoteChange> taken;
  std::map<std::int64_t, std::pair<std::string, std::string>> why;  // fetched and not verified: code, words
  while (true) {
    auto call = transport::get_changes(*account.transport(), account.token(), space, from, kChangePage);
    auto page = co_await std::move(call);
    if (!page) co_return transport::fail(std::move(page).error());
    std::map<std::string, std::string> kinds =
        account.store()
            .with_repo([&](repo::Repo& repo) { return kinds_of(repo, space, page->changes); })
            .value_or(std::map<std::string, std::string>{});
    for (const proto::ChangeDto& c : page->changes) {
      if (!c.seq || *c.seq <= from || *c.seq > to) continue;
      auto item = state.changes.find(*c.seq);
      const bool wanted = item != state.changes.end() && item->second.doc == c.doc;
      if (!wanted && !gap_docs.contains(c.doc)) continue;
      Judged j = judge(keys, checks, *row, kinds, uses, c);
      if (j.verdict == Verdict::take) {
        if (c.roster_seq && write_checked(*row)) note_roster_use(uses, j.change->change.user, *c.roster_seq, *c.seq);
        taken.push_back(std::move(*j.change));
      } else if (wanted) {
        // A change that could not be checked (no key, no device, not held
        // here) is as good as missing; one that failed its checks is not.
        why[*c.seq] = {j.verdict == Verdict::refused ? j.code : "change_missing",
                       j.why.empty() ? "its document is not held in this space" : j.why};
        sync_log("change " + change_name(c) + " fetched again, not verified: " + why[*c.seq].second);
      }
    }
    const std::int64_t last = page->changes.empty() ? from : page->changes.back().seq.value_or(from);
    if (!page->has_more || last <= from || last >= to) break;
    from = last;
  }

  auto lock_call = ctx.apply_lock.lock();
  auto guard = co_await std::move(lock_call);
  AppliedPage done;
  auto applied = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    done = PW_TRY(apply_lent_page(repo, space, taken, 0, true));
    std::set<std::int64_t> waiting;
    for (const GapHeld& g : done.gaps) waiting.insert(g.seq);
    auto fetched = [&](std::int64_t seq) {
      return std::find_if(taken.begin(), taken.end(), [&](const RemoteChange& c) { return c.change.seq == seq; });
    };
    // First the changes that did not come or did not verify: counted, and
    // given up and reported after their last try.
    std::set<std::string> still_refused;
    for (auto it = state.changes.begin(); it != state.changes.end();) {
      const std::int64_t seq = it->first;
      RefetchItem& item = it->second;
      if (waiting.contains(seq)) {
        ++it;
        continue;
      }
      if (fetched(seq) != taken.end()) {
        it = state.changes.erase(it);
        continue;
      }
      item.gap = false;
      if (++item.tries < kRefetchTries) {
        still_refused.insert(item.doc);
        ++it;
        continue;
      }
      std::string reason = "the server no longer serves one of its changes";
      std::string code = "change_missing";
      if (auto w = why.find(seq); w != why.end()) {
        reason = "a change of it does not verify: " + w->second.second;
        code = w->second.first;
      }
      sync_log("page " + item.doc + " not brought up to date: " + reason);
      PW_TRY(report_unsynced(repo, proto::UnsyncedPage{space, item.doc, reason, code, {}}));
      it = state.changes.erase(it);
    }
    // Then those still waiting although the log was read from its start:
    // unless a change of their page is still to be fetched again, the
    // counters they skip were never used (an edit that was not saved), and
    // nothing is waited for.
    std::vector<RemoteChange> as_they_are;
    for (auto it = state.changes.begin(); it != state.changes.end();) {
      const std::int64_t seq = it->first;
      if (!waiting.contains(seq) || still_refused.contains(it->second.doc)) {
        it->second.gap = it->second.gap || waiting.contains(seq);
        ++it;
        continue;
      }
      sync_log("change " + it->second.doc + " at " + std::to_string(seq) + " applied past unused counters of its author");
      as_they_are.push_back(*fetched(seq));
      it = state.changes.erase(it);
    }
    if (!as_they_are.empty()) {
      const AppliedPage late = PW_TRY(apply_lent_page(repo, space, as_they_are, 0, true, true));
      done.applied += late.applied;
    }
    PW_TRY(save_roster_uses(repo, space, uses));
    return save_refetch(repo, space, std::move(state));
  });
  guard.release();
  if (!applied) co_return transport::fail(SyncError::internal(applied.error().message));
  record.pulled_changes += done.applied;
  co_return SyncResult<void>{};
}

// Writes the pages gathered in `run` (nothing when it holds none). After a
// failed write, the pages asked for ahead are dropped.
Step<void> write_run(SyncContext& ctx, PassRecord& record, const std::string& space, PulledRun& run, PageAhead& ahead) {
  if (run.empty()) co_return SyncResult<void>{};
  ServerAccount& account = *ctx.account;
  auto lock_call = ctx.apply_lock.lock();
  auto guard = co_await std::move(lock_call);
  RunWritten written;
  auto wrote = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    written = write_pulled_run(repo, space, run);
    return {};
  });
  guard.release();
  record.pulled_changes += written.applied;
  if (wrote && !written.failed) co_return SyncResult<void>{};
  std::string why = wrote ? written.failed->message : wrote.error().message;
  // Nothing fetched ahead past a failure is used.
  ahead = PageAhead{};
  co_return transport::fail(SyncError::internal(std::move(why)));
}

}  // namespace

PageAhead first_changes_ahead(SyncContext& ctx, boost::asio::any_io_executor executor, const std::string& space) {
  ServerAccount& account = *ctx.account;
  bool first = false;
  std::string own_actor;
  auto read = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    const std::optional<SpaceRow> row = repo::rows::space_by_id(repo, space);
    first = row && row->pulled_seq == 0 && !repo.kv_get("sync2.repull." + space);
    own_actor = repo.actor().to_string();
    return {};
  });
  if (!read || !first) return PageAhead{};
  AccountKeys& keys = account_keys(ctx);
  std::shared_ptr<const void> keys_owner;
  {
    std::lock_guard lock(ctx.keys_mu);
    keys_owner = ctx.keys;
  }
  return PageAhead::start(std::move(executor), ctx.account, std::move(keys_owner), keys.checks(), space, 0, kChangePage,
                          std::move(own_actor), kFirstPagesAhead, true);
}

Step<void> pull_changes(SyncContext& ctx, PassRecord& record, const std::string& space, PageAhead* first) {
  ServerAccount& account = *ctx.account;
  AccountKeys& keys = account_keys(ctx);
  const ChangeChecks checks = keys.checks();
  // Pages asked for before the pull: their keys are held now.
  PageAhead ahead = first ? std::move(*first) : PageAhead{};
  // The documents of the log not held here that the list was read again
  // for: a page holding one not met before reads it again, so that one
  // registered while the pull goes on finds its row before the cursor passes
  // its changes; one the list leaves unknown does not send it there twice.
  std::set<std::string> looked_up;
  bool keys_refreshed = false;
  // A page whose answer passes its bound is asked again in smaller pages.
  std::int64_t page_size = kChangePage;
  {
    std::optional<SpaceRow> row = account.store()
                                      .with_repo([&](repo::Repo& repo) { return repo::rows::space_by_id(repo, space); })
                                      .value_or(std::nullopt);
    if (row) {
      auto again = recheck_held(ctx, record, *row, checks);
      if (auto done = co_await std::move(again); !done) co_return transport::fail(std::move(done).error());
    }
  }
  // The next page is asked for and opened while this one is applied.
  const auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<const void> keys_owner;
  {
    std::lock_guard lock(ctx.keys_mu);
    keys_owner = ctx.keys;
  }
  // The pages read since the last write, written together (pulled_run.h).
  PulledRun run;
  while (true) {
    std::optional<SpaceRow> row;
    auto read = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
      row = repo::rows::space_by_id(repo, space);
      return {};
    });
    if (!read || !row) {
      auto writing = write_run(ctx, record, space, run, ahead);
      if (auto wrote = co_await std::move(writing); !wrote) co_return transport::fail(std::move(wrote).error());
      if (!read) co_return transport::fail(SyncError::internal(read.error().message));
      co_return SyncResult<void>{};
    }
    // Where the log is read from: the end of the run gathered so far.
    const std::int64_t from = run.empty() ? row->pulled_seq : run.through();
    std::optional<OpenedAhead> fetched;
    // Taken only where it is the request asked now; otherwise it and the
    // pages asked for after it are dropped.
    if (ahead.started() && (ahead.from() != from || ahead.limit() != page_size)) ahead = PageAhead{};
    if (ahead.started()) {
      auto taking = ahead.take();
      fetched = co_await std::move(taking);
    }
    SyncResult<proto::ChangesResponseV2> page;
    if (fetched) {
      page = std::move(fetched->page);
    } else {
      const std::string token = account.token();
      auto call = transport::get_changes(*account.transport(), token, space, from, page_size);
      page = co_await std::move(call);
    }
    if (!page && page_size > 1 && transport::answer_too_long(page.error())) {
      page_size = std::max<std::int64_t>(1, page_size / 10);
      continue;
    }
    if (!page) {
      auto writing = write_run(ctx, record, space, run, ahead);
      if (auto wrote = co_await std::move(writing); !wrote) co_return transport::fail(std::move(wrote).error());
      co_return transport::fail(std::move(page).error());
    }

    std::map<std::string, std::string> kinds;
    std::map<std::string, std::int64_t> own;
    std::string own_actor;
    auto look = [&]() {
      return account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
        kinds = kinds_of(repo, space, page->changes);
        own = own_counters(repo, kinds, page->changes);
        own_actor = repo.actor().to_string();
        return {};
      });
    };
    auto looked = look();
    // A document registered after the list was read: read the list again,
    // so its changes find their row and key.
    bool unknown = false;
    if (looked)
      for (const proto::ChangeDto& c : page->changes)
        if (!kinds.contains(c.doc)) unknown = looked_up.insert(c.doc).second || unknown;
    // What a document holds of this device's changes is read from the
    // store: one the run brings some of is written first.
    const bool own_in_run = looked && std::any_of(page->changes.begin(), page->changes.end(), [&](const proto::ChangeDto& c) {
                              return c.actor == own_actor && run.own_docs.contains(c.doc);
                            });
    if (!looked || unknown || own_in_run) {
      auto writing = write_run(ctx, record, space, run, ahead);
      if (auto wrote = co_await std::move(writing); !wrote) co_return transport::fail(std::move(wrote).error());
      if (!looked) co_return transport::fail(SyncError::internal(looked.error().message));
    }
    if (unknown) {
      auto list_call = pull_doc_list(ctx, space);
      auto listed = co_await std::move(list_call);
      if (!listed) co_return transport::fail(std::move(listed).error());
    }
    if (unknown || own_in_run)
      if (auto r = look(); !r) co_return transport::fail(SyncError::internal(r.error().message));

    std::vector<RemoteChange> verified;
    std::map<std::string, std::int64_t> passed;  // document -> the last of its own changes passed over
    std::set<std::int64_t> held;
    std::vector<GapHeld> refused;
    std::set<std::string> own_docs;  // documents with verified changes of this device's actor
    std::size_t bytes = 0;
    // The roster uses as the pages before this one leave them.
    RosterUses uses = !run.empty() ? run.pages.back().uses
                                   : account.store()
                                         .with_repo([&](repo::Repo& repo) { return load_roster_uses(repo, space); })
                                         .value_or(RosterUses{});
    std::optional<SyncError> wait;
    bool refresh_keys = false;
    std::int64_t through =
        page->has_more && !page->changes.empty() ? page->changes.back().seq.value_or(from) : page->latest_seq;
    // Signatures, seals and decoding first, for the whole page at once; the
    // verdicts then in server order.
    std::vector<bool> wanted(page->changes.size());
    for (std::size_t i = 0; i < page->changes.size(); ++i) {
      const proto::ChangeDto& c = page->changes[i];
      wanted[i] = c.seq && *c.seq > from && kinds.contains(c.doc) && !held_own(own, c, own_actor);
    }
    // Those opened ahead that opened are taken; the others are opened now.
    std::vector<bool> to_open = wanted;
    const std::size_t ahead_count = fetched ? fetched->opened.size() : 0;
    for (std::size_t i = 0; i < ahead_count; ++i)
      if (fetched->opened[i] && fetched->opened[i]->has_value()) to_open[i] = false;
    std::vector<crypto::CryptoResult<repo::PulledChange>> opened =
        open_pulled_changes(checks, page->changes, to_open, kPullOpenThreads, fetched ? &fetched->signed_by : nullptr);
    for (std::size_t i = 0; i < ahead_count; ++i)
      if (wanted[i] && !to_open[i]) opened[i] = std::move(*fetched->opened[i]);
    for (std::size_t i = 0; i < page->changes.size(); ++i) {
      const proto::ChangeDto& c = page->changes[i];
      if (!c.seq || *c.seq <= from) continue;
      if (held_own(own, c, own_actor)) {
        std::int64_t& last = passed[c.doc];
        last = std::max(last, *c.seq);
        continue;
      }
      Judged j = judge(keys, checks, *row, kinds, uses, c, wanted[i] ? std::optional(std::move(opened[i])) : std::nullopt);
      if (j.verdict == Verdict::skip) continue;  // not held here: skipped by the apply as well
      if (j.verdict == Verdict::wait_key && !keys_refreshed) {
        refresh_keys = true;
        break;
      }
      if (j.verdict == Verdict::wait_key) {
        through = *c.seq - 1;
        wait = SyncError::key_unavailable(change_name(c) + ": " + j.why);
        break;
      }
      if (j.verdict != Verdict::take) {
        log_refused(c, j);
        ++record.refused;
        if (j.verdict == Verdict::held)
          held.insert(*c.seq);
        else
          refused.push_back(GapHeld{*c.seq, c.doc});
        continue;
      }
      if (c.roster_seq && write_checked(*row)) note_roster_use(uses, j.change->change.user, *c.roster_seq, *c.seq);
      if (c.actor == own_actor) own_docs.insert(c.doc);
      bytes += c.data.size();
      verified.push_back(std::move(*j.change));
    }
    if (refresh_keys) {
      // A document key rotated after the list was read: its new record does
      // not move the document in the list. The run so far written, the whole
      // list once more, then the same page again (nothing of it applied yet).
      keys_refreshed = true;
      auto writing = write_run(ctx, record, space, run, ahead);
      if (auto wrote = co_await std::move(writing); !wrote) co_return transport::fail(std::move(wrote).error());
      auto list_call = pull_doc_list(ctx, space, true);
      auto listed = co_await std::move(list_call);
      if (!listed) co_return transport::fail(std::move(listed).error());
      continue;
    }

    run.verified.insert(run.verified.end(), std::make_move_iterator(verified.begin()),
                        std::make_move_iterator(verified.end()));
    run.bytes += bytes;
    run.own_docs.merge(own_docs);
    run.pages.push_back(PulledPage{run.verified.size(), std::move(passed), std::move(held), std::move(refused),
                                   std::move(uses), through});
    const bool last = !page->has_more || page->changes.empty();
    // The pages after it, unless they are asked for already.
    if (!wait && !last && !(ahead.started() && ahead.from() == through && ahead.limit() == page_size))
      ahead = PageAhead::start(executor, ctx.account, keys_owner, checks, space, through, page_size, own_actor,
                               kPagesAhead);
    if (wait || last || run.full()) {
      auto writing = write_run(ctx, record, space, run, ahead);
      if (auto wrote = co_await std::move(writing); !wrote) co_return transport::fail(std::move(wrote).error());
    }
    if (wait) co_return transport::fail(std::move(*wait));
    if (last) break;
  }

  auto again = refetch_changes(ctx, record, space, checks);
  if (auto done = co_await std::move(again); !done) co_return transport::fail(std::move(done).error());

  const std::string marker = "sync2.repull." + space;
  auto cleared = account.store().with_repo([&](repo::Repo& repo) -> Result<void> {
    if (repo.kv_get(marker)) PW_TRY(repo.kv_set(marker, std::nullopt));
    return {};
  });
  if (!cleared) co_return transport::fail(SyncError::internal(cleared.error().message));
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync
