/*
 * Turns typed database values into edit steps on a row page and keeps paired relation properties
 * consistent. A value can first be normalised by typed_cell_value, which empties content it cannot
 * keep. write_cell_value then reads the stored cell, has parse_prop_value work out the register
 * writes, and pushes them only when all of them could be built. Text cells take a separate path,
 * since their content is a sequence edited in place by replace_text. The relation functions at the
 * end write nothing: they test definitions and collect what the other side still lacks.
 */
#include "engine/repo/cells.h"

#include <algorithm>
#include <cmath>

#include "common/panic.h"
#include "crdt/page/doc_state.h"
#include "crdt/sequence/fugue.h"
#include "engine/db/dates.h"
#include "engine/repo/repo.h"
#include "engine/repo/search_query.h"
#include "crdt/units/text_units.h"

namespace plumwick {

namespace repo {

namespace {

using Kind = db::CellValue::Kind;

// The property type a value kind serves.
bool kind_fits(Kind kind, std::string_view type) {
  // Text also serves the title property, and plain serves three types. The last four kinds fit no
  // type, so typed_cell_value returns none for them.
  switch (kind) {
    case Kind::text: return type == "text" || type == "title";
    case Kind::number: return type == "number";
    case Kind::select: return type == "select";
    case Kind::multi_select: return type == "multi_select";
    case Kind::date: return type == "date";
    case Kind::people: return type == "person";
    case Kind::relation: return type == "relation";
    case Kind::checkbox: return type == "checkbox";
    case Kind::plain: return type == "url" || type == "email" || type == "phone";
    case Kind::unique_id: return type == "unique_id";
    case Kind::computed:
    case Kind::timestamp:
    case Kind::user:
    case Kind::other: return false;
  }
  return false;
}

// Drops entries made only of white space but keeps the others untrimmed: {" a ", "  "} becomes {"
// a "}.
std::set<std::string> non_blank(const std::set<std::string>& items) {
  std::set<std::string> out;
  for (const std::string& s : items)
    if (!utf::trim_white_space(s).empty()) out.insert(s);
  return out;
}

Error bad_value(const PropDef& prop) { return Error(fill(fill(kBadCellValue, prop.id), prop.type)); }

// Addresses the whole-value register of a cell. Set members and cell text do not go through here.
CellOp write(const std::string& prop_id, std::optional<json::Value> value) {
  return CellOp{Path{"prop", prop_id}, std::move(value)};
}

}  // namespace

// Only a kind mismatch gives none. Bad content inside a fitting kind is emptied instead, so a
// caller must tell "no value returned" from "a value that is now empty".
std::optional<db::CellValue> typed_cell_value(const PropDef& prop, const db::CellValue& value,
                                              std::string_view default_zone) {
  if (!kind_fits(value.kind, prop.type)) return std::nullopt;
  db::CellValue out = value;
  switch (value.kind) {
    case Kind::number:
      // NaN and the infinities become an empty number.
      if (!value.number || !std::isfinite(*value.number)) {
        out.number.reset();
      } else if (*value.number == 0) {
        out.number = 0.0;  // no negative zero
      }
      break;
    case Kind::select:
      // An id that names no option of this property empties the cell; an already empty select
      // passes through.
      if (value.str && !database::find_option(prop, *value.str)) out.str.reset();
      break;
    case Kind::multi_select:
      // The copy already holds the caller's items, so it is cleared before the known options are
      // put back.
      out.items.clear();
      for (const std::string& id : value.items)
        if (database::find_option(prop, id)) out.items.insert(id);
      break;
    case Kind::date:
      if (value.date) out.date = db::dates::normalize_date(*value.date, default_zone);
      break;
    case Kind::people:
    case Kind::relation:
      out.items = non_blank(value.items);
      break;
    case Kind::plain: {
      std::optional<std::string> s;
      if (value.str) {
        const std::string_view t = utf::trim_white_space(*value.str);
        if (!t.empty()) s = std::string(t);
      }
      out.str = std::move(s);
      break;
    }
    case Kind::unique_id: {
      // The prefix comes from the property's configuration, whatever the caller sent; the uid must
      // be at least 1 or it is dropped.
      auto prefix = prop_cfg::prefix(prop);
      out.prefix = prefix ? std::optional<std::string>(*prefix) : std::nullopt;
      if (!value.uid || *value.uid <= 0) out.uid.reset();
      break;
    }
    case Kind::text:
    case Kind::checkbox:
    case Kind::computed:
    case Kind::timestamp:
    case Kind::user:
    case Kind::other:
      break;
  }
  return out;
}

// Text and title properties match no branch and end in the error, because their content is written
// by replace_text. Single values yield exactly one write, even when nothing changed; set kinds
// yield writes for the differences only, so an unchanged set gives an empty list, which is still a
// success. Options are not looked up here, so a select id is written as given.
Result<std::vector<CellOp>> parse_prop_value(const PropDef& prop, const db::CellValue& current,
                                             const db::CellValue& value) {
  const std::string_view type = prop.type;
  const std::string& id = prop.id;
  std::vector<CellOp> ops;
  if (type == "date" && value.kind == Kind::date) {
    ops.push_back(write(id, value.date ? std::optional<json::Value>(database::date_to_json(*value.date)) : std::nullopt));
  } else if (type == "checkbox" && value.kind == Kind::checkbox) {
    ops.push_back(write(id, json::Value(value.checked)));
  } else if (type == "number" && value.kind == Kind::number) {
    std::optional<json::Value> v;
    if (value.number && std::isfinite(*value.number)) {
      const double n = *value.number;
      // Whole numbers below 1e15 in size are stored as integers: 3.0 becomes 3, while 2.5 and 1e15
      // stay doubles. The size test comes before the cast, which would be undefined for a double
      // outside the int64 range; below the limit the cast is exact.
      if (n == std::trunc(n) && std::fabs(n) < 1e15) {
        v = json::Value(static_cast<std::int64_t>(n));
      } else {
        v = json::Value(n);
      }
    }
    ops.push_back(write(id, std::move(v)));
  } else if (type == "select" && value.kind == Kind::select) {
    ops.push_back(write(id, value.str ? std::optional<json::Value>(json::Value(*value.str)) : std::nullopt));
  } else if ((type == "multi_select" && value.kind == Kind::multi_select) ||
             (type == "person" && value.kind == Kind::people) ||
             (type == "relation" && value.kind == Kind::relation)) {
    // If the stored cell is of another kind it has no comparable items, so everything counts as
    // added and nothing as removed.
    const std::set<std::string> old = current.kind == value.kind ? current.items : std::set<std::string>{};
    std::vector<std::string> removed, added;
    // Both inputs are std::set, which gives the sorted order set_difference requires. With old {a,
    // b} and new {b, c}, a is removed, c is added and b gets no write.
    std::set_difference(old.begin(), old.end(), value.items.begin(), value.items.end(), std::back_inserter(removed));
    std::set_difference(value.items.begin(), value.items.end(), old.begin(), old.end(), std::back_inserter(added));
    // The removals start the list and the additions are appended to it, so this assignment must
    // come first.
    ops = PW_TRY(database::member_removals(id, removed));
    PW_TRY(database::member_additions(ops, id, added));
  } else if ((type == "url" || type == "email" || type == "phone") && value.kind == Kind::plain) {
    std::optional<json::Value> v;
    if (value.str) {
      const std::string_view t = utf::trim_white_space(*value.str);
      if (!t.empty()) v = json::Value(std::string(t));
    }
    ops.push_back(write(id, std::move(v)));
  } else if (type == "unique_id" && value.kind == Kind::unique_id) {
    ops.push_back(write(id, value.uid ? std::optional<json::Value>(json::Value(*value.uid)) : std::nullopt));
  } else {
    return std::unexpected(bad_value(prop));
  }
  return ops;
}

// Sets error only on failure and does not clear it on success, so the caller should pass it in
// empty.
void write_cell_value(Editor& editor, const PropDef& prop, const db::CellValue& value,
                      std::optional<std::string>& error) {
  const RowValues row = database::row_values(editor.state);
  const RichText title = editor.state.refresh().title;
  // The current cell is read from the editor's state, so edits made earlier in the same
  // transaction count in the set difference.
  const db::CellValue current = db::values::read_cell(prop, row, title);
  auto ops = parse_prop_value(prop, current, value);
  if (!ops) {
    error = ops.error().message;
    return;
  }
  for (CellOp& op : *ops) editor.push_op(std::move(op.path), std::move(op.value));
}

}  // namespace repo

namespace database {

// None means the row has no text sequence at all; a sequence that exists but is empty still
// returns a value.
std::optional<RichText> cell_text(Editor& editor, const std::string& prop_id) {
  const FugueSeq* seq = editor.state.sequence(Path{"prop", prop_id, "t"});
  if (!seq) return std::nullopt;
  return fugue::runs(*seq);
}

void replace_text(Editor& editor, const EditTarget& target, const std::optional<RichText>& current,
                  const RichText& text) {
  // Comparing normalised forms avoids a delete and insert when two texts differ only in ways
  // normalisation removes. With no current text there is no comparison, and the insert runs even
  // for an empty text.
  if (current && rich_text::normalize(*current) == rich_text::normalize(text)) return;
  if (current) {
    // The length counts UTF-16 units, not characters: an "a" followed by one emoji outside the
    // basic plane is 3.
    const Utf16Offset len = rich_text::utf16_len(*current);
    if (len.value > 0) editor.delete_text(target, Utf16Offset(0), len);
  }
  // Only a read-only editor refuses the text, and the edit routine never
  // hands one to a step: reaching this is a programming error.
  if (auto inserted = insert_rich_text(editor, target, text); !inserted) panic(inserted.error().message);
}

// The first definition is stored under prop_id, the further ones each under their own id.
void write_prop_schema(Editor& editor, const std::string& prop_id, const PropDef& prop,
                       const std::vector<PropDef>& further) {
  editor.push_op(Path{"schema", prop_id}, json::Value(prop_to_json(prop)));
  for (const PropDef& p : further) editor.push_op(Path{"schema", p.id}, json::Value(prop_to_json(p)));
}

void write_changed_type(Editor& editor, const std::string& prop_id, const PropDef& prop,
                        const std::vector<SelectOption>& options) {
  editor.push_op(Path{"schema", prop_id}, json::Value(prop_to_json(prop)));
  // Each option has its own path below the property, so it is a separate edit step from the
  // definition.
  for (const SelectOption& o : options)
    editor.push_op(Path{"schema", prop_id, "opt", o.id}, json::Value(option_to_json(o)));
}

void apply_converted_cells(Editor& editor, const std::vector<CellOp>& ops, const std::string& prop_id,
                           const std::optional<RichText>& text) {
  for (const CellOp& op : ops) editor.push_op(op.path, op.value);
  // The cell's text is read after the writes above, so the comparison sees their effect. No text
  // leaves the cell's text alone, whereas an empty text clears it.
  if (text) replace_text(editor, EditTarget::prop(prop_id), cell_text(editor, prop_id), *text);
}

}  // namespace database

namespace prop_cfg {

// Both properties must name each other's database and each other's id; a one-sided link is not a
// pair. The two databases may be the same one.
bool is_twin_pair(std::string_view db_a, const PropDef& a, std::string_view db_b, const PropDef& b) {
  return a.type == "relation" && b.type == "relation" && db(a) == db_b && db(b) == db_a && twin(a) == b.id &&
         twin(b) == a.id;
}

// Here db_id is the database that holds prop, and props are the definitions searched for its twin.
// If p1 of database A names p2, and p2 is a relation to A without a twin, the result is {"db":
// "A", "twin": "p1"}.
std::optional<json::Object> twin_back_link(std::string_view db_id, const PropDef& prop,
                                           const std::vector<PropDef>& props) {
  if (prop.type != "relation") return std::nullopt;
  const auto twin_id = twin(prop);
  if (!twin_id) return std::nullopt;
  auto it = std::find_if(props.begin(), props.end(), [&](const PropDef& p) { return p.id == *twin_id; });
  // A twin that already names some property is left as it is, even if it names prop itself. The
  // end test must stay first, as the others dereference the iterator.
  if (it == props.end() || it->type != "relation" || db(*it) != db_id || twin(*it)) return std::nullopt;
  json::Object cfg;
  cfg.insert("db", std::string(db_id));
  cfg.insert("twin", prop.id);
  return cfg;
}

}  // namespace prop_cfg

namespace relation {

// Checks one direction only; a second call with the sides swapped finds the gaps of A. If r1 links
// x and x has an empty set in B, the gap is (x, B's property, r1).
void missing_back_links(std::set<LinkGap>& gaps, const RelationSide& a, const RelationSide& b) {
  for (const auto& [row, linked] : a.links)
    for (const std::string& x : linked)
      if (auto back = b.links.find(x); back != b.links.end() && !back->second.contains(row))
        gaps.insert(LinkGap{x, b.prop_id, row});
}

}  // namespace relation
}  // namespace plumwick
