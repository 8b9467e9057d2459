// The suite dock's requests for this application's sticky notes: which
// account's notes are meant, who may change them, and the replies.
#include <cstdlib>

#include "desktop/link/request_handler.h"
#include "desktop/json/records.h"
#include "desktop/link/sticky_json.h"
#include "desktop/state/app_state.h"
#include "engine/app/app_env.h"
#include "engine/repo/repo.h"
#include "engine/sticky/repo_notes.h"
#include "link/payload.h"
#include "link/suite_apps.h"

namespace plumwick::desktop {

using link::LinkError;
using link::LinkResult;

namespace {

// The account whose sticky notes the dock sees: the remembered one while it
// is open, else the first open account of the list, which is remembered.
LinkResult<AccountPtr> sticky_account(AppState& st) {
  // The remembered id may name an account that is not open now; the choice then falls through to
  // the list, and the setting is overwritten with the account found there.
  if (auto id = st.setting_str("stickyAccount")) {
    if (auto ws = st.account(*id)) return *ws;
  }
  for (const app::AccountEntry& entry : st.accounts_snapshot()) {
    auto ws = st.account(entry.id);
    if (!ws) continue;
    // A failed save is only a missed memory: the next request chooses again.
    (void)bridge::set_setting(st.env(), "stickyAccount", entry.id);
    return *ws;
  }
  return link::fail(link::err_no_account());
}

// For account "a1" and root "r9" this gives "a1/r9"; while there is no root the second part is
// empty and the result is "a1/".
std::string sticky_space(const std::string& account, repo::Repo& repo) {
  return account + "/" + repo::sticky_root(repo).value_or("");
}

// Shared by put and delete. Both work out `space` after the write, so it names the root as the
// write left it.
json::Value write_answer(const repo::StickyWriteResult& w, std::string space) {
  return json::Object{{"conflict", w.conflict}, {"rev", w.rev}, {"text", w.text}, {"space", std::move(space)}};
}

}  // namespace

std::string sticky_root_title_for(std::string_view lang) {
  // Region and script are looked at before the tag is cut down: "zh_TW.UTF-8" and "zh-Hant" end
  // here, while "zh_CN.UTF-8" goes on as "zh" and finds the last row of the table. The comparison
  // is case-sensitive.
  if (lang.starts_with("zh") && (lang.find("TW") != std::string_view::npos ||
                                 lang.find("HK") != std::string_view::npos ||
                                 lang.find("Hant") != std::string_view::npos)) {
    return "便利貼";
  }
  // "pt_BR.UTF-8" becomes "pt". Without a separator the search gives npos, and substr then keeps
  // the whole text.
  const std::string_view base = lang.substr(0, lang.find_first_of("-._"));
  struct Row {
    std::string_view code, title;
  };
  static constexpr Row kTitles[] = {
      {"es", "Notas adhesivas"}, {"fr", "Notes adhésives"},     {"de", "Haftnotizen"},
      {"it", "Note adesive"},    {"pt", "Notas adesivas"},      {"da", "Huskesedler"},
      {"nb", "Huskelapper"},     {"no", "Huskelapper"},         {"sv", "Fästisar"},
      {"pl", "Notatki samoprzylepne"}, {"ro", "Notițe adezive"}, {"ru", "Стикеры"},
      {"tr", "Yapışkan notlar"}, {"hi", "स्टिकी नोट"},          {"ja", "付箋"},
      {"ko", "스티커 메모"},     {"vi", "Ghi chú dán"},         {"id", "Catatan tempel"},
      {"in", "Catatan tempel"},  {"zh", "便笺"},
  };
  // English has no row: "en" runs through the table without a match and gets the default below, as
  // do "C" and an empty text, which fail the length test.
  if (base.size() == 2) {
    for (const Row& row : kTitles) {
      if (row.code == base) return std::string(row.title);
    }
  }
  return "Sticky notes";
}

std::string sticky_root_title(const AppState& st) {
  std::string lang = st.setting_str("language").value_or("");
  // "system" and an empty setting both defer to LANG. A LANG that is set but empty still ends in
  // English, through the default of the lookup.
  if (lang.empty() || lang == "system") {
    const char* env = std::getenv("LANG");
    lang = env ? env : "en";
  }
  return sticky_root_title_for(lang);
}

// The checks run from the cheapest to the dearest: caller, state, setting, account, repository,
// and last the payload. A caller without the right to write is therefore turned away before any
// account is looked up or remembered.
LinkResult<json::Value> handle_sticky_request(AppState* st, const LinkRequest& r) {
  // Whatever is not the list counts as a write and, if it is not a put either, ends in the delete
  // at the bottom. A new sticky action needs its own branch before it is routed here.
  const bool write = r.action != "note.sticky.list";
  // An unidentified caller has an empty `caller_app`, which compares unequal to "dock": it may
  // list the notes but not change them. The `from` text of the message plays no part in this.
  if (write && r.caller_app != "dock") {
    const link::SuiteApp* dock = link::suite_app_by_id("dock");
    return link::fail(LinkError::with_text(LinkError::Kind::denied,
                                           "solo " + std::string(dock ? dock->name : "dock")));
  }
  if (!st) return link::fail(LinkError::io("sin ventana"));
  if (!st->setting_bool("dockStickies", true)) return link::fail(LinkError::disabled());
  auto ws = sticky_account(*st);
  if (!ws) return link::fail(ws.error());
  const std::string title = sticky_root_title(*st);
  const std::string& account = (*ws)->id;

  // The guard lives to the end of the function, so the write and the lookup of the space for its
  // reply happen under one hold of the repository.
  auto guard = (*ws)->repo();
  if (!guard) return link::fail(LinkError::io(guard.error().message));
  repo::Repo& repo = **guard;

  if (r.action == "note.sticky.list") {
    json::Array notes;
    json::Array trashed;
    // Without a root the answer is still a success, with both arrays empty.
    if (auto root = repo::sticky_root(repo)) {
      sticky::StickyList list = sticky::list(repo, *root);
      notes = std::move(*sticky_to_json(list.items).as_array());
      for (std::string& id : list.deleted) trashed.emplace_back(std::move(id));
    }
    return json::Value(json::Object{
        {"space", sticky_space(account, repo)}, {"notes", std::move(notes)}, {"trashed", std::move(trashed)}});
  }
  if (r.action == "note.sticky.put") {
    auto put = link::StickyPut::from_value(r.payload);
    if (!put) return link::fail(link::bad_payload_from_json(std::move(put).error()));
    // An absent base revision stays empty instead of turning into 0, so the engine can tell "no
    // base given" from revision 0. A delete has no such case and passes its base directly.
    std::optional<std::uint64_t> base;
    if (put->base_rev) base = static_cast<std::uint64_t>(*put->base_rev);
    auto written = repo::sticky_put_from_link(repo, title, put->id, put->text, put->color, base);
    if (!written) return link::fail(LinkError::io(written.error().message));
    return write_answer(*written, sticky_space(account, repo));
  }
  auto del = link::StickyDelete::from_value(r.payload);
  if (!del) return link::fail(link::bad_payload_from_json(std::move(del).error()));
  auto deleted = repo::sticky_delete(repo, del->id, static_cast<std::uint64_t>(del->base_rev));
  if (!deleted) return link::fail(LinkError::io(deleted.error().message));
  return write_answer(*deleted, sticky_space(account, repo));
}

}  // namespace plumwick::desktop
