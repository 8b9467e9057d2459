// The small structured values a document stores as JSON objects: icons,
// covers, reminders, creation records, parent references, block positions,
// attachment records and the embed objects inside rich text.
//
// Each form is written only by its builder here, which fixes its keys and
// their order (the order of the written change text). Readers of the page
// forms live with the page meta; this header reads only embed objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/json/json.h"

namespace plumwick {

struct Icon {
  enum class Kind : std::uint8_t { emoji, attachment };
  Kind kind = Kind::emoji;
  std::string value;  // the emoji text, or the attachment id

  static Icon emoji(std::string text) { return {Kind::emoji, std::move(text)}; }
  static Icon attachment(std::string id) { return {Kind::attachment, std::move(id)}; }
  bool operator==(const Icon&) const = default;
};

struct Cover {
  enum class Kind : std::uint8_t { preset, attachment };
  Kind kind = Kind::preset;
  std::string value;  // the preset name, or the attachment id
  double y = 0.5;     // vertical position of an attachment cover

  static Cover preset(std::string name) { return {Kind::preset, std::move(name), 0.5}; }
  static Cover attachment(std::string id, double y) { return {Kind::attachment, std::move(id), y}; }
  bool operator==(const Cover&) const = default;
};

struct Reminder {
  std::int64_t at = 0;  // ms since the Unix epoch
  bool done = false;
  bool operator==(const Reminder&) const = default;
};

struct AtBy {
  std::int64_t at = 0;            // ms since the Unix epoch
  std::optional<std::string> by;  // a user id
  bool operator==(const AtBy&) const = default;
};

enum class ParentKind : std::uint8_t { space, page, db };

struct ParentRef {
  using Kind = ParentKind;
  ParentKind kind = ParentKind::space;
  std::string id;

  static ParentRef space(std::string id) { return {ParentKind::space, std::move(id)}; }
  static ParentRef page(std::string id) { return {ParentKind::page, std::move(id)}; }
  static ParentRef db(std::string id) { return {ParentKind::db, std::move(id)}; }
  // "page" and "db" give those kinds; any other text gives space.
  static ParentRef from_column(std::string_view kind, std::string id);
  // "space", "page" or "db".
  std::string_view kind_text() const;
  bool is_page_or_db() const { return kind != ParentKind::space; }
  bool operator==(const ParentRef&) const = default;
};

struct BlockPos {
  std::optional<std::string> parent;  // none at the top level of the page
  std::string k;                      // order key
  bool operator==(const BlockPos&) const = default;
};

struct AttachmentMeta {
  std::string name;
  std::string mime;
  std::int64_t size = 0;
  std::string sha256;
  std::optional<std::string> blob;
  std::int64_t chunks = 1;
  std::optional<std::string> key;
  std::optional<std::int64_t> w;
  std::optional<std::int64_t> h;
  std::int64_t created = 0;  // ms; 0 when unknown
  std::optional<std::string> store;
  std::optional<std::string> drive_file_id;
  bool operator==(const AttachmentMeta&) const = default;
};

// "space", "page" or "db".
std::string_view parent_kind_name(ParentKind kind);

namespace path {

// {"emoji"} or {"att"}.
json::Object icon_to_json(const Icon& icon);
// {"preset"} or {"att", "y"}; a NaN or infinite y is written as null.
json::Object cover_to_json(const Cover& cover);
// {"at"} or {"at", "done": true}.
json::Object reminder_to_json(const Reminder& reminder);
// {"at"} or {"at", "by"}.
json::Object at_by_to_json(const AtBy& at_by);
// {"t", "id"}.
json::Object target_to_json(const ParentRef& parent);
// {"p" (null at the top level), "k"}.
json::Object pos_to_json(const BlockPos& pos);
// "name", "mime", "size", "sha256", then the optional members that are set
// ("chunks" only when not 1, "created" only when not 0).
json::Object attachment_meta(const AttachmentMeta& meta);

// Embed objects of rich text, keyed by "m".
json::Object page_mention_to_json(std::string_view page_id);
json::Object user_mention_to_json(std::string_view user_id);
json::Object equation_to_json(std::string_view tex);
// All six keys always; an absent part is null.
json::Object date_mention_to_json(std::string_view start, const std::optional<std::string>& end,
                                  const std::optional<std::string>& time, const std::optional<std::string>& tz,
                                  std::optional<std::int64_t> remind);

// The text under "m"; empty when missing or not text.
std::string embed_kind(const json::Object& embed);
std::string embed_kind(const json::Value& embed);
// The text under "id", if it is text.
std::optional<std::string> embed_id(const json::Object& embed);
std::optional<std::string> embed_id(const json::Value& embed);

}  // namespace path
}  // namespace plumwick
