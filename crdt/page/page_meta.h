// The derived page of a document: the record the page code reads.
//
// A page keeps its settings as registers under ["m", key], its tags,
// attachments and property values under "tag", "att" and "prop", and its
// title as the text sequence ["title"]. `views::derive_page` reads them all
// at once into a `PageMeta`, which a `PageCache` (page_cache.h) keeps and
// patches when only the title or block texts changed. The block tree (`roots`, `blocks`,
// `parents`) comes from `views::derive_blocks` (crdt/page/views.h).
//
// Readers never fail on content: a missing register, a null or a value of
// another form gives the field's default or none. The `meta::` readers below
// are the same readers other code uses on values of these forms.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crdt/page/blocks.h"
#include "crdt/sequence/fugue.h"
#include "crdt/json/json.h"
#include "crdt/doc/path.h"
#include "crdt/page/typed_values.h"

namespace plumwick {

// One column of a table block.
struct ColumnEntry {
  std::optional<std::int64_t> w;  // width, when the stored "w" is an integer
  std::string id;
  std::string k;  // order key
  bool operator==(const ColumnEntry&) const = default;
};

// One visible block of a page.
struct BlockView {
  std::string id;
  std::string type;
  // The block's text; none for a block type that carries no text.
  std::optional<RichText> text;
  std::string color = "default";
  std::string k;                  // order key; empty without a position
  std::vector<std::string> kids;  // visible children in order
  std::vector<ColumnEntry> cols;  // ordered by (k, id)
  BlockAttrs attrs;
  std::map<std::string, RichText> cells;  // cell (column) id -> text

  bool operator==(const BlockView&) const = default;
};

// Fields of pages brought in from an older store.
struct LegacyFields {
  std::string vault;
  bool notebook = false;
  bool stack = false;
  std::optional<std::int64_t> updated;
  std::optional<std::string> device;
  bool operator==(const LegacyFields&) const = default;
};

struct PageMeta {
  std::string id;  // the document id
  std::optional<ParentRef> parent;
  // Stamp of the ["m", "parent"] register whenever it exists (null included).
  std::optional<Stamp> parent_stamp;
  std::optional<std::string> sort;
  std::optional<Icon> icon;
  std::optional<Cover> cover;
  std::optional<std::int64_t> trashed;  // ms; none = not in the trash
  bool full_width = false;
  bool small_text = false;
  bool locked = false;
  std::string font = "default";
  std::optional<Reminder> reminder;
  std::optional<std::string> source_url;
  std::optional<AtBy> created;
  std::optional<LegacyFields> legacy;
  bool is_db = false;
  bool is_template = false;
  std::optional<json::Object> origin;
  bool dock = false;
  std::optional<json::Object> sticky;
  bool sticky_root = false;
  std::set<std::string> tags;
  std::map<std::string, AttachmentMeta> atts;
  std::map<std::string, json::Value> props;

  RichText title;
  // Visible top-level blocks in order.
  std::vector<std::string> roots;
  // The blocks the page shows, by block id.
  std::unordered_map<std::string, BlockView> blocks;
  // Parent of every visible block below the top level.
  std::unordered_map<std::string, std::string> parents;

  bool operator==(const PageMeta&) const = default;
};

// What refreshes of a derived page changed to its blocks while a state keeps
// the record (`PageCache::changes`): the blocks whose view changed or that
// came to be shown, the blocks no longer shown, and the top-level list as it
// was before its first change. `whole`: the page was derived with no earlier
// one to compare.
struct PageChanges {
  std::unordered_set<std::string> blocks;
  std::unordered_set<std::string> gone;
  std::optional<std::vector<std::string>> roots_before;
  bool whole = false;

  void shown(const std::string& id) {
    gone.erase(id);
    blocks.insert(id);
  }
  void hidden(const std::string& id) {
    blocks.erase(id);
    gone.insert(id);
  }
};

namespace meta {

// Each reader takes the register's value (nullptr when missing) and gives
// none unless the value has the form it reads.
std::optional<ParentRef> space_db_ref(const json::Value* value);
std::optional<Icon> icon(const json::Value* value);
std::optional<Cover> cover(const json::Value* value);
std::optional<Reminder> reminder(const json::Value* value);
std::optional<AtBy> at_by(const json::Value* value);
std::optional<LegacyFields> legacy_fields(const json::Value* value);
// "name", "mime", "size" and "sha256" are required.
std::optional<AttachmentMeta> attachment_record(const json::Value* value);
// An integer that fits a signed 64-bit value (a double never does).
std::optional<std::int64_t> integer(const json::Value* value);
std::optional<std::string> text(const json::Value* value);
// JSON true or false only.
std::optional<bool> boolean(const json::Value* value);

}  // namespace meta

namespace path {

// ["prop", prop_id, item], the register of one member of a set-valued
// property. The item "t" names the property's text sequence and can never be
// a member: asking for it stops the program.
Path as_set_item(std::string_view prop_id, std::string_view item);

}  // namespace path
}  // namespace plumwick
