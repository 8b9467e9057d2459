/*
 * Turns tables found on imported pages into plans for databases, without writing anything.
 * infer_columns drives it in passes over all tables: collect rows and match them to child pages,
 * record which table owns each row, type the columns, pair relations that mirror each other, then
 * convert. The order matters, because a column can link to a table that comes later, and twins can
 * be compared only once the columns on both sides are typed. What the passes find gathers in one
 * ConversionContext, which convert_table reads.
 */
#include "engine/import/tree_tables.h"

#include <algorithm>

#include "engine/import/cells.h"
#include "engine/io/text.h"

namespace plumwick::imports::database {

namespace {

// A link mark of page:b1 gives b1; a run with no link, or with another kind of link, gives
// nothing.
std::optional<std::string> page_link(const Run& run) {
  const auto it = run.marks.find("link");
  if (it == run.marks.end()) return std::nullopt;
  const auto s = it->second.as_string();
  if (!s || !s->starts_with("page:")) return std::nullopt;
  return std::string(s->substr(5));
}

// The map points into the caller's records, so those must stay in place while it is used. Pages
// without an id are skipped but their children are not; a repeated id keeps the first page met.
void index_pages(const std::vector<repo::PageRecord>& pages,
                 std::unordered_map<std::string, const repo::PageRecord*>& out) {
  for (const repo::PageRecord& p : pages) {
    if (p.id) out.emplace(*p.id, &p);
    index_pages(p.children, out);
  }
}

// Rows can be shorter than the header, so a missing cell reads as an empty one. The static keeps
// the returned reference valid.
const RichText& cell_at(const std::vector<RichText>& row, std::size_t c) {
  static const RichText kEmpty;
  return c < row.size() ? row[c] : kEmpty;
}

// Only page links, blanks and "," in every non-empty cell, all links to
// rows of one table: that table.
std::optional<std::string> relation_target(const std::vector<const RichText*>& cells,
                                           const std::unordered_map<std::string, std::string>& owner) {
  bool any = false;
  std::optional<std::string> target;
  for (const RichText* cell : cells) {
    if (rich_text::plain_text(*cell).empty()) continue;
    any = true;
    for (const Run& run : *cell) {
      if (run.is_embed) return std::nullopt;
      if (auto id = page_link(run)) {
        const auto it = owner.find(*id);
        // Fails on a page that is no row of an imported table, or on a second table in the same
        // column.
        if (it == owner.end() || (target && *target != it->second)) return std::nullopt;
        target = it->second;
        continue;
      }
      const std::string_view t = io::trim(run.text);
      if (!t.empty() && t != ",") return std::nullopt;
    }
  }
  if (!any) return std::nullopt;
  return target;
}

}  // namespace

std::vector<std::string> cell_page_links(const RichText& cell) {
  std::vector<std::string> out;
  for (const Run& run : cell)
    if (auto id = page_link(run); id && std::find(out.begin(), out.end(), *id) == out.end()) out.push_back(*id);
  return out;
}

// Returns one page id per row, in row order. Matched pages are taken out of candidates, so the
// caller finds the unmatched ones left there. Two rows named Bo take the first and second page
// named Bo in turn.
std::vector<std::string> match_row_pages(const std::vector<std::vector<RichText>>& rows,
                                         std::vector<const repo::PageRecord*>& candidates,
                                         const std::function<std::string()>& new_page_id) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    const std::string title(io::trim(row.empty() ? std::string() : rich_text::plain_text(row[0])));
    const auto it = std::find_if(candidates.begin(), candidates.end(),
                                 [&](const repo::PageRecord* p) { return io::trim(p->title) == title; });
    if (it != candidates.end()) {
      out.push_back(*(*it)->id);
      candidates.erase(it);
    } else {
      out.push_back(new_page_id());
    }
  }
  return out;
}

// Pairs are (row id, linked id). As a set they ignore row order and repeats, which lets two
// columns be compared from opposite sides.
std::set<std::pair<std::string, std::string>> relation_pairs(const TypedColumn& column, const TypedTable& table) {
  std::set<std::pair<std::string, std::string>> out;
  for (std::size_t r = 0; r < table.row_ids.size() && r < column.link_targets.size(); ++r)
    for (const std::string& target : column.link_targets[r]) out.emplace(table.row_ids[r], target);
  return out;
}

// Trims the text as a whole, not run by run: blank runs at either end vanish, while spaces further
// in stay. An embed stops the trimming, since it is content without text.
RichText trim_rich_text(const RichText& text) {
  RichText out = text;
  while (!out.empty() && !out.front().is_embed) {
    Run& r = out.front();
    r.text = std::string(io::trim_start(r.text));
    if (!r.text.empty()) break;
    out.erase(out.begin());
  }
  while (!out.empty() && !out.back().is_embed) {
    Run& r = out.back();
    r.text = std::string(io::trim_end(r.text));
    if (!r.text.empty()) break;
    out.pop_back();
  }
  return out;
}

std::set<std::string> known_ids(const std::vector<std::string>& ids,
                                const std::unordered_map<std::string, std::string>& known) {
  std::set<std::string> out;
  for (const std::string& id : ids)
    if (known.contains(id)) out.insert(id);
  return out;
}

std::vector<PropDef> column_properties(const std::vector<TypedColumn>& columns,
                                       const std::map<std::string, std::string>& twins) {
  std::vector<PropDef> out;
  for (const TypedColumn& c : columns) {
    if (!c.relation_db) {
      out.push_back(column_property(*c.inferred, c.prop_id));
      continue;
    }
    PropDef p;
    p.id = c.prop_id;
    p.name = c.name;
    p.type = "relation";
    p.cfg.insert("db", json::Value(*c.relation_db));
    if (auto it = twins.find(c.prop_id); it != twins.end()) p.cfg.insert("twin", json::Value(it->second));
    out.push_back(std::move(p));
  }
  return out;
}

// Expects row_ids, and link_targets in each column, to run parallel to table.rows; infer_columns
// fills them that way.
std::vector<NewRow> convert_table_rows(const TypedTable& table, const std::vector<TypedColumn>& columns,
                                       const ConversionContext& ctx, const std::set<std::string>& strip_names) {
  std::vector<NewRow> out;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const auto& row = table.rows[r];
    NewRow n;
    n.id = table.row_ids[r];
    for (const TypedColumn& c : columns) {
      const RichText& cell = cell_at(row, c.column);
      const std::string text = rich_text::plain_text(cell);
      // An empty cell is left out of the row, not stored as an empty value.
      if (text.empty()) continue;
      if (c.relation_db) {
        n.content.cells.emplace_back(c.prop_id, db::CellValue::of_set(db::CellValue::Kind::relation,
                                                                      known_ids(c.link_targets[r], ctx.row_owner)));
      } else if (c.inferred->prop_type == "text") {
        n.content.cells.emplace_back(c.prop_id, db::CellValue::of_text(trim_rich_text(cell)));
      } else if (auto v = parse_cell(*c.inferred, text)) {
        // Text that does not parse as the column's type leaves no cell.
        n.content.cells.emplace_back(c.prop_id, std::move(*v));
      }
    }
    n.existing = ctx.imported_ids.contains(n.id);
    // An imported page keeps its title and gets the names of the property lines to strip; a new
    // page takes its title from the first cell.
    if (!n.existing) n.content.title = row.empty() ? RichText() : trim_rich_text(row[0]);
    else n.content.prop_names = strip_names;
    out.push_back(std::move(n));
  }
  return out;
}

// Member pages had no row in the table, so they join with an id and no cells.
std::vector<NewRow> existing_rows(const std::vector<std::string>& member_ids) {
  std::vector<NewRow> out;
  for (const std::string& id : member_ids) {
    NewRow n;
    n.id = id;
    n.existing = true;
    out.push_back(std::move(n));
  }
  return out;
}

NewDatabase convert_table(const TypedTable& table, const ConversionContext& ctx) {
  // at() finds an entry because infer_columns makes one for each table, even a table with no
  // columns past the title.
  const std::vector<TypedColumn>& columns = ctx.columns.at(table.id);
  std::set<std::string> strip;
  // Leaves out the title column; begin() + 1 relies on the header holding at least one name.
  if (ctx.strip_property_lines) strip.insert(table.header.begin() + 1, table.header.end());
  NewDatabase db;
  db.id = table.id;
  // Only a block type is handed on, and that can single out the imported table when the page has
  // exactly one. With none, or with two, the list stays empty.
  std::size_t tables = 0;
  if (table.page)
    for (const BlockRecord& b : table.page->blocks) tables += b.t == "table";
  db.target = SchemaTarget{SchemaTarget::ExistingPage{table.inline_db, tables == 1 ? std::vector<std::string>{"table"}
                                                                        : std::vector<std::string>{}}};
  db.title_prop_name = table.header.front();
  db.props = column_properties(columns, ctx.twins);
  db.view_name = ctx.view_name;
  db.rows = convert_table_rows(table, columns, ctx, strip);
  for (NewRow& r : existing_rows(table.member_ids)) db.rows.push_back(std::move(r));
  return db;
}

std::vector<NewDatabase> infer_columns(const std::vector<repo::PageRecord>& roots,
                                       const std::vector<DatabaseSource>& sources,
                                       const TableImportSettings& settings) {
  if (sources.empty()) return {};
  std::unordered_map<std::string, const repo::PageRecord*> pages;
  index_pages(roots, pages);

  std::vector<TypedTable> tables;
  std::set<std::string> seen;
  for (const DatabaseSource& s : sources) {
    const auto page = pages.find(s.page_id);
    // The insert is part of the test: the first source for a page wins and later ones are dropped.
    if (page == pages.end() || !seen.insert(s.page_id).second) continue;
    TypedTable t;
    t.id = s.page_id;
    t.page = page->second;
    t.inline_db = s.inline_db;
    std::vector<std::string> header;
    if (!s.rows.empty())
      for (const RichText& c : s.rows[0]) header.push_back(rich_text::plain_text(c));
    // Row 0 is the header. Rows without any text are dropped before ids are given out, so they use
    // up no page.
    for (std::size_t r = 1; r < s.rows.size(); ++r)
      if (std::any_of(s.rows[r].begin(), s.rows[r].end(),
                      [](const RichText& c) { return !rich_text::plain_text(c).empty(); }))
        t.rows.push_back(s.rows[r]);
    // The widest row sets the number of columns, with at least one for the title. Two header names
    // over a row of four cells are padded with two blank names before column_names sees them.
    std::size_t width = std::max<std::size_t>(header.size(), 1);
    for (const auto& row : t.rows) width = std::max(width, row.size());
    header.resize(width);
    t.header = io::csv::column_names(header);
    std::vector<const repo::PageRecord*> candidates;
    for (const repo::PageRecord& child : t.page->children)
      if (child.id) candidates.push_back(&child);
    t.row_ids = match_row_pages(t.rows, candidates, settings.new_page_id);
    // What match_row_pages left over: children that no row named.
    for (const repo::PageRecord* c : candidates) t.member_ids.push_back(*c->id);
    tables.push_back(std::move(t));
  }

  ConversionContext ctx;
  ctx.view_name = settings.view_name;
  ctx.strip_property_lines = settings.strip_property_lines;
  // Filled for all tables before any column is typed, since a link in the first table can point to
  // a row of the last.
  for (const TypedTable& t : tables) {
    for (const std::string& id : t.row_ids) ctx.row_owner.emplace(id, t.id);
    for (const std::string& id : t.member_ids) ctx.row_owner.emplace(id, t.id);
  }
  io::csv::ColumnTypingContext typing;
  typing.lang = settings.lang;
  typing.region = settings.region;
  typing.new_id = settings.new_short_id;
  typing.max_options = 40;
  typing.delimiter = U',';
  typing.time_zone = settings.time_zone;
  for (const TypedTable& t : tables) {
    std::vector<TypedColumn>& columns = ctx.columns[t.id];
    // Column 0 is the title and gets no property here.
    for (std::size_t c = 1; c < t.header.size(); ++c) {
      TypedColumn col;
      col.name = t.header[c];
      col.column = c;
      col.prop_id = settings.new_short_id();
      std::vector<const RichText*> cells;
      for (const auto& row : t.rows) {
        cells.push_back(&cell_at(row, c));
        // One entry per row, even when empty, so that link_targets[r] belongs to row r.
        col.link_targets.push_back(cell_page_links(cell_at(row, c)));
      }
      col.relation_db = relation_target(cells, ctx.row_owner);
      // Relations are tried first, because type detection gets plain text, where the links are
      // lost.
      if (!col.relation_db) {
        std::vector<std::string> texts;
        for (const RichText* cell : cells) texts.push_back(rich_text::plain_text(*cell));
        col.inferred = io::csv::detect_column_type(c, col.name, texts, typing);
      }
      columns.push_back(std::move(col));
    }
  }

  std::unordered_map<std::string, const TypedTable*> by_id;
  for (const TypedTable& t : tables) by_id.emplace(t.id, &t);
  for (const TypedTable& a : tables) {
    for (const TypedColumn& r : ctx.columns[a.id]) {
      if (!r.relation_db || ctx.twins.contains(r.prop_id) || !by_id.contains(*r.relation_db)) continue;
      const TypedTable& b = *by_id.at(*r.relation_db);
      const auto pairs = relation_pairs(r, a);
      for (const TypedColumn& r2 : ctx.columns[b.id]) {
        // The id check matters when a table links to itself: a column must not become its own
        // twin.
        if (r2.relation_db != a.id || r2.prop_id == r.prop_id || ctx.twins.contains(r2.prop_id)) continue;
        std::set<std::pair<std::string, std::string>> reversed;
        for (const auto& [x, y] : relation_pairs(r2, b)) reversed.emplace(y, x);
        // A pair (a1,b1) here needs (b1,a1) there; one pair more on either side and the two stay
        // separate relations.
        if (reversed != pairs) continue;
        // Stored both ways, so each property can name the other and neither is paired again.
        ctx.twins[r.prop_id] = r2.prop_id;
        ctx.twins[r2.prop_id] = r.prop_id;
        break;
      }
    }
  }

  // Takes in the whole tree, not just row pages. Ids from new_page_id are not added, which is how
  // convert_table_rows tells new rows from existing ones.
  for (const auto& [id, page] : pages) ctx.imported_ids.insert(id);
  std::vector<NewDatabase> out;
  for (const TypedTable& t : tables) out.push_back(convert_table(t, ctx));
  return out;
}

}  // namespace plumwick::imports::database
