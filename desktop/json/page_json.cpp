/*
 * Builds the JSON tree for a page: page_object writes the fields and, on request, the blocks
 * through block_view_to_json. Blocks sit in one flat object keyed by id, and each lists its
 * children under "k" as strings instead of nesting them. Block records and rich text are passed on
 * to the io functions in both directions.
 */
#include "desktop/json/page_json.h"

#include "crdt/page/typed_values.h"
#include "engine/io/block_store.h"

namespace plumwick::desktop::bridge {

namespace {

json::Value or_null(const std::optional<json::Object>& o) { return o ? json::Value(*o) : json::Value(); }

json::Array text_array(const auto& items) {
  json::Array out;
  out.reserve(items.size());
  for (const std::string& s : items) out.emplace_back(s);
  return out;
}

}  // namespace

json::Value rich_text_to_json(const RichText& text) { return io::rich_text_to_json(text); }

// Members with nothing to say are left out, so whoever reads this takes a missing "c" as "default"
// and a missing "k" as no children. Text is tested for presence, not length, so a present but
// empty text is still written. block_view in page_text.cpp writes the same members in the same
// order as text; a change here belongs there too.
json::Object block_view_to_json(const BlockView& b) {
  json::Object o;
  o.insert("id", b.id);
  o.insert("t", b.type);
  if (b.text) o.insert("text", rich_text_to_json(*b.text));
  if (!b.attrs.empty()) {
    json::Object a;
    for (const auto& [k, v] : b.attrs) a.insert(k, v);
    o.insert("a", std::move(a));
  }
  if (b.color != "default") o.insert("c", b.color);
  if (!b.kids.empty()) o.insert("k", text_array(b.kids));
  if (!b.cols.empty()) {
    json::Array cols;
    for (const ColumnEntry& c : b.cols)
      cols.emplace_back(json::Object{{"id", c.id}, {"w", c.w ? json::Value(*c.w) : json::Value()}});
    o.insert("cols", std::move(cols));
  }
  if (!b.cells.empty()) {
    json::Object cells;
    for (const auto& [k, text] : b.cells) cells.insert(k, rich_text_to_json(text));
    o.insert("cells", std::move(cells));
  }
  return o;
}

namespace {

// Unlike in a block view, absent page fields are written as null, so the interface finds each key.
// with_blocks governs "roots" and "blocks" only; attachments are written either way.
// append_page_members repeats this member list.
json::Object page_object(const PageMeta& p, bool with_blocks) {
  json::Object o;
  o.insert("id", p.id);
  o.insert("title", rich_text_to_json(p.title));
  o.insert("icon", p.icon ? json::Value(path::icon_to_json(*p.icon)) : json::Value());
  o.insert("cover", p.cover ? json::Value(path::cover_to_json(*p.cover)) : json::Value());
  o.insert("parent", p.parent ? json::Value(path::target_to_json(*p.parent)) : json::Value());
  o.insert("fullWidth", p.full_width);
  o.insert("smallText", p.small_text);
  o.insert("locked", p.locked);
  o.insert("font", p.font);
  o.insert("reminder", p.reminder ? json::Value(path::reminder_to_json(*p.reminder)) : json::Value());
  o.insert("sourceUrl", p.source_url ? json::Value(*p.source_url) : json::Value());
  o.insert("created", p.created ? json::Value(path::at_by_to_json(*p.created)) : json::Value());
  o.insert("isDb", p.is_db);
  o.insert("isTemplate", p.is_template);
  o.insert("origin", or_null(p.origin));
  o.insert("dock", p.dock);
  o.insert("trashedAt", p.trashed ? json::Value(*p.trashed) : json::Value());
  o.insert("tags", text_array(p.tags));
  if (with_blocks) {
    o.insert("roots", text_array(p.roots));
    json::Object blocks;
    for (const auto& [id, view] : p.blocks) blocks.insert(id, block_view_to_json(view));
    o.insert("blocks", std::move(blocks));
  }
  json::Object atts;
  for (const auto& [id, meta] : p.atts) atts.insert(id, path::attachment_meta(meta));
  o.insert("atts", std::move(atts));
  return o;
}

}  // namespace

json::Object page_to_json(const PageMeta& p) { return page_object(p, true); }

json::Object page_fields_to_json(const PageMeta& p) { return page_object(p, false); }

json::Object page_to_json(DocState& state) { return page_to_json(state.refresh()); }

json::Value block_record_to_json(const BlockRecord& record) { return io::block_record_to_json(record); }

BlockRecord block_from_json(const json::Value& value) { return io::block_from_json(value); }

// Gives one record per element in the same order, so an index into the result is also an index
// into the input.
std::vector<BlockRecord> blocks_from_json(const json::Array& elements) {
  std::vector<BlockRecord> out;
  out.reserve(elements.size());
  for (const json::Value& e : elements) out.push_back(block_from_json(e));
  return out;
}

RichText rich_text_from_value(const json::Value* value) {
  // The null test lets a caller pass the result of a failed member lookup directly.
  return value ? io::rich_text_from_json(*value) : RichText{};
}

}  // namespace plumwick::desktop::bridge
