/*
 * Applies a JSON list of edit operations to an open page and gathers what the caller needs to
 * redraw it. `run_page_edit` borrows the editor from the repository, `run_batch` walks the list
 * inside one `begin_edit`, and `page_edit_apply` picks the handler by the operation's name. A
 * handler returns an `Answer`, which pairs the JSON result with a flag asking for the whole page,
 * or an error that ends the batch. Later operations see the effects of earlier ones, so block
 * lookups refresh the page state when it is stale.
 */
#include "engine/repo/page_edit.h"

#include "engine/io/block_store.h"
#include "engine/io/edit_target.h"
#include "engine/repo/repo.h"

namespace plumwick::repo {

namespace {

using io::edit_target_from_json;

// A value of another type counts as missing, so each caller chooses between a default and an
// error.
std::optional<std::string> str(const json::Value& op, std::string_view key) {
  if (const std::string* s = op[key].string_ptr()) return *s;
  return std::nullopt;
}

// An offset that is missing or does not read as an unsigned integer becomes 0: an `ins` without
// "at" inserts at the start.
Utf16Offset offset(const json::Value& op, std::string_view key) {
  return Utf16Offset(op[key].as_u64().value_or(0));
}

// A JSON null and a missing key both give none, so they mean the same to `mark`, `attr` and
// `meta`.
std::optional<json::Value> opt_value(const json::Value& op, std::string_view key) {
  const json::Value* v = op.find(key);
  if (!v || v->is_null()) return std::nullopt;
  return *v;
}

std::optional<std::int64_t> width(const json::Value& op) { return op["w"].as_i64(); }

Result<EditTarget> read_op_target(const json::Value& op) {
  const json::Value* r = op.find("r");
  if (!r) return err("missing ref");
  auto target = edit_target_from_json(*r);
  if (!target) return err("bad ref");
  return *target;
}

// Only a missing or non-string value fails; an empty string is returned as it is.
Result<std::string> required(const json::Value& op, std::string_view key, std::string_view message) {
  if (auto s = str(op, key)) return *s;
  return err(std::string(message));
}

// Fails unless the page shows block `id`: an edit of a block it does not
// show (never made here, or deleted on another device meanwhile) would land
// where nothing shows it. The blocks shown change only with the block tree
// or the page's settings, so typing into a shown block reads the page as
// last refreshed; a block made earlier in the batch is found by a refresh.
Result<void> require_shown(Editor& ed, const std::string& id) {
  const PageCache& cache = ed.state.cache();
  const std::optional<PageMeta>& last = ed.state.page();
  const bool current = last && !cache.meta_dirty() && !cache.blocks_dirty();
  const PageMeta& page = current ? *last : ed.state.refresh();
  if (!page.blocks.contains(id)) return err_code(std::string(kBlockGone), "no existe " + id);
  return {};
}

// For a cell, the block that holds it is what must be shown; the cell itself is not looked up.
// Title and property targets name no block and pass.
Result<void> require_shown(Editor& ed, const EditTarget& target) {
  if (target.kind == EditTarget::Kind::block || target.kind == EditTarget::Kind::cell)
    return require_shown(ed, target.id);
  return {};
}

// The key is checked before the block, so a malformed operation gets `message` and not the
// `kBlockGone` code.
Result<std::string> required_block(Editor& ed, const json::Value& op, std::string_view key,
                                   std::string_view message) {
  std::string id = PW_TRY(required(op, key, message));
  PW_TRY(require_shown(ed, id));
  return id;
}

// The optional block named by `key` ("parent"), which the page must show.
Result<std::optional<std::string>> shown_or_none(Editor& ed, const json::Value& op, std::string_view key) {
  std::optional<std::string> id = str(op, key);
  if (id) PW_TRY(require_shown(ed, *id));
  return id;
}

using Answer = std::pair<json::Value, bool>;

// The answer of an operation with nothing to report is a JSON null, which still takes its place in
// the results.
Answer done(bool full = false) { return {json::Value(), full}; }

// Inserts the runs from left to right, then goes over them again for the marks. For a bold "ab"
// and a plain "cde" at offset 5, the text goes in at 5 and 7, and bold is then applied from 5 to
// 7. Lengths are UTF-16 units, so a character outside the basic plane moves the position by two.
void insert_rich(Editor& ed, const EditTarget& r, const RichText& runs, Utf16Offset at) {
  std::size_t p = at.value;
  for (const Run& run : runs) {
    // An embed whose value is not an object still goes in, as an empty one, because the positions
    // after it count its length.
    if (run.is_embed)
      ed.insert_embed(r, Utf16Offset(p), run.value.as_object() ? *run.value.as_object() : json::Object{});
    else
      ed.insert_text(r, Utf16Offset(p), run.text);
    p += run.utf16_len().value;
  }
  // Back to the start: the marks go over the finished text, so no insertion of this call follows a
  // mark.
  p = at.value;
  for (const Run& run : runs) {
    const std::size_t end = p + run.utf16_len().value;
    for (const auto& [name, value] : run.marks) ed.apply_mark(r, Utf16Offset(p), Utf16Offset(end), name, value);
    p = end;
  }
}

// `name` must be one of the six that `page_edit_apply` sends here, since the last branch takes
// whatever is left as `toggleMark`.
Result<Answer> text_op(Editor& ed, std::string_view name, const json::Value& op) {
  EditTarget r = PW_TRY(read_op_target(op));
  PW_TRY(require_shown(ed, r));
  if (name == "ins") {
    Utf16Offset at = offset(op, "at");
    std::string text = str(op, "text").value_or("");
    if (!text.empty()) ed.insert_text(r, at, text);
  } else if (name == "del") {
    Utf16Offset from = offset(op, "from"), to = offset(op, "to");
    // An empty or reversed range, such as from 5 to 3, deletes nothing and still succeeds.
    if (to > from) ed.delete_text(r, from, to);
  } else if (name == "insRich") {
    const json::Value* text = op.find("text");
    RichText runs = text ? io::rich_text_from_json(*text) : RichText{};
    insert_rich(ed, r, runs, offset(op, "at"));
  } else if (name == "embed") {
    const json::Value* e = op.find("e");
    if (!e) return err("missing embed");
    if (!e->is_object()) return err("bad embed");
    ed.insert_embed(r, offset(op, "at"), *e->as_object());
  } else if (name == "mark") {
    std::optional<json::Value> v = opt_value(op, "v");
    Utf16Offset from = offset(op, "from"), to = offset(op, "to");
    ed.apply_mark(r, from, to, str(op, "k").value_or("bold"), std::move(v));
  } else {  // toggleMark
    Utf16Offset from = offset(op, "from"), to = offset(op, "to");
    ed.toggle_mark(r, from, to, str(op, "k").value_or("bold"));
  }
  return done();
}

// An array in "specs" wins over "spec"; a "specs" of another type is passed over. The answer is an
// array of ids even for a single block.
Result<Answer> new_blocks(Editor& ed, const json::Value& op) {
  std::vector<BlockRecord> records;
  if (const json::Array* specs = op["specs"].as_array())
    for (const json::Value& s : *specs) records.push_back(io::block_from_json(s));
  else if (const json::Value* spec = op.find("spec"))
    records.push_back(io::block_from_json(*spec));
  else
    return err("missing spec");
  json::Array ids;
  // An empty "specs" succeeds with an empty array, without looking at the parent.
  if (!records.empty()) {
    const std::optional<std::string> parent = PW_TRY(shown_or_none(ed, op, "parent"));
    std::vector<std::string> made = PW_TRY(ed.insert_blocks(parent, str(op, "after"), records));
    for (std::string& id : made) ids.emplace_back(std::move(id));
  }
  return Answer{json::Value(std::move(ids)), true};
}

// A table or column that is gone is no error here: nothing is written and the answer is null, so
// the batch goes on.
Result<Answer> column_width(Editor& ed, const json::Value& op) {
  std::string table = PW_TRY(required(op, "table", "missing table"));
  std::string col = PW_TRY(required(op, "col", "missing col"));
  // The columns are read below, so the state has to include those added or removed earlier in the
  // batch.
  const PageMeta& page = ed.state.refresh();
  auto it = page.blocks.find(table);
  if (it == page.blocks.end()) return done();
  for (const ColumnEntry& c : it->second.cols) {
    if (c.id != col) continue;
    // The descriptor is written whole, so `k` is copied from the current column. Without a "w" the
    // new descriptor has no width.
    json::Object descriptor{{"k", c.k}};
    if (auto w = width(op)) descriptor.insert("w", *w);
    ed.push_op(blocks::col_path(table, col), json::Value(std::move(descriptor)));
    return done();
  }
  // A column that is gone keeps no descriptor.
  return done();
}

Result<Answer> block_op(Editor& ed, std::string_view name, const json::Value& op) {
  std::string b = PW_TRY(required(op, "b", "missing block"));
  // Merging a block that is not there changes nothing and answers null.
  if (name != "merge") PW_TRY(require_shown(ed, b));
  if (name == "type") {
    PW_TRY(ed.set_block_type(b, str(op, "t").value_or("p")));
    return done(true);
  }
  if (name == "color") {
    PW_TRY(ed.set_block_color(b, str(op, "c").value_or("default")));
    return done();
  }
  if (name == "attr") {
    std::string k = str(op, "k").value_or("");
    PW_TRY(ed.set_block_attr(b, k, opt_value(op, "v")));
    // Of the attributes, only `toggle` asks for the whole page again.
    return done(k == "toggle");
  }
  if (name == "move") {
    const std::optional<std::string> parent = PW_TRY(shown_or_none(ed, op, "parent"));
    PW_TRY(ed.move_block(b, parent, str(op, "after")));
    return done(true);
  }
  // The answer tells whether the block moved; the whole page is asked for either way.
  if (name == "indent" || name == "outdent") {
    bool moved = name == "indent" ? PW_TRY(ed.indent_block(b)) : PW_TRY(ed.outdent_block(b));
    return Answer{json::Value(moved), true};
  }
  if (name == "split") {
    std::string id = PW_TRY(ed.split_block(b, offset(op, "at")));
    return Answer{json::Value(std::move(id)), true};
  }
  // merge
  auto merged = ed.merge_block(b);
  if (!merged) return done(true);
  return Answer{json::Value(merge_result_to_json(EditTarget::block(merged->first), merged->second)), true};
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// (answer, full flag) or the operation's error text. Nothing is changed when
// it fails.
Result<Answer> page_edit_apply(Editor& ed, const json::Value& op) {
  const std::string* name_ptr = op["op"].string_ptr();
  if (!name_ptr) return err("missing op");
  const std::string& name = *name_ptr;
  if (is_one_of(name, {"ins", "del", "insRich", "embed", "mark", "toggleMark"})) return text_op(ed, name, op);
  if (name == "new") return new_blocks(ed, op);
  if (is_one_of(name, {"type", "color", "attr", "move", "indent", "outdent", "split", "merge"}))
    return block_op(ed, name, op);
  if (name == "delete") {
    std::vector<std::string> ids;
    // Entries that are not strings are skipped, and a list left empty succeeds without an edit.
    // The ids are not checked against the page here, unlike the block of a `type` or `move`.
    if (const json::Array* a = op["ids"].as_array())
      for (const json::Value& v : *a)
        if (const std::string* s = v.string_ptr()) ids.push_back(*s);
    if (!ids.empty()) PW_TRY(ed.delete_blocks(ids));
    return done(true);
  }
  if (name == "meta") {
    std::string f = PW_TRY(required(op, "f", "missing field"));
    if (is_structural_meta(f)) return err(std::string(kReservedField) + f);
    ed.push_op({"m", f}, opt_value(op, "v"));
    return done(true);
  }
  if (name == "addCol") {
    std::string table = PW_TRY(required_block(ed, op, "table", "missing table"));
    std::string id = PW_TRY(ed.add_column(table, str(op, "after"), width(op)));
    return Answer{json::Value(std::move(id)), true};
  }
  if (name == "rmCol") {
    std::string table = PW_TRY(required_block(ed, op, "table", "missing table"));
    // Only the presence of the column's id is checked here; finding it in the table is left to
    // `remove_column`.
    std::string col = PW_TRY(required(op, "col", "missing col"));
    PW_TRY(ed.remove_column(table, col));
    return done(true);
  }
  if (name == "colWidth") return column_width(ed, op);
  if (name == "undo" || name == "redo") {
    // An undo or redo names no block, so `touched` learns nothing from it and the whole page is
    // asked for.
    ed.undo_redo(name == "undo");
    return done(true);
  }
  return err("unknown op " + name);
}

// Runs every operation of `batch` in order, stopping at the first failure
// (operations before it stay applied). The editor must be writable.
void run_batch(Editor& ed, EditBatch& batch) {
  if (!batch.operations) return;
  ed.begin_edit([&] {
    for (const json::Value& op : *batch.operations) {
      auto applied = page_edit_apply(ed, op);
      if (!applied) {
        batch.error = applied.error().message;
        batch.error_code = applied.error().code;
        // Leaves the lambda, not just the loop. `results` then has one entry for each operation
        // applied: if the third of five fails it holds two, and its size is the index of the
        // failed one.
        return;
      }
      batch.results.push_back(std::move(applied->first));
      batch.full = batch.full || applied->second;
      // Reached only once the operation is applied, so a failed one adds nothing to `touched`. A
      // title target sets its own flag, and a property target leaves no trace.
      if (const json::Value* r = op.find("r"))
        if (auto target = edit_target_from_json(*r)) {
          if (target->kind == EditTarget::Kind::title)
            batch.title = true;
          else if (target->kind != EditTarget::Kind::prop)
            batch.touched.push_back(target->id);
        }
      // Blocks named in other ways, such as the new ids of `new` and `split` or the "ids" of
      // `delete`, are not listed; those operations set `full` instead.
      if (auto b = str(op, "b")) batch.touched.push_back(*b);
      if (auto t = str(op, "table")) batch.touched.push_back(*t);
    }
  });
}

}  // namespace

bool is_structural_meta(std::string_view key) {
  return is_one_of(key, {"parent", "sort", "trashed", "created", "db", "template"});
}

json::Object merge_result_to_json(const EditTarget& target, Utf16Offset at) {
  return json::Object{{"r", io::edit_target_to_json(target)}, {"at", at.value}};
}

// The returned error concerns reaching the page. A failed operation is not part of it and shows
// only in `batch.error`, so a caller has to look at both.
Result<void> run_page_edit(Repo& repo, const std::string& page_id, EditBatch& batch) {
  return repo.edit_open_page(page_id, [&](Editor& e) { run_batch(e, batch); });
}

}  // namespace plumwick::repo
