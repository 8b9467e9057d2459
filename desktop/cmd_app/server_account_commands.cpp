// The commands of accounts on a sync server: creating an account, pairing
// this device, the server check, pairing codes and their QR image, the
// recovery phrase, the devices, the server's capabilities and the fetch of
// an attachment kept on the server.
//
// Each account operation runs as a task of its own on the runtime while the
// command waits for it; a task that fails answers {"code": "internal"}, an
// operation's `SyncError` its code and display text.
#include <tuple>

#include <boost/asio/thread_pool.hpp>

#include "desktop/background/forwarders.h"
#include "desktop/cmd_app/account_support.h"
#include "desktop/cmd_app/app_commands.h"
#include "desktop/cmd_app/qr_svg.h"
#include "desktop/lib/account_command.h"
#include "desktop/cmd_files/lossy_utf8.h"
#include "desktop/state/account_sync.h"
#include "desktop/state/account_task.h"
#include "engine/sync/account/operations.h"
#include "engine/sync/account/setup.h"
#include "engine/sync/base/invite_url.h"
#include "engine/sync/pass/sync_runner.h"
#include "engine/sync/team_commands/join_account.h"
#include "engine/sync/team_commands/team_op.h"

namespace plumwick::desktop {

namespace {

using boost::asio::awaitable;
using account::SyncResult;

Error internal(std::string message) { return Error("internal", std::move(message)); }

// The account entry; an id that is not open is "internal".
Result<AccountPtr> account_entry(AppState& st, const std::string& id) {
  auto ws = st.account(id);
  if (!ws) return std::unexpected(internal(ws.error().message));
  return std::move(*ws);
}

// A command on the account the call names, looked up as above.
template <class Read>
Handler on_entry(Read read) {
  return on_account(std::move(read), &account_entry);
}

std::shared_ptr<account::SyncAccount> sync_account_of(AccountWorkspace& ws) {
  auto side = ws.sync();
  return side ? side->server_account() : nullptr;
}

// The account's state on its server; "not_configured" without one.
Result<std::shared_ptr<account::SyncAccount>> require_sync_account(AccountWorkspace& ws) {
  auto account = sync_account_of(ws);
  if (!account) return err_code("not_configured", "no account");
  return account;
}

account::Pool pool_of(AppState& st) { return st.runtime().blocking().get_executor(); }

template <class Factory>
auto run_account_task(AppState& st, Factory make)
    -> Result<typename std::invoke_result_t<Factory&>::value_type::value_type> {
  auto done = wait_for_task(st.runtime(), std::move(make));
  if (!done) return std::unexpected(internal(std::move(done).error()));
  if (!*done) return err_code(done->error().code(), done->error().message());
  if constexpr (std::is_void_v<typename std::invoke_result_t<Factory&>::value_type::value_type>)
    return {};
  else
    return std::move(**done);
}

// Starts the sync side of an account that an operation just set up, with
// the operation's transport; its failure is "internal" (the credentials
// stay stored and the next start opens them).
Result<std::shared_ptr<AccountSync>> account_setup_step(AppState& st, const std::string& id,
                                                        proto::AccountCredentials credentials,
                                                        std::shared_ptr<transport::Transport> transport) {
  auto ws = st.account(id);
  if (!ws) return std::unexpected(internal(ws.error().message));
  auto side = open_account_sync(st.runtime(), **ws, std::move(credentials), std::move(transport),
                                st.setting_bool("realtime", true));
  if (!side) return std::unexpected(internal(side.error().message));
  if (auto old = (*ws)->set_sync(*side)) old->stop();
  start_account_forwarders(st, id, *side);
  return std::move(*side);
}

std::shared_ptr<account::AccountStore> store_of(AccountWorkspace& ws) {
  return std::make_shared<WorkspaceStore>(ws.weak_from_this());
}

json::Value server_summary(const proto::ServerInfoV2& info) {
  json::Object o;
  o.insert("name", info.name);
  o.insert("version", info.server_version);
  o.insert("registration", info.registration);
  o.insert("publicUrl", info.public_url ? json::Value(*info.public_url) : json::Value());
  return o;
}

void register_setup_commands(CommandTable& t) {
  t.add("create_account", on_entry([](Call& c) -> Result<AccountBody> {
    auto text = PW_TRY(c.args.text("text"));
    auto name = PW_TRY(c.args.opt_text("name"));
    return AccountBody([&st = c.st, text = std::move(text),
                        name = std::move(name)](const AccountPtr& ws) mutable -> CommandResult {
      auto made = PW_TRY(run_account_task(
          st, [store = store_of(*ws), text = std::move(text), name = device_name_or_default(name),
               platform = std::string(st.os()), pool = pool_of(st)]() mutable {
            return account::account_create(std::move(store), std::move(text), std::move(name), std::move(platform), pool);
          }));
      PW_TRY(account_setup_step(st, ws->id, std::move(made.credentials), std::move(made.transport)));
      json::Object o;
      o.insert("phrase", made.phrase);
      return o;
    });
  }));

  // Joins what an invitation offers; an account that does not sync yet is
  // made on the invitation's server first. Its recovery phrase is answered
  // even when the join after it fails (then with "joinError"): the account
  // exists on the server from that moment, and the phrase is shown once.
  t.add("join_invite", on_entry([](Call& c) -> Result<AccountBody> {
    auto text = PW_TRY(c.args.text("text"));
    auto name = PW_TRY(c.args.opt_text("name"));
    auto profile = PW_TRY(c.args.opt_text("profile"));
    return AccountBody([&st = c.st, text = std::move(text), name = std::move(name),
                        profile = std::move(profile)](const AccountPtr& ws) mutable -> CommandResult {
      sync::team_ops::OpEnv env{nullptr, st.runtime().io().get_executor(), pool_of(st)};
      json::Object accept{{"op", "acceptInvite"}, {"text", text}};
      if (profile) accept.insert("profile", *profile);
      auto join = [&](std::shared_ptr<sync::SyncRunner> side) {
        env.account = std::move(side);
        return wait_for_task(st.runtime(), [env, op = json::Value(accept)]() mutable {
          return sync::team_ops::team_op_future("acceptInvite", std::move(op), std::move(env));
        });
      };
      if (auto running = std::dynamic_pointer_cast<AccountSync>(ws->sync())) {
        auto done = join(running->sync_account());
        if (!done) return std::unexpected(internal(std::move(done).error()));
        if (!*done) return err_code(done->error().code(), done->error().message());
        return std::move(**done);
      }
      auto made = PW_TRY(run_account_task(
          st, [env, store = store_of(*ws), text = std::move(text), name = device_name_or_default(name),
               platform = std::string(st.os())]() mutable {
            return sync::team_ops::account_join_create(std::move(env), std::move(store), std::move(text),
                                                       std::move(name), std::move(platform));
          }));
      auto side = PW_TRY(account_setup_step(st, ws->id, std::move(made.credentials), std::move(made.transport)));
      auto done = join(side->sync_account());
      json::Object view;
      if (done && *done && (*done)->as_object()) {
        view = std::move(*(*done)->as_object());
        view.insert("recoveryPhrase", made.phrase);
        return json::Value(std::move(view));
      }
      json::Object why;
      why.insert("code", !done ? std::string("internal") : (*done).error().code());
      why.insert("message", !done ? done.error() : (*done).error().message());
      view.insert("spaceId", "");
      view.insert("pageId", json::Value());
      view.insert("requested", false);
      view.insert("recoveryPhrase", made.phrase);
      view.insert("joinError", std::move(why));
      return json::Value(std::move(view));
    });
  }));

  t.add("pair", on_entry([](Call& c) -> Result<AccountBody> {
    auto text = PW_TRY(c.args.text("text"));
    auto phrase = PW_TRY(c.args.opt_text("phrase"));
    auto name = PW_TRY(c.args.opt_text("name"));
    return AccountBody([&st = c.st, text = std::move(text), phrase = std::move(phrase),
                        name = std::move(name)](const AccountPtr& ws) mutable -> CommandResult {
      auto enrolled = PW_TRY(run_account_task(
          st, [store = store_of(*ws), text = std::move(text), phrase = std::move(phrase),
               name = device_name_or_default(name), platform = std::string(st.os()), pool = pool_of(st)]() mutable {
            return account::account_enrol(std::move(store), std::move(text), std::move(phrase), std::move(name),
                                          std::move(platform), pool);
          }));
      PW_TRY(account_setup_step(st, ws->id, std::move(enrolled.credentials), std::move(enrolled.transport)));
      return json::Value();
    });
  }));

  t.add("check_server", [](Call& c) -> CommandResult {
    auto url = invite_url::with_https(PW_TRY(c.args.text("url")));
    auto info = PW_TRY(run_account_task(c.st, [url = std::move(url)]() mutable {
      return account::server_check_task(std::move(url));
    }));
    return server_summary(info);
  });
}

void register_phrase_and_pairing_commands(CommandTable& t) {
  t.add("pairing_payload", on_entry([](Call& c) -> Result<AccountBody> {
    return AccountBody([&st = c.st](const AccountPtr& ws) -> CommandResult {
      auto account = PW_TRY(require_sync_account(*ws));
      auto code = PW_TRY(run_account_task(st, [account]() { return account::pairing_code_create(account); }));
      json::Object o;
      o.insert("text", code.text);
      o.insert("expiresAt", code.expires_at);
      return o;
    });
  }));

  // Drawn only when the interface asks: the text may carry an account's
  // root secret, so nothing of it is logged or kept.
  t.add("qr_svg", [](Call& c) -> CommandResult {
    auto text = PW_TRY(c.args.text("text"));
    auto svg = qr_svg(text);
    account::wipe(text);
    return json::Value(PW_TRY(std::move(svg)));
  });

  t.add("check_phrase", on_entry([](Call& c) -> Result<AccountBody> {
    auto phrase = PW_TRY(c.args.text("phrase"));
    return AccountBody([&st = c.st, phrase = std::move(phrase)](const AccountPtr& ws) mutable -> CommandResult {
      auto account = PW_TRY(require_sync_account(*ws));
      return json::Value(PW_TRY(run_account_task(st, [account, phrase = std::move(phrase), pool = pool_of(st)]() mutable {
        return account::check_recovery_phrase(account, std::move(phrase), pool);
      })));
    });
  }));

  t.add("change_phrase", on_entry([](Call& c) -> Result<AccountBody> {
    return AccountBody([&st = c.st](const AccountPtr& ws) -> CommandResult {
      auto account = PW_TRY(require_sync_account(*ws));
      return json::Value(PW_TRY(run_account_task(
          st, [account, pool = pool_of(st)]() { return account::change_recovery_phrase(account, pool); })));
    });
  }));
}

void register_device_commands(CommandTable& t) {
  t.add("devices", on_entry([](Call& c) -> Result<AccountBody> {
    return AccountBody([&st = c.st](const AccountPtr& ws) -> CommandResult {
      auto account = PW_TRY(require_sync_account(*ws));
      auto views = PW_TRY(run_account_task(st, [account]() { return account::list_devices(account); }));
      return proto::to_value(views);
    });
  }));

  // This device's new name, or the device to revoke: one text, then null.
  using TextCall = awaitable<SyncResult<void>> (*)(std::shared_ptr<account::SyncAccount>, std::string);
  const std::tuple<const char*, const char*, TextCall> text_calls[] = {
      {"rename_device", "name", &account::rename_device_call},
      {"revoke_device", "device", &account::revoke_device_call},
  };
  for (const auto& [command, key, op] : text_calls) {
    t.add(command, on_entry([key = key, op = op](Call& c) -> Result<AccountBody> {
      auto text = PW_TRY(c.args.text(key));
      return AccountBody([&st = c.st, op, text = std::move(text)](const AccountPtr& ws) mutable -> CommandResult {
        auto account = PW_TRY(require_sync_account(*ws));
        PW_TRY(run_account_task(st, [op, account, text = std::move(text)]() mutable { return op(account, std::move(text)); }));
        return json::Value();
      });
    }));
  }

  // Asked of the server on every call: null when the account has no server,
  // the sync error ("offline"...) when the server cannot tell now.
  t.add("capabilities", on_account([](Call& c) -> Result<AccountBody> {
    return AccountBody([&st = c.st](const AccountPtr& ws) -> CommandResult {
      auto account = sync_account_of(*ws);
      if (!account) return json::Value();
      auto view = PW_TRY(run_account_task(st, [account]() { return account::account_capabilities(account); }));
      return proto::to_value(view);
    });
  }));
}

// The local file of one attachment of a synchronised page, downloaded and
// checked by the sync side when it is not on disk; null when the page has
// no such attachment.
void register_attachment_fetch(CommandTable& t) {
  t.add("fetch_attachment", on_entry([](Call& c) -> Result<AccountBody> {
    auto page = PW_TRY(c.args.text("page"));
    auto att = PW_TRY(c.args.text("att"));
    return AccountBody([page = std::move(page), att = std::move(att)](const AccountPtr& ws) -> CommandResult {
      PW_TRY(require_sync_account(*ws));
      auto file = PW_TRY(ws->sync()->download_attachment(page, att));
      if (!file) return json::Value();
      return json::Value(lossy_utf8(file->string()));
    });
  }));
}

}  // namespace

void register_server_account_commands(CommandTable& t) {
  register_setup_commands(t);
  register_phrase_and_pairing_commands(t);
  register_device_commands(t);
  register_attachment_fetch(t);
}

}  // namespace plumwick::desktop
