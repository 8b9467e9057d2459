// The local accounts and the settings: the account list, adding, removing
// (and leaving), the active account, settings patches and keyring retries.
#include "common/log.h"
#include "desktop/background/keyring_watchdog.h"
#include "desktop/cmd_app/app_commands.h"
#include "desktop/lib/account_command.h"
#include "desktop/state/app_state.h"
#include "engine/app/app_env.h"
#include "engine/app/data_dir.h"
#include "engine/repo/repo.h"
#include "engine/sync/teams/directory_records.h"

namespace plumwick::desktop {

namespace {

constexpr std::string_view kLog = "plumwick_desktop_lib::cmd_app";

// The server an account view shows: the first endpoint without a pinned
// certificate, else the first server address.
json::Value view_server(const SyncCredentialsView& c) {
  if (auto unpinned = sync::unpinned_urls(c.endpoints); !unpinned.empty()) return json::Value(unpinned.front());
  if (!c.servers.empty()) return json::Value(c.servers.front());
  return json::Value();
}

json::Value account_view(const app::AccountEntry& entry, AccountWorkspace& ws) {
  struct Local {
    std::string name, user, personal_space;
    std::optional<std::string> username;
  };
  const std::shared_ptr<SyncSide> side = ws.sync();
  auto local = ws.with_repo([](repo::Repo& r) {
    auto mine = directory::me_state(r);
    return Local{r.kv_get("user_name").value_or(""), r.user_id(), r.personal_space(),
                 mine ? mine->username : std::nullopt};
  });
  if (!local) return json::Value();  // closed meanwhile
  std::optional<SyncCredentialsView> creds;
  json::Value status;
  if (side) {
    creds = side->credentials();
    status = side->status();
  }
  json::Object o;
  o.insert("id", entry.id);
  o.insert("color", entry.color ? json::Value(*entry.color) : json::Value());
  o.insert("origin", entry.origin ? json::Value(*entry.origin) : json::Value());
  o.insert("name", local->name);
  o.insert("user", creds ? creds->user_id : local->user);
  o.insert("username", local->username ? json::Value(*local->username) : json::Value());
  o.insert("personalSpace", local->personal_space);
  o.insert("configured", side != nullptr);
  o.insert("server", creds ? view_server(*creds) : json::Value());
  o.insert("deviceName", creds ? json::Value(creds->device_name) : json::Value());
  o.insert("status", std::move(status));
  return o;
}

// Adds a fresh local account and opens it; its id.
Result<std::string> add_and_open(AppState& st) {
  app::AccountEntry entry = PW_TRY(st.env().add_account("new", app::unix_now_ms()));
  PW_TRY(st.open_account(entry.id));
  return entry.id;
}

// `ws` is the last hold of the account outside the application state, let
// go before the account closes.
Result<void> remove_account(AppState& st, AccountPtr ws, bool revoke) {
  const std::string id = ws->id;
  // The revocation waits on the server with no lock held; its outcome does
  // not stop the removal.
  if (auto side = ws->set_sync(nullptr)) {
    side->stop();
    if (revoke) {
      if (auto revoked = side->revoke_device(); !revoked)
        PW_LOG_WARN(kLog, "revocar el dispositivo ({}): {}", id, revoked.error().message);
    }
  }
  ws.reset();
  // Stops the sync side, flushes the open documents and closes the
  // repository before the folder moves; a flush error does not stop it.
  if (auto closed = st.close_account(id); !closed)
    PW_LOG_WARN(kLog, "guardar antes de quitar la cuenta ({}): {}", id, closed.error().message);
  PW_TRY(st.env().remove_account(id, app::unix_now_ms()));
  if (st.env().snapshot().accounts.empty()) PW_TRY(add_and_open(st));
  return {};
}

}  // namespace

json::Value accounts_view(AppState& st) {
  json::Array list;
  for (const app::AccountEntry& entry : st.accounts_snapshot()) {
    auto ws = st.account(entry.id);
    if (!ws) continue;
    json::Value view = account_view(entry, **ws);
    if (!view.is_null()) list.push_back(std::move(view));
  }
  return list;
}

void register_account_commands(CommandTable& t) {
  t.add("accounts_view", [](Call& c) -> CommandResult { return accounts_view(c.st); });

  t.add("account_add", [](Call& c) -> CommandResult { return json::Value(PW_TRY(add_and_open(c.st))); });

  for (const char* name : {"account_remove", "leave"}) {
    t.add(name, on_account([](Call& c) -> Result<AccountBody> {
      auto revoke = PW_TRY(c.args.boolean("revoke"));
      return AccountBody([&st = c.st, revoke](AccountPtr ws) -> CommandResult {
        PW_TRY(remove_account(st, std::move(ws), revoke));
        return json::Value();
      });
    }));
  }

  t.add("set_active", on_account([](Call& c) -> Result<AccountBody> {
    return AccountBody([&st = c.st](const AccountPtr& ws) -> CommandResult {
      PW_TRY(st.env().update([&](app::AppFile& f) { f.active = ws->id; }));
      return json::Value();
    });
  }));

  t.add("set_settings", [](Call& c) -> CommandResult {
    auto patch = PW_TRY(c.args.object("patch"));
    app::AppFile f = PW_TRY(c.st.env().update([&](app::AppFile& file) { file.apply_patch(patch); }));
    return json::Value(std::move(f.settings));
  });

  t.add("keyring_retry", [](Call& c) -> CommandResult {
    const std::size_t left = retry_keyring_accounts(c.st);
    arm_keyring_watchdog(c.st);
    return json::Value(static_cast<std::uint64_t>(left));
  });
}

}  // namespace plumwick::desktop
