// The applications of the suite: one built-in table that every member
// carries, so that each knows the others without asking anybody.
//
// Seventeen rows in a fixed order ("mail", "calendar", "note" — this
// application — "talk", then the others; "dock" is the suite's dock). All
// lookups compare bytes exactly, without case folding or trimming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "crdt/json/json.h"

namespace plumwick::link {

struct SuiteApp {
  std::string_view id;    // short id: pipe names, manifest file names, "from"
  std::string_view name;  // display name
  std::string_view color;
  std::string_view icon;
  std::span<const std::string_view> actions;  // served actions, in order
  std::optional<std::string_view> rdns;
  std::optional<std::string_view> desktop_file;
  std::optional<std::string_view> flatpak_id;
  std::optional<std::string_view> scheme;  // URL scheme, without the colon

  bool serves(std::string_view action) const;
};

// What an action does to its receiver. Only `read` is told apart: a read is
// never a reason to start another application.
enum class ActionKind : std::uint8_t { read = 0, write = 1, handoff = 2 };

struct SuiteAction {
  std::string_view name;
  std::string_view app;  // the serving application's id, "*" for any
  ActionKind kind;
};

std::span<const SuiteApp> suite_apps();
std::span<const SuiteAction> suite_actions();

// The first row whose id, or else whose reverse-DNS id, is `name`.
const SuiteApp* suite_app_find(std::string_view name);
// The action's row, by exact name.
const SuiteAction* suite_action(std::string_view name);

// The row with exactly this short id (the reverse-DNS id is not consulted).
const SuiteApp* suite_app_by_id(std::string_view id);
// The row's position in the table, 0 to 16.
std::optional<std::size_t> suite_app_index(std::string_view id);

// The display order of the suite: the rank of an entry's "app" member among
// the twelve ranked applications ("mail" 0, "calendar" 1, "note" 2, "talk"
// 3, ...), 99 for any other id or when "app" is missing or not a string.
inline constexpr int kUnrankedApp = 99;
int suite_app_from_name(const json::Value& entry);

}  // namespace plumwick::link
