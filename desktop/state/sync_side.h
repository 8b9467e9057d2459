// What the desktop asks of a signed-in account's sync side. The sync
// subsystem implements `SyncSide`; until an account signs in it has none,
// and every caller keeps its plain no-sync behaviour. Each method has a
// default so that a sync side (or a test fake) fills in what it serves.
//
// No method is called with the account's repository lock held; a method
// that needs the repository locks it itself (through the workspace).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/channels.h"
#include "common/error.h"
#include "crdt/json/json.h"
#include "crdt/page/editor.h"
#include "engine/sync/base/endpoints.h"

namespace plumwick::account {
class SyncAccount;
}

namespace plumwick::desktop {

// One server endpoint of the account's credentials.
using SyncEndpoint = sync::ServerEndpoint;

// The parts of the account's sync credentials the desktop shows.
struct SyncCredentialsView {
  std::string user_id;
  std::string device_name;
  std::vector<std::string> servers;  // base addresses
  std::vector<SyncEndpoint> endpoints;
};

// One version of a page kept by the sync server.
struct ServerVersion {
  std::int64_t covers_seq = 0;     // the document's changes it covers
  std::optional<std::int64_t> at;  // ms; none when the server gives no time
  std::string kind;
  std::string device;
  std::string user;  // from the version's signed content
};

// One other device present on a page.
struct PeerEntry {
  std::optional<CaretPosition> anchor;  // with `focus`, the device's selection
  std::optional<CaretPosition> focus;
  std::string user_id;
  std::string device_id;
  std::string name;
  std::optional<std::string> color;
  std::int64_t time = 0;  // ms, last refreshed
  bool typing = false;
  bool me = false;  // another device of this account's own user
  // The user was checked against the device's certificate; an unverified
  // peer only claims its user.
  bool verified = false;
};

// This device's selection on a page: anchor and focus.
using LocalSelection = std::pair<CaretPosition, CaretPosition>;

// The sync status record and team events as the interface receives them.
using StatusChannel = Watch<json::Value>;       // null: no status yet
using TeamEventChannel = Broadcast<json::Value>;  // {"t": …, …}
inline constexpr std::size_t kTeamEventCapacity = 64;

class SyncSide {
 public:
  virtual ~SyncSide() = default;
  // Aborts every task the sync side started and closes its status and
  // team-event channels (which ends the account's forwarders).
  virtual void stop() = 0;
  // True when the live session has subscribers for the document.
  virtual bool doc_is_live(std::string_view doc_id) = 0;

  // ---- Account ----
  // The account's shared state on its server, for the account and device
  // commands; none for a side that has none.
  virtual std::shared_ptr<account::SyncAccount> server_account() { return nullptr; }
  // A copy of the credentials (taken under their own lock).
  virtual std::optional<SyncCredentialsView> credentials() { return std::nullopt; }
  // The latest sync status record; null when there is none.
  virtual json::Value status() { return json::Value(); }
  // Receivers for the status forwarder and the team-event forwarder; none
  // when the sync side publishes nothing.
  virtual std::optional<StatusChannel::Receiver> subscribe_status() { return std::nullopt; }
  virtual std::optional<TeamEventChannel::Receiver> subscribe_team_events() { return std::nullopt; }
  // Asks the scheduler for a pass (a wake-up; one stays pending while a
  // pass runs). Does not wait.
  virtual void sync_now() {}
  // Asks the server to revoke this device; waits for the answer.
  virtual Result<void> revoke_device() { return err("sin servidor"); }

  // ---- People ----
  // The person view of a user ({"userId", "name", "color"?, "trust", "me",
  // "username"?}); none when it cannot be written.
  virtual std::optional<json::Value> person_view(std::string_view /*user_id*/) { return std::nullopt; }

  // ---- Pages ----
  // The server's versions of the page, in the server's order. Locks the
  // repository itself for short reads.
  virtual Result<std::vector<ServerVersion>> fetch_history(const std::string& /*page_id*/) {
    return std::vector<ServerVersion>{};
  }
  // A page was opened or closed on this device (a wake-up; one stays pending
  // when nobody waits).
  virtual void open_pages_changed() {}
  // A save stored new changes of a page open live: the live push sends them
  // now instead of at the outbox watcher's next cycle (a wake-up).
  virtual void live_changes_saved() {}

  // ---- Attachments ----
  // Fetches an attachment recorded on another device into the account's
  // attachment store and answers its file; none when the sync tables do not
  // know it. Waits for the download.
  virtual Result<std::optional<std::filesystem::path>> download_attachment(const std::string& /*page_id*/,
                                                                            const std::string& /*att_id*/) {
    return std::optional<std::filesystem::path>();
  }
  // New content was stored on this device: the next pass uploads it.
  virtual void content_added() {}
  // What the sync side works out from an attachment's content of the page
  // while it is being stored (each sink is given every piece in order, on a
  // thread of its own), and `stored` once it is, with its digest; nothing
  // to do when empty.
  struct ContentWork {
    std::vector<std::function<void(std::span<const std::uint8_t>)>> sinks;
    std::function<void(const std::string& sha256)> stored;
  };
  virtual ContentWork attachment_work(const std::string& /*page_id*/) { return {}; }

  // ---- Presence ----
  // The other devices on the page, by device id.
  virtual std::vector<PeerEntry> peers_of(std::string_view /*page_id*/) { return {}; }
  // Replaces this device's selection and typing flag on the page.
  virtual void local_state(std::string_view /*page_id*/, std::optional<LocalSelection> /*selection*/,
                           bool /*typing*/) {}
};

}  // namespace plumwick::desktop
