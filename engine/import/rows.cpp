/*
 * Fills the page of one database row from imported content. Both entry points first set the page's
 * parent and sort key, the one for a new page also its creation entry, then share one routine that
 * writes the title and the cells by property type. That routine reads the page's state before its
 * own writes and compares the new values with this snapshot. Last, it drops leading paragraphs
 * that merely repeat property values, which is why the names of those properties come with the
 * content.
 */
#include "engine/import/rows.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "crdt/database/database_write.h"
#include "crdt/page/doc_state.h"
#include "engine/repo/cells.h"

namespace plumwick::imports::database {

namespace {

// A cell whose property has a type outside this list is skipped, so the page keeps what it holds
// there.
constexpr std::string_view kEditable[] = {"title",    "text",   "number", "select", "multi_select", "date",
                                          "person",   "checkbox", "url",  "email",  "phone",        "relation"};

bool editable(std::string_view type) {
  for (std::string_view t : kEditable)
    if (t == type) return true;
  return false;
}

bool trim_char(UChar32 c) {
  // These control characters need their own ranges because Unicode gives them no separator
  // category; the test below covers the rest, such as the no-break space.
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return true;
  const auto cat = u_charType(c);
  return cat == U_SPACE_SEPARATOR || cat == U_LINE_SEPARATOR || cat == U_PARAGRAPH_SEPARATOR;
}

std::string trimmed(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t a = 0, b = u.length();
  while (a < b && trim_char(u.char32At(a))) a += U16_LENGTH(u.char32At(a));
  while (b > a) {
    // Indices count UTF-16 units, so the step back goes by code point and can't land inside a
    // surrogate pair.
    const int32_t prev = u.moveIndex32(b, -1);
    if (!trim_char(u.char32At(prev))) break;
    b = prev;
  }
  std::string out;
  u.tempSubStringBetween(a, b).toUTF8String(out);
  return out;
}

// Every line of the paragraph is "<property name>: value".
bool only_property_lines(const std::string& text, const std::set<std::string>& names) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.size();
    std::size_t next = std::string::npos;
    for (std::size_t i = start; i < text.size(); ++i) {
      if (text[i] == '\n') {
        end = i;
        next = i + 1;
        break;
      }
      if (text.compare(i, 3, "\u2028") == 0) {
        end = i;
        next = i + 3;
        break;
      }
    }
    const std::string_view line = std::string_view(text).substr(start, end - start);
    const std::size_t colon = line.find(':');
    // With the names Status and Owner, the lines "Status: Done" and "Owner: Ana" pass, while one
    // line of prose or an empty line makes the whole paragraph stay.
    if (colon == std::string_view::npos) return false;
    const std::string name = trimmed(line.substr(0, colon));
    if (name.empty() || !names.contains(name)) return false;
    if (next == std::string::npos) return true;
    start = next;
  }
}

}  // namespace

void init_row_page(Editor& editor, const NewImportRow& row, const RowImport& content, const PropMap& props,
                   std::string_view default_zone) {
  editor.push_op(Path{"m", "parent"}, row.parent ? *row.parent : json::Value());
  editor.push_op(Path{"m", "sort"}, json::Value(row.sort));
  editor.push_op(Path{"m", "created"},
                 json::Value(json::Object().set("at", row.created_at).set("by", row.created_by)));
  write_row_content(editor, content, props, default_zone, true);
}

void adopt_row_page(Editor& editor, const std::string& sort, const std::optional<json::Value>& parent,
                    const RowImport& content, const PropMap& props, std::string_view default_zone) {
  editor.push_op(Path{"m", "parent"}, parent ? *parent : json::Value());
  editor.push_op(Path{"m", "sort"}, json::Value(sort));
  write_row_content(editor, content, props, default_zone, false);
}

void write_row_content(Editor& editor, const RowImport& content, const PropMap& props, std::string_view default_zone,
                       bool fresh) {
  // A new row page without property lines is empty: nothing to read back.
  const bool read_state = !fresh || !content.prop_names.empty();
  std::optional<PageMeta> page;
  std::optional<RowValues> stored;
  RichText current_title;
  if (read_state) {
    page = editor.state.refresh();
    current_title = page->title;
    stored = plumwick::database::row_values(editor.state);
  }
  // Stays as read while current_title moves on with each title written: `stored` also dates from
  // before the writes, so the two belong together when a cell is read.
  const RichText title_before = current_title;
  auto write_title = [&](const RichText& title, const RichText& against) {
    plumwick::database::replace_text(editor, EditTarget::title(), against, title);
  };
  if (content.title) {
    write_title(*content.title, current_title);
    current_title = *content.title;
  }

  for (const auto& [prop_id, value] : content.cells) {
    auto it = props.find(prop_id);
    if (it == props.end()) continue;
    const PropDef& prop = it->second;
    if (prop.type == "title") {
      // A title cell comes after content.title and so wins; it is compared with the title just
      // written. A value that isn't text leaves the title alone.
      if (value.kind == db::CellValue::Kind::text) write_title(value.text, current_title);
      current_title = value.kind == db::CellValue::Kind::text ? value.text : current_title;
      continue;
    }
    if (!editable(prop.type)) continue;
    if (prop.type == "text") {
      if (value.kind != db::CellValue::Kind::text) continue;
      std::optional<RichText> existing;
      if (stored) {
        if (auto t = stored->texts.find(prop_id); t != stored->texts.end()) existing = t->second;
      }
      plumwick::database::replace_text(editor, EditTarget::prop(prop_id), existing, value.text);
      continue;
    }
    auto typed = repo::typed_cell_value(prop, value, default_zone);
    if (!typed) continue;
    // A fresh page without property lines has no `stored`, so its cells are compared with the
    // type's empty value.
    const db::CellValue current =
        stored ? db::values::read_cell(prop, *stored, title_before) : db::values::empty_value(prop.type);
    auto ops = repo::parse_prop_value(prop, current, *typed);
    if (!ops) continue;
    for (CellOp& op : *ops) editor.push_op(std::move(op.path), std::move(op.value));
  }

  if (!page || content.prop_names.empty()) return;
  std::vector<std::string> removed;
  for (const std::string& id : page->roots) {
    auto b = page->blocks.find(id);
    if (b == page->blocks.end()) continue;
    const BlockView& block = b->second;
    // Only the unbroken run at the top goes: with the roots "Status: Done", "Notes" and "Owner:
    // Ana", the second ends the loop and the third stays.
    if (block.type != "p" || !block.kids.empty()) break;
    const std::string text = block.text ? rich_text::plain_text(*block.text) : std::string();
    if (!only_property_lines(text, content.prop_names)) break;
    removed.push_back(id);
  }
  if (removed.empty()) return;
  editor.record(EditOrigin::edit);
  for (const std::string& id : removed) editor.apply(SetOp{Path{"b", id, "del"}, json::Value(true)});
}

}  // namespace plumwick::imports::database
