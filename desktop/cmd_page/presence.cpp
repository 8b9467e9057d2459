/*
 * Lists a page's peers for the interface and hands this device's own selection to the sync side.
 * Selections are exchanged as editor positions and become offsets only against the page's open
 * document, which is why both directions go through the repository. Calls on the sync side stay
 * outside the with_repo callbacks: peers are fetched before, the local state is sent after.
 */
#include "desktop/cmd_page/presence.h"

#include "common/log.h"
#include "desktop/state/app_state.h"
#include "engine/io/edit_target.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop::cmd_page {

namespace {

// A non-negative JSON integer, else 0.
std::size_t offset_of(const json::Value& v) {
  if (!v.is_integer()) return 0;
  return static_cast<std::size_t>(v.as_u64().value_or(0));
}

json::Value selection_json(repo::Repo& repo, const std::string& page_id, const PeerEntry& peer) {
  // A peer may be on the page without a selection; both ends are needed.
  if (!peer.anchor || !peer.focus) return json::Value();
  auto selection = repo.read_open_page(page_id, [&](const repo::OpenDoc& open) -> json::Value {
    auto anchor = open.editor.resolve_position(*peer.anchor);
    auto focus = open.editor.resolve_position(*peer.focus);
    // One "r" serves both offsets, so ends in two different texts give null.
    if (!anchor || !focus || !(anchor->first == focus->first)) return json::Value();
    return json::Object{{"r", io::edit_target_to_json(anchor->first)},
                        {"anchor", static_cast<std::uint64_t>(anchor->second.value)},
                        {"focus", static_cast<std::uint64_t>(focus->second.value)}};
  });
  return selection ? std::move(*selection) : json::Value();
}

}  // namespace

json::Value peers_json(AccountWorkspace& ws, const std::string& page_id) {
  std::shared_ptr<SyncSide> side = ws.sync();
  if (!side) return json::Array{};
  // The list is a copy of its own, so the callback below needs nothing more from the sync side.
  const std::vector<PeerEntry> peers = side->peers_of(page_id);
  auto out = ws.with_repo([&](repo::Repo& r) {
    json::Array list;
    for (const PeerEntry& p : peers)
      list.emplace_back(json::Object{{"userId", p.user_id},
                                     {"deviceId", p.device_id},
                                     {"name", p.name},
                                     {"color", p.color ? json::Value(*p.color) : json::Value()},
                                     {"typing", p.typing},
                                     {"me", p.me},
                                     {"selection", selection_json(r, page_id, p)},
                                     {"verified", p.verified}});
    return list;
  });
  // A repository that can't be had answers as if nobody were there.
  if (!out) return json::Array{};
  return json::Value(std::move(*out));
}

void presence_selection(AccountWorkspace& ws, const std::string& page_id, const json::Value& selection, bool typing) {
  std::shared_ptr<SyncSide> side = ws.sync();
  if (!side) return;
  std::optional<LocalSelection> local;
  log::warn_if_failed("plumwick_desktop_lib", "selección no leída", ws.with_repo([&](repo::Repo& r) {
    const repo::OpenDoc* open = r.open_doc(page_id);
    // Each early return leaves `local` empty, and the typing flag is still published below.
    if (selection.is_null() || !open) return;
    auto target = io::edit_target_from_json(selection["r"]);
    if (!target) return;
    const Editor& editor = open->editor;
    // An end that is not an integer counts as offset 0.
    local = LocalSelection{editor.caret_position(*target, Utf16Offset(offset_of(selection["anchor"]))),
                           editor.caret_position(*target, Utf16Offset(offset_of(selection["focus"])))};
  }));
  side->local_state(page_id, std::move(local), typing);
}

}  // namespace plumwick::desktop::cmd_page
