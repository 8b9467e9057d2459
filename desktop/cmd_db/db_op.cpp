/*
 * Carries out one change to a database, described by a JSON request. `db_op` reads the database id
 * and the operation's name, `view_op` finds the handler in a static table, and the handler
 * collects its arguments through Request, calls the engine and turns the typed result into JSON.
 * Few requests are refused here, such as those with a bad parent, view or value; otherwise a
 * missing key takes its default and the engine decides.
 */
#include "desktop/cmd_db/db_op.h"

#include <functional>
#include <optional>
#include <unordered_map>

#include "crdt/page/page_meta.h"
#include "desktop/json/db_json.h"
#include "engine/database/cell_ops.h"
#include "engine/database/db_create.h"
#include "engine/database/row_ops.h"
#include "engine/database/schema_ops.h"
#include "engine/database/type_change.h"
#include "engine/database/view_ops.h"

namespace plumwick::desktop::cmd_db {

namespace {

namespace ops = db::ops;

// The request's keys, each read by the one rule of its kind.
struct Request {
  // A reference, not a copy: the JSON value has to outlive the Request.
  const json::Value& op;

  // A missing key and one of another kind are treated alike: {"title": 5} reads as the fallback.
  // An empty string is text and is kept, so "type": "" does not become "table".
  std::string text(std::string_view key, std::string_view fallback = {}) const {
    const json::Value* v = op.find(key);
    auto s = v ? v->as_string() : std::nullopt;
    return std::string(s ? *s : fallback);
  }
  // Keeps absent apart from empty: no "after" gives nullopt, while "after": "" gives an empty
  // string.
  std::optional<std::string> opt_text(std::string_view key) const {
    const json::Value* v = op.find(key);
    auto s = v ? v->as_string() : std::nullopt;
    return s ? std::optional<std::string>(std::string(*s)) : std::nullopt;
  }
  // Only a JSON true counts. For a missing key or another kind there is no bool to compare, and
  // the flag is off.
  bool flag(std::string_view key) const {
    const json::Value* v = op.find(key);
    return v && v->as_bool() == true;
  }
  json::Object object(std::string_view key) const {
    const json::Value* v = op.find(key);
    const json::Object* o = v ? v->as_object() : nullptr;
    return o ? *o : json::Object{};
  }
};


Error bad(std::string_view message) { return Error(std::string(message)); }

// A view record from the interface, made whole: absent fields are empty.
Result<DbView> view_record(const json::Value* value) {
  // Stands in for a request without a "view", so that `v` always refers to a live value and the
  // check for the id below does the refusing.
  const json::Value empty;
  const json::Value& v = value ? *value : empty;
  const Request r{v};
  // Only the id is required. {"id": "v1"} becomes a view of type "table" with an empty name and no
  // options.
  if (!r.opt_text("id")) return std::unexpected(bad("bad view"));
  DbView view = database::new_view(r.text("id"), r.text("name"), r.text("type", "table"), r.text("k"));
  view.filter = database::parse_filter(v.find("filter"), 1);
  view.sorts = database::parse_sorts(v.find("sorts"));
  view.group = database::parse_group(v.find("group"));
  // The view's columns travel under the key "props".
  view.columns = database::parse_columns(v.find("props"));
  view.opts = r.object("opts");
  return view;
}

using Handler = std::function<Result<json::Value>(const Request&, repo::Repo&, const std::string&)>;

// Brings the engine's different result types to the one type handlers return: an error passes
// through unchanged, a result without a value becomes null, and any other value is moved into
// JSON.
template <class T>
Result<json::Value> answer(Result<T> result) {
  if (!result) return std::unexpected(std::move(result).error());
  if constexpr (std::is_void_v<T>)
    return json::Value(nullptr);
  else
    return json::Value(std::move(*result));
}

// The table is built on the first call and then shared. Its string_view keys point at literals,
// which live as long as the program. Handlers that leave the last parameter unnamed ignore the
// request's "db": `create` has no database yet, and `setValue` and `moveRow` find theirs by the
// row.
const std::unordered_map<std::string_view, Handler>& handlers() {
  static const std::unordered_map<std::string_view, Handler> table{
      {"create",
       [](const Request& r, repo::Repo& repo, const std::string&) -> Result<json::Value> {
         // The parent has no usable default, so a request without a readable one stops here,
         // before anything is written.
         auto parent = meta::space_db_ref(r.op.find("parent"));
         if (!parent) return std::unexpected(bad("bad parent"));
         ops::NewDatabaseRequest q;
         q.parent = *parent;
         q.title = r.text("title");
         q.inline_db = r.flag("inline");
         q.after = r.opt_text("after");
         q.title_prop_name = r.text("titleProp", "Name");
         q.view_name = r.text("viewName", "Table");
         return answer(ops::create_database(repo, q));
       }},
      {"addRow",
       [](const Request& r, repo::Repo& repo, const std::string& db) {
         ops::NewRow row;
         // "values" of another kind is skipped, not refused: the row is still added, with its
         // title alone.
         if (const json::Value* v = r.op.find("values"); v && v->is_object())
           row.values = bridge::prop_values_from_json(*v->as_object());
         row.title = r.text("title");
         row.after = r.opt_text("after");
         row.template_id = r.opt_text("template");
         return answer(ops::add_row(repo, db, row));
       }},
      {"updateProp",
       [](const Request& r, repo::Repo& repo, const std::string& db) {
         return answer(ops::update_prop(repo, db, r.text("prop"), r.text("name"), r.object("cfg")));
       }},
      {"changeType",
       [](const Request& r, repo::Repo& repo, const std::string& db) {
         // Without a readable "type" the property is changed to "text", the same default `addProp`
         // uses.
         return answer(ops::change_type(repo, db, r.text("prop"), r.text("type", "text"), r.object("cfg")));
       }},
      {"deleteProp",
       [](const Request& r, repo::Repo& repo, const std::string& db) {
         return answer(ops::delete_prop(repo, db, r.text("prop")));
       }},
      {"createView",
       [](const Request& r, repo::Repo& repo, const std::string& db) {
         return answer(ops::create_view(repo, db, r.text("type", "table"), r.text("name"), r.opt_text("after")));
       }},
      {"updateView",
       [](const Request& r, repo::Repo& repo, const std::string& db) -> Result<json::Value> {
         // A bad view returns from here, so the engine gets only views that have an id. Handlers
         // that can also fail on their own, like this one, spell out their return type, since the
         // two kinds of return would not deduce to one.
         const DbView view = PW_TRY(view_record(r.op.find("view")));
         return answer(ops::update_view(repo, db, view));
       }},
      {"deleteView",
       [](const Request& r, repo::Repo& repo, const std::string& db) {
         return answer(ops::delete_view(repo, db, r.text("view")));
       }},
      {"moveProp",
       [](const Request& r, repo::Repo& repo, const std::string& db) {
         return answer(ops::move_prop(repo, db, r.text("prop"), r.opt_text("after")));
       }},
      {"moveView",
       [](const Request& r, repo::Repo& repo, const std::string& db) {
         return answer(ops::move_view(repo, db, r.text("view"), r.opt_text("after")));
       }},
      {"setValue",
       [](const Request& r, repo::Repo& repo, const std::string&) -> Result<json::Value> {
         // A missing "value" and one that cannot be converted end in the same "bad value"; the
         // cell is left as it was.
         const json::Value* v = r.op.find("value");
         std::optional<db::CellValue> value = v ? bridge::prop_value_from_json(*v) : std::nullopt;
         if (!value) return std::unexpected(bad("bad value"));
         return answer(ops::set_value(repo, r.text("row"), r.text("prop"), *value));
       }},
      {"setOption",
       [](const Request& r, repo::Repo& repo, const std::string& db) {
         const json::Value* o = r.op.find("option");
         // Named, because `opt` keeps a reference to whichever value is chosen. Both sides of the
         // conditional are const lvalues, so nothing is copied and no temporary is left dangling.
         // An "option" that is no object reads as empty: id and name "", colour "default".
         const json::Value none;
         const Request opt{o && o->is_object() ? *o : none};
         ops::OptionRequest option;
         option.id = opt.text("id");
         option.name = opt.text("name");
         option.color = opt.text("color", "default");
         option.k = opt.text("k");
         return answer(ops::set_option(repo, db, r.text("prop"), option));
       }},
      {"duplicateView",
       [](const Request& r, repo::Repo& repo, const std::string& db) {
         return answer(ops::duplicate_view(repo, db, r.text("view")));
       }},
      {"addProp",
       [](const Request& r, repo::Repo& repo, const std::string& db) {
         return answer(ops::add_prop(repo, db, r.text("name"), r.text("type", "text"), r.object("cfg"),
                                     r.opt_text("after")));
       }},
      {"moveRow",
       [](const Request& r, repo::Repo& repo, const std::string&) {
         // The row's id is enough here; "after" stays nullopt when absent, so the engine can tell
         // it from an id.
         return answer(ops::move_row(repo, r.text("row"), r.opt_text("after")));
       }},
      {"addRelation",
       [](const Request& r, repo::Repo& repo, const std::string& db) {
         return answer(ops::add_relation(repo, db, r.text("name"), r.text("target"), r.opt_text("twin")));
       }},
      {"deleteOption",
       [](const Request& r, repo::Repo& repo, const std::string& db) {
         return answer(ops::delete_option(repo, db, r.text("prop"), r.text("option")));
       }},
      {"createTemplate",
       [](const Request& r, repo::Repo& repo, const std::string& db) {
         return answer(ops::create_template(repo, db, r.text("name")));
       }},
      {"deleteTemplate",
       [](const Request& r, repo::Repo& repo, const std::string& db) {
         return answer(ops::delete_template(repo, db, r.text("template")));
       }},
  };
  return table;
}

}  // namespace

Result<json::Value> view_op(std::string_view name, const json::Value& op, repo::Repo& repo, const std::string& db) {
  const auto& table = handlers();
  // Names match exactly, including case: "addrow" answers "unknown op addrow", and the repository
  // is not touched.
  auto it = table.find(name);
  if (it == table.end()) return std::unexpected(Error("unknown op " + std::string(name)));
  return it->second(Request{op}, repo, db);
}

Result<json::Value> db_op(repo::Repo& repo, const json::Value& op) {
  const Request r{op};
  // An empty id is not refused here, since some operations do not use it.
  const std::string db = r.text("db");
  const std::optional<std::string> name = r.opt_text("op");
  // Only a name that is no text is "missing": {"op": ""} goes on and ends as "unknown op " with
  // nothing after it.
  if (!name) return std::unexpected(Error("missing op"));
  auto result = view_op(*name, op, repo, db);
  // Rebuilt from the message alone, so whatever else the engine's error carried, such as its code,
  // does not reach the caller.
  if (!result) return std::unexpected(Error(std::move(result).error().message));
  return result;
}

}  // namespace plumwick::desktop::cmd_db
