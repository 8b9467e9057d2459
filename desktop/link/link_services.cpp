/*
 * Reads and changes the state behind the suite's dock and note search. Pins live in two places,
 * the page's own "dock" meta and the "dockPins" setting, and `set_dock_cmd` writes them in that
 * order before it notifies the dock. The search walks the open accounts and passes over those that
 * fail.
 */
#include "desktop/link/link_services.h"

#include <algorithm>
#include <system_error>

#include "desktop/link/suite_link.h"
#include "desktop/state/app_state.h"
#include "engine/app/app_env.h"
#include "engine/io/text.h"
#include "engine/repo/repo.h"
#include "engine/repo/search.h"

namespace plumwick::desktop {

bool dock_share_hidden(const AppState& st) {
  const json::Object settings = st.settings_snapshot();
  const json::Value* v = settings.find("dockShare");
  // A missing setting, or one that is not a boolean, leaves sharing on.
  return v && v->as_bool() == false;
}

void remove_link_in(const std::filesystem::path& data_dir, std::string_view id) {
  // An empty id would make the path "link-in" itself, and the removal would take every item's
  // folder.
  if (id.empty()) return;
  // Without "." and "/" an id cannot climb out of "link-in": "../x" is refused at its first
  // character.
  const bool plain = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!plain) return;
  std::error_code ec;
  std::filesystem::remove_all(data_dir / "link-in" / std::string(id), ec);
}

Result<void> update_dock_pins(app::AppEnv& env, std::string_view account, std::string_view page, bool on) {
  auto saved = env.update([&](app::AppFile& file) {
    json::Array pins;
    // Works on a copy of the list, which replaces the setting only when a pin was added or
    // removed.
    if (const json::Value* v = file.settings.find("dockPins"); v && v->is_array()) pins = *v->as_array();
    auto is_pin = [&](const json::Value& p) {
      return p["account"].as_string() == account && p["id"].as_string() == page;
    };
    const bool found = std::any_of(pins.begin(), pins.end(), is_pin);
    if (on && !found) {
      pins.emplace_back(json::Object{{"account", std::string(account)}, {"id", std::string(page)}});
    } else if (!on && found) {
      std::erase_if(pins, is_pin);
    } else {
      return;  // nothing changed; the file is saved as it is
    }
    file.settings.insert("dockPins", std::move(pins));
  });
  if (!saved) return std::unexpected(saved.error());
  return {};
}

Result<void> set_dock_cmd(AppState& st, std::string_view account, std::string_view page, bool on) {
  auto ws = PW_TRY(st.account(account));
  {
    auto repo = PW_TRY(ws->repo());
    std::optional<json::Value> value;
    // Left empty when undocking, which removes the meta instead of storing false.
    if (on) value = json::Value(true);
    PW_TRY(repo->set_page_meta(std::string(page), "dock", std::move(value)));
  }
  PW_TRY(update_dock_pins(st.env(), account, page, on));
  notify_dock_pinned(st);
  return {};
}

std::vector<NoteHit> note_search(AppState* st, std::string_view query, std::uint64_t limit) {
  std::vector<NoteHit> hits;
  if (!st) return hits;
  // A limit of 0 becomes 1, 20 stays 20 and 120 becomes 50. The cap holds for all accounts
  // together, so earlier accounts fill the list first.
  const std::size_t wanted = limit == 0 ? 1 : limit > 50 ? 50 : static_cast<std::size_t>(limit);
  for (const AccountPtr& ws : st->workspaces()) {
    auto repo = ws->repo();
    if (!repo) continue;
    auto found = (*repo)->search(query, wanted);
    if (!found) continue;
    for (const repo::PageHit& hit : *found) {
      if ((*repo)->page_index.in_trash(hit.page.id)) continue;
      io::Chars chars = io::utf8_to_chars(hit.snippet);
      // Cuts decoded characters, not bytes, so a multi-byte character is never split.
      if (chars.size() > 200) chars.resize(200);
      hits.push_back({hit.page.title, io::chars_to_utf8(chars), "plumwick:page/" + hit.page.id});
      if (hits.size() >= wanted) return hits;
    }
  }
  return hits;
}

}  // namespace plumwick::desktop
