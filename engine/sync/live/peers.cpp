/*
 * Turns the server's presence events into peer table changes. A join from a device with a known
 * certificate and a message that opens both go through `admit_peer` before the table is touched; a
 * leave removes the entry directly. The page's notice follows the change, and a join also queues
 * this device's own presence as an answer.
 */
#include "engine/sync/live/peers.h"

#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/live/presence.h"

namespace plumwick::sync {
namespace net = boost::asio;

net::awaitable<bool> admit_peer(std::shared_ptr<LiveState> state, std::string doc, std::string user) {
  LiveState& s = *state;
  // A closed account admits no one.
  auto found = s.with_repo([&](repo::Repo& repo) -> std::optional<store::SpaceSyncRow> {
    auto row = repo::sync_doc(repo, doc);
    if (!row) return std::nullopt;
    return repo::rows::space_by_id(repo, row->space_id);
  });
  // The outer none is a failed read, the inner one a document without a sync row or an unknown
  // space; both refuse.
  if (!found || !*found) co_return false;
  const std::optional<store::SpaceSyncRow>& space = *found;
  if (space->kind != "team" || space->role == "guest") co_return true;
  if (user == s.account().user_id()) co_return true;
  if (!s.ports().team_admit) co_return false;
  auto asking = s.ports().team_admit(*space, doc, user);
  co_return co_await std::move(asking);
}

net::awaitable<void> on_presence_event(std::shared_ptr<LiveState> state, proto::EventV2 e) {
  LiveState& s = *state;
  const std::string doc = *e.doc;
  const std::string from = *e.from;
  const std::string code = e.code.value_or("");
  if (code == "join") {
    Peer peer;
    peer.device = from;
    if (auto cert = s.ports().device_cert(from)) {
      auto asking = admit_peer(state, doc, cert->u);
      if (!co_await std::move(asking)) co_return;
      peer.user = cert->u;
      peer.verified = true;
      peer.name = presence::peer_name(s, peer.user);
      peer.me = peer.user == s.account().user_id();
    }
    // A message handled during the wait above may have filled the entry already; a plain put would
    // wipe its selection.
    s.add_peer_if_absent(doc, std::move(peer));
    s.announce_peers(doc);
    // `set_local` queues nothing while the page has no peers, so the newcomer has to be told now.
    presence::queue(s, doc);
  } else if (code == "leave") {
    s.remove_peer(doc, from);
    s.announce_peers(doc);
  } else if (e.data) {
    std::optional<Peer> peer = presence::open_remote(s, doc, from, *e.data);
    if (!peer) co_return;
    auto asking = admit_peer(state, doc, peer->user);
    // A refusal also takes out the entry an earlier join or message left for this device.
    if (co_await std::move(asking)) s.put_peer(doc, std::move(*peer));
    else s.remove_peer(doc, from);
    s.announce_peers(doc);
  }
}

}  // namespace plumwick::sync
