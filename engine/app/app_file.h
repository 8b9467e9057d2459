// The settings file "app.json": the local accounts, the active one, the
// interface's settings (free JSON, in insertion order) and whether the
// previous generation has been dealt with.
//
// Written byte-exact: two-space pretty JSON, members in the order
// accounts, active, settings, legacyDone (id, createdAt, color, origin inside
// each account), absent values as null, no final newline; replaced through
// "app.json.tmp".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crdt/json/json.h"

namespace plumwick::app {

struct AccountEntry {
  std::string id;  // lowercase hyphenated random UUID; also the folder name
  int64_t created_at = 0;  // Unix milliseconds
  std::optional<std::string> color;
  std::optional<std::string> origin;  // "new" or "legacy-0.8"

  // A fresh id, the palette colour for `existing` entries before it.
  static AccountEntry make(std::string origin, int64_t created_at, size_t existing);
  bool operator==(const AccountEntry&) const = default;
};

struct AppFile {
  std::vector<AccountEntry> accounts;
  std::optional<std::string> active;
  json::Object settings;
  bool legacy_done = false;

  // Missing file: the empty record. Unreadable or malformed: "PATH ilegible: CAUSE".
  static Result<AppFile> load(const std::filesystem::path& data_dir);
  Result<void> save(const std::filesystem::path& data_dir) const;

  static Result<AppFile> parse(std::string_view text);
  std::string to_text() const;

  // Removes every entry with `id`; an active `id` moves to the first entry left.
  void remove_entry(std::string_view id);
  // Per member: null removes the key (the last key takes its place), any
  // other value replaces in place or is appended.
  void apply_patch(const json::Object& patch);

  // Boolean and text settings with their readers' rule: only a value of the
  // right JSON kind counts.
  bool setting_bool(std::string_view key, bool fallback) const;
  std::optional<std::string> setting_text(std::string_view key) const;
};

inline constexpr const char* kAccountColors[8] = {"#0E7C61", "#1164CC", "#6B57E0", "#C93A6B",
                                                  "#D9622B", "#A86A00", "#16804F", "#5F6670"};

// 16 random bytes as a version-4 UUID: 8-4-4-4-12 lowercase hex digits.
std::string new_account_id();
// True for exactly that form (the only ids that become folder names).
bool is_account_id(std::string_view id);

}  // namespace plumwick::app
