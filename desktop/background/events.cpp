/*
 * Turns the account ids arriving on the change-notice channel into "ws" events. An id is only a
 * wake-up signal: what changed stays in the account's repository until run_events_thread takes it
 * out. The vector taken there goes first to sticky_refresh_wanted and then to ws_payload, so both
 * judge the same notices. Both functions only read it.
 */
#include "desktop/background/events.h"

#include <algorithm>
#include <set>
#include <utility>

#include "desktop/link/suite_link.h"
#include "desktop/state/app_state.h"
#include "engine/sticky/repo_notes.h"

namespace plumwick::desktop {

namespace {

// The name a page notice's kind has in the "ws" payload.
std::string_view page_kind_name(repo::RepoChange::Kind kind) {
  switch (kind) {
    case repo::RepoChange::Kind::remote: return "remote";
    case repo::RepoChange::Kind::peers: return "peers";
    case repo::RepoChange::Kind::attachments: return "attachments";
    // Stands for the kind "page"; ws_payload calls this for the four page kinds alone, so tree,
    // team and outbox do not end up here.
    default: return "stored";
  }
}

}  // namespace

json::Value ws_payload(std::string_view account, const std::vector<repo::RepoChange>& notices) {
  bool tree = false, team = false, outbox = false;
  json::Array pages;
  // The views point into `notices`, which outlives the set, so no id is copied for the check. The
  // kind is part of the key: "p1" reported as page, remote, page gives two entries, "stored" and
  // "remote".
  std::set<std::pair<repo::RepoChange::Kind, std::string_view>> seen;
  for (const repo::RepoChange& n : notices) {
    switch (n.kind) {
      case repo::RepoChange::Kind::tree: tree = true; break;
      case repo::RepoChange::Kind::team: team = true; break;
      case repo::RepoChange::Kind::outbox: outbox = true; break;
      case repo::RepoChange::Kind::page:
      case repo::RepoChange::Kind::remote:
      case repo::RepoChange::Kind::peers:
      case repo::RepoChange::Kind::attachments:
        if (seen.emplace(n.kind, n.page_id).second)
          pages.emplace_back(json::Object{{"id", n.page_id}, {"kind", std::string(page_kind_name(n.kind))}});
        break;
    }
  }
  return json::Object{{"account", std::string(account)},
                      {"tree", tree},
                      {"team", team},
                      {"outbox", outbox},
                      {"pages", std::move(pages)}};
}

bool is_sticky_page(repo::Repo& repo, const std::string& root, std::string_view page) {
  if (page == root) return true;
  // An id without a row in the index is not a sticky page. Only the direct parent is compared, so
  // a page two levels below the root gives false.
  const store::PageRow* row = repo.page_index().row(page);
  return row && row->parent.kind == store::ParentRef::Kind::page && row->parent.id == root;
}

bool sticky_refresh_wanted(AppState& st, std::string_view account, const std::vector<repo::RepoChange>& notices) {
  if (!st.setting_bool("dockStickies", true)) return false;
  if (st.setting_str("stickyAccount") != account) return false;
  const bool marked = std::any_of(notices.begin(), notices.end(),
                                  [](const repo::RepoChange& n) { return n.kind == repo::RepoChange::Kind::tree; });
  auto ws = st.account(account);
  // An account that is not open, or has no repository to ask, gives false even when the tree
  // changed.
  if (!ws) return false;
  auto repo = (*ws)->repo();
  if (!repo) return false;
  const std::optional<std::string> root = sticky_root(**repo);
  // Without a root no page can match, so the tree mark alone decides; with the mark set, the pages
  // need no look.
  if (!root || marked) return marked;
  for (const repo::RepoChange& n : notices) {
    // Notices about peers or attachments do not count as a change to a note.
    if (n.kind != repo::RepoChange::Kind::page && n.kind != repo::RepoChange::Kind::remote) continue;
    if (is_sticky_page(**repo, *root, n.page_id)) return true;
  }
  return false;
}

void run_events_thread(AppState& st, std::chrono::milliseconds window) {
  ChangeNotices& channel = *st.change_notices();
  while (auto first = channel.receive()) {
    std::vector<std::string> batch{std::move(*first)};
    // The first id fixes the deadline, so a steady stream cannot put off the batch. With a window
    // of 120 ms, ids at 0 and 100 ms share a batch, and one at 130 ms starts the next.
    const auto deadline = channel.clock().now() + window;
    for (std::string& next : channel.gather_until(deadline))
      if (std::find(batch.begin(), batch.end(), next) == batch.end()) batch.push_back(std::move(next));
    for (const std::string& id : batch) {
      auto ws = st.account(id);
      if (!ws) continue;
      std::vector<repo::RepoChange> notices;
      if (auto repo = (*ws)->repo()) notices = (*repo)->take_changes();
      // An earlier batch may already have taken what this id announced; then there is nothing to
      // emit.
      if (notices.empty()) continue;
      if (sticky_refresh_wanted(st, id, notices)) request_sticky_refresh(st);
      st.emit("ws", ws_payload(id, notices));
    }
  }
}

Result<void> start_events_thread(AppState& st, std::chrono::milliseconds window) {
  // The thread keeps a reference to `st`, which must outlive it; `window` is copied.
  auto started = st.start_thread("plumwick-events", [&st, window] { run_events_thread(st, window); });
  if (!started) return err("hilo de avisos: " + started.error().message);
  return {};
}

}  // namespace plumwick::desktop
