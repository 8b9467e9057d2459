// The application and account commands, and the process-wide services they
// share with the set-up step: the suggestion box, the tray and the system
// notifier.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "crdt/json/json.h"
#include "desktop/lib/command_table.h"
#include "desktop/notify/notifier.h"
#include "desktop/suggest/suggest.h"
#include "desktop/tray/tray.h"
#include "engine/update/http_client.h"

namespace plumwick::desktop {

class AppState;
class ShellHost;

// One per process. Tests replace the platform parts before they are used.
class AppServices {
 public:
  // The suggestion box of the state's data folder (made on first use).
  std::shared_ptr<suggest::SuggestBox> suggest_box(AppState& st);
  tray::TrayHost& tray();
  notify::Notifier& notifier();

  void set_http(std::shared_ptr<update::HttpClient> http, std::optional<std::string> endpoint);
  void set_tray(std::unique_ptr<tray::TrayHost> host);
  void set_notifier(std::unique_ptr<notify::Notifier> notifier);

 private:
  std::mutex mu_;
  std::shared_ptr<update::HttpClient> http_;
  std::optional<std::string> endpoint_;
  std::map<std::filesystem::path, std::shared_ptr<suggest::SuggestBox>> boxes_;
  std::unique_ptr<tray::TrayHost> tray_;
  std::unique_ptr<notify::Notifier> notifier_;
};

AppServices& app_services();

void register_application_commands(CommandTable& table);
void register_account_commands(CommandTable& table);
// Accounts on a sync server: creation, pairing, recovery phrase, devices,
// server check and capabilities, and the QR code of a pairing text.
void register_server_account_commands(CommandTable& table);
void register_sync_commands(CommandTable& table);
// `avatar_preview`, `avatar_set`, `avatar_remove`, `avatars_view`.
void register_avatar_commands(CommandTable& table);
// `team_op` (team_commands.cpp).
void register_team_commands(CommandTable& table);
// `members`, `invites`, `page_shares`, `shared_with_me`, `directory_state`,
// `person` (team_views.cpp).
void register_team_views(CommandTable& table);
// inbox, inbox_read and formula_functions.
void register_support_commands(CommandTable& table);

// What the commands answer with, also used by the set-up step and tests.
json::Value accounts_view(AppState& st);
json::Value app_info(AppState& st, json::Value accounts);
std::int64_t memory_usage_bytes();
std::optional<std::string> read_last_crash(const std::filesystem::path& data_dir);
Result<void> open_external_link(ShellHost* shell, std::string_view url);

// What a close request of the main window does: hide it into the tray when
// "closeToTray" is on and the tray exists (returns true: keep the process),
// otherwise run the shutdown.
bool handle_close_request(AppState& st);

// A later start of the program handed over its arguments: the main window
// comes to the front, then the arguments go to the link handling.
void on_second_instance(AppState& st, const std::vector<std::string>& args);

}  // namespace plumwick::desktop
