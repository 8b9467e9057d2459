/*
 * Appends a page's JSON straight to a string, without first building a tree of the whole page.
 * append_page_members goes through the fields and calls block_view for each block, and both use
 * append_rich_text for text. Commas are handled by a flag per open object, passed to key(). Small
 * records still become a json::Value and go through json::write.
 */
#include "desktop/json/page_text.h"

#include "crdt/page/typed_values.h"

namespace plumwick::desktop::bridge {

namespace {

// `"key":`, after a comma unless `first` (which it clears).
void key(std::string_view k, std::string& out, bool& first) {
  // The flag belongs to one open object. A nested object needs its own, since reusing the outer
  // one, already cleared, would put a comma right after the new '{'.
  if (!first) out.push_back(',');
  first = false;
  json::write_string(k, out);
  out.push_back(':');
}

void boolean(bool v, std::string& out) { out.append(v ? "true" : "false"); }

// A small member given as a value (the written form of a number, an
// optional record) through the canonical writer.
template <class T, class ToJson>
void optional_value(const std::optional<T>& v, ToJson to_json, std::string& out) {
  // Wrapping the result in json::Value lets numbers, strings and records share one path, with the
  // writer doing any escaping.
  if (v)
    json::write(json::Value(to_json(*v)), out);
  else
    out.append("null");
}

// An empty list gives [], and the items a and b give ["a","b"].
template <class Texts>
void put_text_array(const Texts& items, std::string& out) {
  out.push_back('[');
  bool first = true;
  for (const std::string& s : items) {
    if (!first) out.push_back(',');
    first = false;
    json::write_string(s, out);
  }
  out.push_back(']');
}

// Writes a complete object, braces included. Its conditions for leaving members out match those of
// block_view_to_json, so both forms describe a block alike.
void block_view(const BlockView& b, std::string& out) {
  bool first = true;
  out.push_back('{');
  key("id", out, first);
  json::write_string(b.id, out);
  key("t", out, first);
  json::write_string(b.type, out);
  // Tests presence only: a block with an empty text gets "text":[], one without a text gets no
  // member.
  if (b.text) {
    key("text", out, first);
    append_rich_text(*b.text, out);
  }
  if (!b.attrs.empty()) {
    key("a", out, first);
    bool first_attr = true;
    out.push_back('{');
    for (const auto& [k, v] : b.attrs) {
      key(k, out, first_attr);
      json::write(v, out);
    }
    out.push_back('}');
  }
  if (b.color != "default") {
    key("c", out, first);
    json::write_string(b.color, out);
  }
  if (!b.kids.empty()) {
    key("k", out, first);
    put_text_array(b.kids, out);
  }
  if (!b.cols.empty()) {
    key("cols", out, first);
    out.push_back('[');
    bool first_col = true;
    for (const ColumnEntry& c : b.cols) {
      if (!first_col) out.push_back(',');
      first_col = false;
      // Starts again for each column, while first_col runs across the whole array. Two columns
      // without width give [{"id":"x","w":null},{"id":"y","w":null}].
      bool first_member = true;
      out.push_back('{');
      key("id", out, first_member);
      json::write_string(c.id, out);
      key("w", out, first_member);
      optional_value(c.w, [](std::int64_t w) { return w; }, out);
      out.push_back('}');
    }
    out.push_back(']');
  }
  if (!b.cells.empty()) {
    key("cells", out, first);
    bool first_cell = true;
    out.push_back('{');
    for (const auto& [k, text] : b.cells) {
      key(k, out, first_cell);
      append_rich_text(text, out);
    }
    out.push_back('}');
  }
  out.push_back('}');
}

}  // namespace

// A run "hi" with mark "b" set to true gives [{"t":"hi","m":{"b":true}}]; a text without runs
// gives [].
void append_rich_text(const RichText& text, std::string& out) {
  out.push_back('[');
  bool first_run = true;
  for (const Run& run : text) {
    if (!first_run) out.push_back(',');
    first_run = false;
    bool first = true;
    out.push_back('{');
    // A run is either an embed, written as its JSON value under "e", or text under "t"; marks can
    // follow both.
    if (run.is_embed) {
      key("e", out, first);
      json::write(run.value, out);
    } else {
      key("t", out, first);
      json::write_string(run.text, out);
    }
    if (!run.marks.empty()) {
      key("m", out, first);
      bool first_mark = true;
      out.push_back('{');
      for (const auto& [name, value] : run.marks) {
        key(name, out, first_mark);
        json::write(value, out);
      }
      out.push_back('}');
    }
    out.push_back('}');
  }
  out.push_back(']');
}

// Writes the members without the braces around them: the caller puts '{' before and '}' after, and
// a comma before any member it adds. The buffer is appended to, not cleared. Members and order
// match page_object with blocks, so a field added to one belongs in the other.
void append_page_members(const PageMeta& p, std::string& out) {
  bool first = true;
  key("id", out, first);
  json::write_string(p.id, out);
  key("title", out, first);
  append_rich_text(p.title, out);
  key("icon", out, first);
  optional_value(p.icon, path::icon_to_json, out);
  key("cover", out, first);
  optional_value(p.cover, path::cover_to_json, out);
  key("parent", out, first);
  optional_value(p.parent, path::target_to_json, out);
  key("fullWidth", out, first);
  boolean(p.full_width, out);
  key("smallText", out, first);
  boolean(p.small_text, out);
  key("locked", out, first);
  boolean(p.locked, out);
  key("font", out, first);
  json::write_string(p.font, out);
  key("reminder", out, first);
  optional_value(p.reminder, path::reminder_to_json, out);
  key("sourceUrl", out, first);
  optional_value(p.source_url, [](const std::string& s) { return s; }, out);
  key("created", out, first);
  optional_value(p.created, path::at_by_to_json, out);
  key("isDb", out, first);
  boolean(p.is_db, out);
  key("isTemplate", out, first);
  boolean(p.is_template, out);
  key("origin", out, first);
  // Without the explicit return type the lambda would return a copy of the object.
  optional_value(p.origin, [](const json::Object& o) -> const json::Object& { return o; }, out);
  key("dock", out, first);
  boolean(p.dock, out);
  key("trashedAt", out, first);
  optional_value(p.trashed, [](std::int64_t t) { return t; }, out);
  key("tags", out, first);
  put_text_array(p.tags, out);
  key("roots", out, first);
  put_text_array(p.roots, out);
  key("blocks", out, first);
  bool first_block = true;
  out.push_back('{');
  // Each block is written into `out` as it is visited, so no second copy of the page's blocks is
  // held as a tree.
  for (const auto& [id, view] : p.blocks) {
    key(id, out, first_block);
    block_view(view, out);
  }
  out.push_back('}');
  key("atts", out, first);
  bool first_att = true;
  out.push_back('{');
  for (const auto& [id, meta] : p.atts) {
    key(id, out, first_att);
    json::write(json::Value(path::attachment_meta(meta)), out);
  }
  // Closes "atts" only; the page object itself is still open for the caller.
  out.push_back('}');
}

}  // namespace plumwick::desktop::bridge
