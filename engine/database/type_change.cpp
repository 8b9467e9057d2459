/*
 * Converts one property of a database, and the values its pages hold for it, to another type.
 * change_type works in two phases: it gathers the pages' records, current values and titles in
 * memory and passes them to convert_property, then writes the new definition and the row edits
 * inside all_or_nothing. During the conversion, users and titles are found through the callbacks
 * of context_of, which search a Lookups filled beforehand. An error in the first phase returns
 * before any write.
 */
#include "engine/database/type_change.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/database/all_or_nothing.h"
#include "engine/database/edit_frame.h"
#include "engine/database/rows.h"
#include "engine/database/schema_ops.h"
#include "engine/db/conversion.h"
#include "engine/io/text.h"
#include "engine/repo/cells.h"
#include "engine/repo/repo.h"

namespace plumwick::db::ops {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && io::ascii_lower(a) == io::ascii_lower(b);
}

// The pages under the database, in index order: live rows, rows in the
// trash and templates.
std::vector<std::string> pages_under(repo::Repo& repo, const std::string& db_id) {
  const ParentRef parent(ParentKind::db, db_id);
  std::vector<std::string> out;
  for (std::string& id : repo.page_index().all_children(parent)) {
    // An id is kept only if its index row exists and names exactly this parent, so change_type
    // never builds an input for a child that fails either test.
    const store::PageRow* row = repo.page_index().row(id);
    if (row && row->parent == parent) out.push_back(std::move(id));
  }
  return out;
}

// A row's current value: what its row view shows for a live row, what it
// stores for the others.
CellValue current_value(repo::Repo& repo, Projection& projection, const std::string& db_id, const PropDef& prop,
                        const std::string& row_id, bool live, const RowRecord& record) {
  if (!live) return values::read_cell(prop, record.values, record.title);
  // A live row with no shared row, or whose shared row has no cell for the property, falls through
  // to the empty value of the property's present type.
  if (auto row = shared_row(repo, projection, db_id, row_id))
    for (const auto& [id, cell] : row->values)
      if (id == prop.id) return cell;
  return values::empty_value(prop.type);
}

struct Lookups {
  std::string user_id;
  std::string user_name;
  std::unordered_map<std::string, std::string> titles;
  std::vector<std::string> target_rows;
};

// The callbacks capture `l` by reference, so the Lookups must stay alive and in place for as long
// as the context is used. change_type keeps both as locals, declared in that order.
conversion::ConversionContext context_of(const Lookups& l, dates::Zone zone) {
  conversion::ConversionContext c;
  c.zone = zone;
  c.user_name = [&l](const std::string& id) -> std::optional<std::string> {
    if (id == l.user_id) return l.user_name;
    return std::nullopt;
  };
  c.user_for_name = [&l](std::string_view text) -> std::optional<std::string> {
    if (ascii_iequal(text, l.user_name) || text == l.user_id) return l.user_id;
    return std::nullopt;
  };
  c.page_title = [&l](const std::string& id) -> std::optional<std::string> {
    auto it = l.titles.find(id);
    if (it == l.titles.end()) return std::nullopt;
    return it->second;
  };
  c.row_for_title = [&l](std::string_view text) -> std::optional<std::string> {
    // The first match in target_rows order wins. If r1 is titled "Plan" and r2 "plan", the text
    // "PLAN" gives r1.
    for (const std::string& row : l.target_rows) {
      auto it = l.titles.find(row);
      if (it != l.titles.end() && ascii_iequal(it->second, text)) return row;
    }
    return std::nullopt;
  };
  return c;
}

}  // namespace

Result<void> change_type(repo::Repo& repo, const std::string& db_id, const std::string& prop_id,
                         const std::string& type, json::Object cfg) {
  const DbSchema schema = PW_TRY(load_schema(repo, db_id));
  auto found = std::find_if(schema.props.begin(), schema.props.end(), [&](const PropDef& p) { return p.id == prop_id; });
  if (found == schema.props.end()) return err_code("not_found", repo::fill(kNoProperty, prop_id));
  const PropDef old = *found;
  if (old.id == "title") return err_code("invalid", std::string(kTitleTypeKept));
  Projection* projection = projection_of(repo);
  if (!projection) return err("la proyección de bases de datos no está instalada");

  // The rows with their stored entries and current values.
  const std::vector<std::string> ids = pages_under(repo, db_id);
  const std::vector<std::string> live_list = row_ids(repo, *projection, db_id);
  const std::unordered_set<std::string> live(live_list.begin(), live_list.end());
  std::vector<conversion::RowInput> rows;
  rows.reserve(ids.size());
  for (const std::string& id : ids) {
    conversion::RowInput r;
    r.page_id = id;
    RowRecord record = projection->row(repo, db_id, id);
    // This must come before the next statement, which moves record.values away while current_value
    // still reads them for a row that is not live.
    r.old_value = current_value(repo, *projection, db_id, old, id, live.contains(id), record);
    r.stored = std::move(record.values);
    const store::PageRow* index_row = repo.page_index().row(id);
    r.created = index_row ? index_row->created_at : 0;
    rows.push_back(std::move(r));
  }

  Lookups lookups;
  lookups.user_id = repo.user_id();
  lookups.user_name = repo.kv_get("user_name").value_or("");
  for (const auto& [id, row] : repo.page_index().pages()) lookups.titles.emplace(id, row.title);
  // The configuration is read here because the convert_property call below moves it away. Without
  // a text "db" entry target_rows stays empty, and row_for_title then finds nothing.
  if (const json::Value* target = cfg.find("db"))
    if (auto target_id = target->as_string()) lookups.target_rows = row_ids(repo, *projection, std::string(*target_id));
  const conversion::ConversionContext context = context_of(lookups, projection->cache().zone);

  const conversion::TypeChange change = PW_TRY(conversion::convert_property(old, type, std::move(cfg), rows, context));

  std::vector<std::string> docs{db_id};
  docs.insert(docs.end(), ids.begin(), ids.end());
  return all_or_nothing(repo, docs, [&]() -> Result<void> {
    PW_TRY(edit_page(repo, db_id, [&](Editor& e) -> Result<void> {
      database::write_changed_type(e, prop_id, change.definition, change.created);
      return {};
    }));
    // The value passed beside the converted one is the empty value of the new type, not the row's
    // old value, whose kind belongs to the old type.
    auto write = [](const PropDef& prop, const CellValue& value) -> Result<std::vector<PathWrite>> {
      return repo::parse_prop_value(prop, values::empty_value(prop.type), value);
    };
    auto edits = conversion::row_edits(rows, prop_id, change.definition, change.converted, write);
    while (auto edit = edits.next()) {
      // A page with no index row by now is passed over, and the remaining rows are still written.
      if (!repo.page_index().row(edit->page_id)) continue;
      std::optional<RichText> text = edit->text;
      // One optional carries three cases: the new text, an empty text when the old one must be
      // cleared, and nullopt when the edit concerns no text.
      if (!text && edit->clear_text) text.emplace();
      PW_TRY(edit_page(repo, edit->page_id, [&](Editor& e) -> Result<void> {
        database::apply_converted_cells(e, edit->edits, prop_id, text);
        return {};
      }));
    }
    return {};
  });
}

}  // namespace plumwick::db::ops
