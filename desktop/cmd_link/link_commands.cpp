// Bodies of the suite-link commands: requests to other suite applications
// (link_send, link_launch, link_open_back, link_unread), the installed suite
// applications (link_apps), the notes other applications handed over
// (link_pending, link_accept, link_dismiss), a page as Markdown for another
// application (link_page_out), and what the suite's dock is offered: pinned
// pages (set_dock, dock_seen) and sticky notes (sticky_info,
// sticky_set_color).
#include <algorithm>
#include <fstream>
#include <iterator>

#include "desktop/cmd_page/lists.h"
#include "desktop/lib/account_command.h"
#include "desktop/lib/commands.h"
#include "desktop/link/link_out.h"
#include "desktop/link/link_services.h"
#include "desktop/link/outgoing.h"
#include "desktop/link/pending_notes.h"
#include "desktop/link/suite_link.h"
#include "desktop/shell/shell_host.h"
#include "desktop/state/app_state.h"
#include "engine/app/app_env.h"
#include "engine/repo/link_notes.h"
#include "engine/repo/repo.h"
#include "engine/repo/user_ops.h"
#include "engine/sticky/notes.h"
#include "engine/sticky/repo_notes.h"
#include "crdt/sequence/rich_text.h"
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

// Whether the page, database or space a new page would go under is there.
Result<void> parent_exists(repo::Repo& repo, const store::ParentRef& parent) {
  if (parent.kind == store::ParentRef::Kind::space) {
    for (const repo::SpaceRow& row : repo::list_spaces(repo))
      if (row.id == parent.id) return {};
  } else {
    PW_TRY(repo.ensure_page_index());
    if (repo.page_index().row(parent.id)) return {};
  }
  return err_code("not_found", "no existe " + parent.id);
}

// Makes a page of a pending note. The parent and the account are checked
// before the note leaves the list, so a bad request never loses it; once
// taken, it stays taken whatever the page creation answers.
Result<AccountBody> link_accept(Call& c) {
  auto id = PW_TRY(c.args.text("id"));
  auto parent_value = PW_TRY(c.args.value("parent"));
  auto title = PW_TRY(c.args.text("title"));
  auto parent = cmd_page::parent_ref(parent_value);
  if (!parent) return err("bad parent");
  return AccountBody([&c, id, title, parent = *parent](const AccountPtr& ws) -> CommandResult {
    auto found = PW_TRY(ws->with_repo([&](repo::Repo& r) { return parent_exists(r, parent); }));
    if (!found) return std::unexpected(std::move(found).error());
    auto item = pending_notes().take(id);
    if (!item) return err("message gone");
    const repo::LinkNote note = repo::link_note_from_item(*item, title);
    auto page = PW_TRY(ws->with_repo([&](repo::Repo& r) { return r.create_note_from_link(note, parent); }));
    if (!page) return std::unexpected(Error(std::move(page).error().message));
    remove_link_in(c.st.env().data_dir(), id);
    return json::Value(std::move(*page));
  });
}

// The application a link belongs to, by its scheme: mail, calendar or talk.
std::optional<std::string> app_of_link(std::string_view link) {
  for (const char* id : {"mail", "calendar", "talk"}) {
    const link::SuiteApp* row = link::suite_app_by_id(id);
    if (row && row->scheme && link.starts_with(std::string(*row->scheme) + ":")) return std::string(id);
  }
  return std::nullopt;
}

CommandResult link_open_back(Call& c) {
  auto text = PW_TRY(c.args.text("link"));
  auto app = app_of_link(text);
  if (!app) return err("unsupported link");
  if (send_request(*app, "app.open", json::Object{{"link", text}})) return json::Value();
  ShellHost* shell = c.st.shell();
  if (!shell) return err("sin ventana");
  PW_TRY(shell->open_url(text));
  return json::Value();
}

Result<AccountBody> link_page_out(Call& c) {
  auto id = PW_TRY(c.args.text("id"));
  return AccountBody([&c, id](const AccountPtr& ws) -> CommandResult {
    // Under the repository's lock: the page may be open and saving meanwhile.
    std::string title;
    auto exported = PW_TRY(ws->with_repo([&](repo::Repo& r) -> Result<std::filesystem::path> {
      if (const DocState* state = r.load_doc_state(id); state && state->page())
        title = rich_text::plain_text(state->page()->title);
      return export_to_link_out(r, c.st.env().data_dir(), id, title);
    }));
    const std::filesystem::path path = PW_TRY(std::move(exported));
    std::ifstream in(path, std::ios::binary);
    if (!in) return err(std::error_code(errno, std::generic_category()).message());
    std::string md((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return err(std::error_code(errno, std::generic_category()).message());
    return json::Value(json::Object{{"title", title}, {"path", path.string()}, {"md", std::move(md)}});
  });
}

CommandResult sticky_info(Call& c) {
  auto account = PW_TRY(c.args.text("account"));
  const json::Value none = json::Object{{"root", nullptr}, {"colors", json::Object{}}};
  if (c.st.setting_str("stickyAccount") != account) return none;
  auto ws = PW_TRY(c.st.account(account));
  auto repo = PW_TRY(ws->repo());
  auto root = repo::sticky_root(*repo);
  if (!root) return none;
  json::Object colors;
  for (const sticky::StickyNote& note : sticky::list(*repo, *root).items) colors.insert(note.page, note.color);
  return json::Value(json::Object{{"root", *root}, {"colors", std::move(colors)}});
}

Result<RepoBody> sticky_set_color(Call& c) {
  auto id = PW_TRY(c.args.text("id"));
  auto color = PW_TRY(c.args.text("color"));
  return RepoBody([id, color](repo::Repo& r) -> CommandResult {
    auto set = sticky::set_color(r, id, color);
    if (!set) return err(set.error().message);
    return json::Value();
  });
}

}  // namespace

void register_link_commands(CommandTable& t) {
  t.add("link_send", [](Call& c) -> CommandResult {
    auto app = PW_TRY(c.args.text("app"));
    auto action = PW_TRY(c.args.text("action"));
    auto payload = PW_TRY(c.args.value("payload"));
    return send_request(app, action, std::move(payload));
  });
  t.add("link_launch", [](Call& c) -> CommandResult {
    auto app = PW_TRY(c.args.text("app"));
    PW_TRY(send_request(app, "app.open", json::Object{}));
    return json::Value();
  });
  t.add("link_open_back", link_open_back);
  t.add("link_dismiss", [](Call& c) -> CommandResult {
    auto id = PW_TRY(c.args.text("id"));
    (void)pending_notes().take(id);
    remove_link_in(c.st.env().data_dir(), id);
    return json::Value();
  });
  t.add("link_page_out", on_account(link_page_out));
  t.add("set_dock", [](Call& c) -> CommandResult {
    auto account = PW_TRY(c.args.text("account"));
    auto id = PW_TRY(c.args.text("id"));
    auto on = PW_TRY(c.args.boolean("on"));
    PW_TRY(set_dock_cmd(c.st, account, id, on));
    return json::Value();
  });
  t.add("dock_seen", [](Call& c) -> CommandResult {
    auto account = PW_TRY(c.args.text("account"));
    auto id = PW_TRY(c.args.text("id"));
    auto on = PW_TRY(c.args.boolean("on"));
    PW_TRY(update_dock_pins(c.st.env(), account, id, on));
    return json::Value();
  });
  t.add("sticky_info", sticky_info);
  t.add("sticky_set_color", account_command(sticky_set_color));
  t.add("link_accept", on_account(link_accept));
  t.add("link_pending", [](Call&) -> CommandResult { return json::Value(pending_notes().copy()); });
  t.add("link_unread", [](Call&) -> CommandResult {
    auto count = suite_link()->mail_unread_count();
    return count ? json::Value(*count) : json::Value();
  });
  t.add("link_apps", [](Call&) -> CommandResult { return json::Value(installed_suite_apps()); });
}

}  // namespace plumwick::desktop
