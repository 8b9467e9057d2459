// What the desktop side tells the interface about sync: the sync status of
// one account and one team event. Both become JSON values with every member
// present (null for none); they are never read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crdt/json/json.h"
#include "engine/proto/codec.h"

namespace plumwick::proto {

// A page that could not be brought up to date: a change of it stayed
// unverifiable, or an earlier change it needs never arrived.
struct UnsyncedPage {
  std::string space;
  std::string doc;
  std::string reason;  // in words, for the log and the diagnostics
  // What the interface says: "change_missing" (a change, or its key, never
  // came), "change_invalid" (a change does not verify) or
  // "author_may_not_write" (its author may not write the page there).
  std::string code;
  std::string title;  // filled in for the status: as this device shows it
  bool operator==(const UnsyncedPage&) const = default;
};

// A page whose local changes the server refused: they stay on this device,
// unsent, until the cause is mended (a move of the page retries them) or
// the user decides.
struct RefusedPage {
  std::string page;
  std::string space;
  std::string title;   // as this device shows it; empty when not a page here
  std::string reason;  // the server's code, then ": " and its message when it gave one
  std::string code;    // the server's code alone
  std::int64_t changes = 0;  // its changes left unsent: the refused ones and those behind them
  bool operator==(const RefusedPage&) const = default;
};

struct SyncStatus {
  std::string state = "idle";  // "idle", "syncing", "offline" or "error"
  std::optional<std::string> error_code;
  std::optional<std::string> error;
  std::optional<std::int64_t> last_sync_at;
  bool live = false;
  std::int64_t pending = 0;  // outbox entries not marked rejected
  std::vector<UnsyncedPage> unsynced;
  std::vector<RefusedPage> refused;
  bool operator==(const SyncStatus&) const = default;
};

// A team event: "t" and the members of its kind, in their order.
struct SyncEvent {
  enum class Kind : std::uint8_t {
    removed_from_space,   // space, name
    roster_invalid,       // space, why
    identity_changed,     // user
    page_unshared,        // space, doc
    page_shared_with_me,  // space, doc, title, by
    member_joined,        // space, user
    member_left,          // space, user
    role_changed,         // space, user, role
    keys_rotated,         // space, epoch
  };
  Kind kind = Kind::removed_from_space;
  std::string space;
  std::string name;
  std::string why;
  std::string user;
  std::string doc;
  std::string title;
  std::string by;
  std::string role;
  std::int64_t epoch = 0;
  bool operator==(const SyncEvent&) const = default;
};

json::Value to_value(const SyncEvent& event);

template <>
struct Members<UnsyncedPage> {
  static constexpr std::string_view name = "UnsyncedPage";
  static auto members() {
    using R = UnsyncedPage;
    return std::tuple{req("space", &R::space), req("doc", &R::doc), req("reason", &R::reason), def("code", &R::code),
                      def("title", &R::title)};
  }
};

template <>
struct Members<RefusedPage> {
  static constexpr std::string_view name = "RefusedPage";
  static auto members() {
    using R = RefusedPage;
    return std::tuple{req("page", &R::page), req("space", &R::space), req("title", &R::title),
                      req("reason", &R::reason), req("code", &R::code), req("changes", &R::changes)};
  }
};

template <>
struct Members<SyncStatus> {
  static constexpr std::string_view name = "SyncStatus";
  static auto members() {
    using R = SyncStatus;
    return std::tuple{req("state", &R::state),          opt_null("errorCode", &R::error_code),
                      opt_null("error", &R::error),     opt_null("lastSyncAt", &R::last_sync_at),
                      req("live", &R::live),            req("pending", &R::pending),
                      req("unsynced", &R::unsynced),    req("refused", &R::refused)};
  }
};

PW_PROTO_EXTERN(RefusedPage);
PW_PROTO_EXTERN(SyncStatus);

}  // namespace plumwick::proto
