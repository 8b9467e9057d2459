// Bodies of the suite-link commands: the notes other suite applications
// handed over (link_accept, link_pending), the mail application's unread
// count (link_unread) and the installed suite applications (link_apps).
#include <algorithm>

#include "desktop/cmd_page/lists.h"
#include "desktop/lib/commands.h"
#include "desktop/link/link_services.h"
#include "desktop/link/pending_notes.h"
#include "desktop/link/suite_link.h"
#include "desktop/state/app_state.h"
#include "engine/app/app_env.h"
#include "engine/repo/link_notes.h"
#include "engine/repo/repo.h"
#include "link/manifest.h"
#include "link/suite_apps.h"

namespace plumwick::desktop {

namespace {

// The installed suite applications other than this one, in the suite's
// order (applications outside the ranked list last, in table order).
json::Array installed_suite_apps() {
  json::Array apps;
  auto dir = link::apps_dir();
  if (!dir) return apps;
  for (const link::Manifest& m : link::installed_apps(*dir)) {
    if (m.app == "note") continue;
    const link::SuiteApp* row = link::suite_app_by_id(m.app);
    apps.push_back(json::Object{{"app", m.app},
                                {"name", row ? std::string(row->name) : std::string()},
                                {"actions", json::Array(m.actions.begin(), m.actions.end())}});
  }
  std::stable_sort(apps.begin(), apps.end(), [](const json::Value& a, const json::Value& b) {
    return link::suite_app_from_name(a) < link::suite_app_from_name(b);
  });
  return apps;
}

// Makes a page of a pending note. The parent and the account are checked
// before the note leaves the list, so a bad request never loses it; once
// taken, it stays taken whatever the page creation answers.
CommandResult link_accept(Call& c) {
  auto account = PW_TRY(c.args.text("account"));
  auto id = PW_TRY(c.args.text("id"));
  auto parent_value = PW_TRY(c.args.value("parent"));
  auto title = PW_TRY(c.args.text("title"));
  auto parent = cmd_page::parent_ref(parent_value);
  if (!parent) return err("bad parent");
  auto ws = PW_TRY(c.st.account(account));
  auto item = pending_notes().take(id);
  if (!item) return err("message gone");
  const repo::LinkNote note = repo::link_note_from_item(*item, title);
  auto page = PW_TRY(ws->with_repo([&](repo::Repo& r) { return r.create_note_from_link(note, *parent); }));
  if (!page) return std::unexpected(Error(std::move(page).error().message));
  remove_link_in(c.st.env().data_dir(), id);
  return json::Value(std::move(*page));
}

}  // namespace

void register_link_commands(CommandTable& t) {
  t.add("link_accept", link_accept);
  t.add("link_pending", [](Call&) -> CommandResult { return json::Value(pending_notes().copy()); });
  t.add("link_unread", [](Call&) -> CommandResult {
    auto count = suite_link()->mail_unread_count();
    return count ? json::Value(*count) : json::Value();
  });
  t.add("link_apps", [](Call&) -> CommandResult { return json::Value(installed_suite_apps()); });
}

}  // namespace plumwick::desktop
