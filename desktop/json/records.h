// The desktop's own small records: the saved window geometry, the crop of a
// profile picture, the request of a file dialog, and two rows of page lists (a
// backlink, a child summary).
// Readers refuse a record with a missing required member, a member of the
// wrong JSON type or an integer out of range, with the JSON reader's own text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crdt/json/json.h"
#include "engine/app/app_env.h"
#include "engine/repo/page_types.h"
#include "engine/store/page_index.h"

namespace plumwick::desktop::bridge {

// The settings entry "window".
struct WinState {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool maximized = false;

  json::Object serialize() const;
  static Result<WinState> deserialize(const json::Value& value);
  bool operator==(const WinState&) const = default;
};

// Fractions of the picked image's width.
struct Crop {
  double x = 0;
  double y = 0;
  double size = 0;
  static Result<Crop> deserialize(const json::Value& value);
};

struct PickReq {
  std::string kind;  // "save", "folder", anything else opens files
  std::string purpose;
  std::string title;
  std::optional<std::string> filter_name;
  std::optional<std::vector<std::string>> extensions;
  bool multiple = false;
  std::optional<std::string> name;
  static Result<PickReq> deserialize(const json::Value& value);
};

// {"src": summary, "blockId", "kind"}
json::Object backlink_json(const repo::Backlink& link);

struct ChildSummary {
  store::PageSummary page;
  std::uint64_t child_count = 0;
  json::Object serialize() const;
};

// Sets one key of the settings object ("window", "stickyAccount") and saves
// the settings file; a new key goes last, an existing one keeps its place.
// A failed write keeps the value in memory for the next save.
Result<app::AppFile> set_setting(app::AppEnv& env, std::string_view key, json::Value value);

}  // namespace plumwick::desktop::bridge
