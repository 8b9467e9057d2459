/*
 * Exercises the operations that change a database's schema: properties and their order, renames
 * that reach into formulas, twin relations, select options, new databases and templates. Each test
 * runs operations on the fixture's repository and reads the schema back through ops::db_schema, so
 * it sees what was really stored and not what the call returned. Outbox counts taken before and
 * after a call tell a write from a refusal. Order keys are strings compared as text, and the
 * position of a property, option or template follows from them.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/database/db_create.h"
#include "engine/database/edit_frame.h"
#include "engine/database/schema_ops.h"
#include "engine/database/tests/fixture.h"

namespace plumwick::db {
namespace schema_ops_test {

using testing::prop;

class SchemaOpsTest : public testing::DbFixture {
 protected:
  // A database that cannot be read gives a recorded failure and an empty schema, so the test goes
  // on instead of dereferencing nothing.
  DbSchema schema(const std::string& db = "db1") {
    auto s = ops::db_schema(*repo, db);
    EXPECT_TRUE(s) << db;
    return s.value_or(DbSchema{});
  }
  // Reads the schema anew on each call, so a result taken before an operation does not follow
  // later changes. The temporary schema lives through the loop because the range binds to its data
  // member, and the match is returned as a copy.
  PropDef find(const std::string& id, const std::string& db = "db1") {
    for (const PropDef& p : schema(db).props)
      if (p.id == id) return p;
    ADD_FAILURE() << "no property " << id;
    return {};
  }
  // The ids in schema order, with the title property included, so the expected lists begin with
  // "title".
  std::vector<std::string> order(const std::string& db = "db1") {
    std::vector<std::string> ids;
    for (const PropDef& p : schema(db).props) ids.push_back(p.id);
    return ids;
  }
  // Null both when the document cannot be loaded and when nothing is stored at the path.
  const json::Value* stored(const std::string& doc, const Path& path) {
    const DocState* state = repo->load_doc_state(doc);
    return state ? state->value_at(path) : nullptr;
  }
  // Counts the rows of all documents, so only the difference around a call has a meaning.
  std::int64_t outbox() { return count("SELECT COUNT(*) FROM outbox"); }
  static json::Object formula(const char* expr) { return json::Object().set("expr", expr); }
};

// For both adding and moving, the last argument is the property to stand behind. When adding,
// nullopt means last; when moving, it means first after the title.
TEST_F(SchemaOpsTest, AddAndMovePlaceByOrderKey) {
  make_db("db1", {});
  auto a = ops::add_prop(*repo, "db1", "A", "number", {}, std::nullopt);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 6u);
  EXPECT_EQ(find(*a).k, "a0");  // the first key beside the title alone
  auto b = ops::add_prop(*repo, "db1", "B", "text", {}, *a);  // after the last
  auto c = ops::add_prop(*repo, "db1", "C", "text", {}, std::nullopt);
  auto d = ops::add_prop(*repo, "db1", "D", "text", {}, *a);  // between a and b
  auto e = ops::add_prop(*repo, "db1", "E", "text", {}, std::string("title"));  // "title" is no pair: last
  ASSERT_TRUE(b && c && d && e);
  // A starts the list, B goes behind it, C goes last, D squeezes in between A and B, and E goes
  // last: A, D, B, C, E. D's key therefore has to fall strictly between those of A and B, which
  // the next two lines check.
  EXPECT_EQ(order(), (std::vector<std::string>{"title", *a, *d, *b, *c, *e}));
  EXPECT_GT(find(*d).k, find(*a).k);
  EXPECT_LT(find(*d).k, find(*b).k);

  ASSERT_TRUE(ops::move_prop(*repo, "db1", *c, std::nullopt));  // first after the title
  EXPECT_EQ(order(), (std::vector<std::string>{"title", *c, *a, *d, *b, *e}));
  ASSERT_TRUE(ops::move_prop(*repo, "db1", *c, *c));  // after itself: last
  EXPECT_EQ(order(), (std::vector<std::string>{"title", *a, *d, *b, *e, *c}));
  // Moving backwards over several neighbours: from A, D, B, E, C, placing E behind A gives A, E,
  // D, B, C.
  ASSERT_TRUE(ops::move_prop(*repo, "db1", *e, *a));
  EXPECT_EQ(order(), (std::vector<std::string>{"title", *a, *e, *d, *b, *c}));
  // Name, type and configuration are written back unchanged.
  EXPECT_EQ(find(*e).name, "E");
  EXPECT_EQ(find(*e).type, "text");

  // The two refusals name different things: the property when the database exists, the database
  // when it does not.
  auto missing = ops::move_prop(*repo, "db1", "nope", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "propiedad nope");
  auto no_db = ops::add_prop(*repo, "nodb", "X", "text", {}, std::nullopt);
  ASSERT_FALSE(no_db);
  EXPECT_EQ(no_db.error().message, "base de datos nodb");
}

// The four formulas cover the ways a name can occur: bare, quoted in prop(), hidden by a let
// variable of the same name, and inside text that does not parse. The first two refer to the
// property and follow the rename; the last two must stay as they are.
TEST_F(SchemaOpsTest, RenamingRewritesTheFormulasThatNameTheProperty) {
  PropDef price = prop("price", "number");
  price.name = "Price";
  PropDef bare = prop("f1", "formula", formula("Price * 2"));
  PropDef quoted = prop("f2", "formula", json::Object().set("x", 1).set("expr", "prop(\"Price\") + 1"));
  // Inside the let, Price is the local variable with the value 3, so renaming it would change the
  // formula and not a reference to the property.
  PropDef bound = prop("f3", "formula", formula("let(Price, 3, Price)"));
  // The operator has no right-hand side, so there is no complete expression to rewrite and the
  // text is kept.
  PropDef broken = prop("f4", "formula", formula("Price +"));
  make_db("db1", {price, bare, quoted, bound, broken});

  // The same name rewrites nothing.
  const std::int64_t before = outbox();
  ASSERT_TRUE(ops::update_prop(*repo, "db1", "price", "Price", {}));
  EXPECT_EQ(prop_cfg::expr(find("f1")), "Price * 2");
  // The property's own entry is still written, which accounts for the one new outbox row.
  EXPECT_EQ(outbox(), before + 1);

  ASSERT_TRUE(ops::update_prop(*repo, "db1", "price", "Amount", json::Object().set("format", "euro")));
  EXPECT_EQ(find("price").name, "Amount");
  EXPECT_EQ(prop_cfg::expr(find("f1")), "Amount * 2");
  EXPECT_EQ(prop_cfg::expr(find("f2")), "prop(\"Amount\") + 1");
  EXPECT_EQ(json::Value(find("f2").cfg).as_object()->begin()->key(), "x");  // the key keeps its place
  EXPECT_EQ(prop_cfg::expr(find("f3")), "let(Price, 3, Price)");
  EXPECT_EQ(prop_cfg::expr(find("f4")), "Price +");

  // A name that cannot stand bare is quoted. Without a configuration the
  // stored value has no "cfg".
  ASSERT_TRUE(ops::update_prop(*repo, "db1", "price", "Unit cost", {}));
  // The rename starts from the formula as already rewritten, Amount * 2, and the space in the new
  // name forces the prop("...") form.
  EXPECT_EQ(prop_cfg::expr(find("f1")), "prop(\"Unit cost\") * 2");
  const json::Value* value = stored("db1", Path{"schema", "price"});
  ASSERT_TRUE(value && value->as_object());
  // The configuration passed in replaces the old one instead of being merged, so the format set by
  // the previous call is gone too.
  EXPECT_FALSE(value->as_object()->contains("cfg"));

  auto missing = ops::update_prop(*repo, "db1", "nope", "X", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "propiedad nope");
}

// Deleting takes the property out of the schema that is read back, while the title is refused
// because a database keeps it.
TEST_F(SchemaOpsTest, DeleteWritesNullAndRefusesTheTitle) {
  make_db("db1", {prop("n", "number")});
  auto title = ops::delete_prop(*repo, "db1", "title");
  ASSERT_FALSE(title);
  EXPECT_EQ(title.error().message, "el título no se borra");
  ASSERT_TRUE(ops::delete_prop(*repo, "db1", "n"));
  EXPECT_EQ(order(), (std::vector<std::string>{"title"}));
  // An unknown id is written all the same.
  const std::int64_t before = outbox();
  ASSERT_TRUE(ops::delete_prop(*repo, "db1", "ghost"));
  EXPECT_EQ(outbox(), before + 1);
}

TEST_F(SchemaOpsTest, RelationsWithAndWithoutTwin) {
  make_db("db1", {});
  make_db("db2", {});
  // Without a twin name the configuration holds just the target, and the target database gets no
  // property.
  auto one_way = ops::add_relation(*repo, "db1", "Link", "db2", std::nullopt);
  ASSERT_TRUE(one_way);
  EXPECT_EQ(json::Value(find(*one_way).cfg), json::Value(json::Object().set("db", "db2")));
  EXPECT_EQ(order("db2"), (std::vector<std::string>{"title"}));

  auto id1 = ops::add_relation(*repo, "db1", "Tasks", "db2", std::string("Project"));
  ASSERT_TRUE(id1);
  const PropDef first = find(*id1);
  // The twin is read by position below: index 0 is the title, so index 1 must be the new property.
  ASSERT_EQ(schema("db2").props.size(), 2u);
  const PropDef twin = schema("db2").props[1];
  EXPECT_EQ(first.name, "Tasks");
  EXPECT_EQ(twin.name, "Project");
  // Each side stores the other database and the other property's id, so the link can be followed
  // from both ends.
  EXPECT_EQ(json::Value(first.cfg), json::Value(json::Object().set("db", "db2").set("twin", twin.id)));
  EXPECT_EQ(json::Value(twin.cfg), json::Value(json::Object().set("db", "db1").set("twin", *id1)));

  // A target that is no database: nothing stays written, not even the first side.
  const std::int64_t before = outbox();
  const std::size_t props = schema("db1").props.size();
  auto missing = ops::add_relation(*repo, "db1", "Lost", "nodb", std::string("Back"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "base de datos nodb");
  // The failed call is checked in three places: the schema as read back, the outbox, and the
  // db_prop table.
  EXPECT_EQ(schema("db1").props.size(), props);
  EXPECT_EQ(outbox(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM db_prop WHERE db_id = 'db1' AND name = 'Lost'"), 0);
}

TEST_F(SchemaOpsTest, SelectOptions) {
  make_db("db1", {prop("s", "select"), prop("t", "text")});
  // An option without an id is a new one and gets a generated id, the colour "default" unless one
  // is given, and a key behind the existing options.
  auto first = ops::set_option(*repo, "db1", "s", {.name = "Red"});
  auto second = ops::set_option(*repo, "db1", "s", {.name = "Blue", .color = "blue"});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 6u);
  auto options = find("s").options;
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0], (SelectOption{*first, "Red", "default", "a0"}));
  EXPECT_EQ(options[1].name, "Blue");
  EXPECT_GT(options[1].k, "a0");

  // An existing id keeps its key; name and colour are replaced.
  ASSERT_TRUE(ops::set_option(*repo, "db1", "s", {.id = *first, .name = ""}));
  options = find("s").options;
  // The empty name is stored as given; it does not mean that the old name is kept.
  EXPECT_EQ(options[0], (SelectOption{*first, "", "default", "a0"}));
  // With a key it moves.
  ASSERT_TRUE(ops::set_option(*repo, "db1", "s", {.id = *first, .name = "Red", .k = std::string("z0")}));
  options = find("s").options;
  // Options are listed by key, and z0 sorts behind Blue's key, so Red goes from first to last.
  EXPECT_EQ(options.back().id, *first);
  // A new id given by the request; a text property accepts options too.
  auto given = ops::set_option(*repo, "db1", "t", {.id = "myid", .name = "X"});
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, "myid");
  EXPECT_EQ(find("t").options.size(), 1u);

  auto missing = ops::set_option(*repo, "db1", "nope", {.name = "X"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "propiedad nope");

  ASSERT_TRUE(ops::delete_option(*repo, "db1", "s", *second));
  EXPECT_EQ(find("s").options.size(), 1u);
  // Deleting an option that is not there succeeds as well, as it does for properties.
  ASSERT_TRUE(ops::delete_option(*repo, "db1", "s", "ghost"));
}

TEST_F(SchemaOpsTest, CreateDatabase) {
  const std::string space = repo->personal_space();
  auto a = ops::create_database(*repo, {.parent = ParentRef::space(space), .title = "Tasks", .title_prop_name = "Name",
                                        .view_name = "Table"});
  ASSERT_TRUE(a);
  // Generated page ids have 36 characters, while the ids of properties, options, views and
  // templates have 6.
  EXPECT_EQ(a->size(), 36u);
  const DbSchema s = schema(*a);
  ASSERT_EQ(s.props.size(), 1u);
  // A new database starts with the title property alone, without configuration or options, and
  // with one table view.
  EXPECT_EQ(s.props[0], (PropDef{"title", "Name", "title", "a0", {}, {}}));
  ASSERT_EQ(s.views.size(), 1u);
  EXPECT_EQ(s.views[0].name, "Table");
  EXPECT_EQ(s.views[0].type, "table");
  EXPECT_EQ(s.views[0].k, "a0");
  EXPECT_EQ(s.views[0].id.size(), 6u);
  EXPECT_TRUE(repo->page_index().row(*a)->is_db);

  // Without a title, after a sibling, inline.
  auto b = ops::create_database(*repo, {.parent = ParentRef::space(space), .inline_db = true, .title_prop_name = "N",
                                        .view_name = "V"});
  auto c = ops::create_database(*repo, {.parent = ParentRef::space(space), .title = "C", .after = *a,
                                        .title_prop_name = "N", .view_name = "V"});
  ASSERT_TRUE(b && c);
  EXPECT_TRUE(schema(*b).inline_db);
  EXPECT_EQ(repo->page_index().row(*b)->title, "");
  const auto kids = repo->page_index().children(ParentRef::space(space));
  // b was created before c, yet c was placed behind a, so the order is a, c, b and not the order
  // of creation.
  EXPECT_EQ(kids, (std::vector<std::string>{*a, *c, *b}));

  // Under a page the index does not hold: the personal space.
  auto d = ops::create_database(*repo, {.parent = ParentRef::page("elsewhere"), .title = "D", .title_prop_name = "N",
                                        .view_name = "V"});
  ASSERT_TRUE(d);
  EXPECT_EQ(repo->page_index().row(*d)->space_id, space);
}

// A template has two parts: an entry in the database's schema and a page below the database marked
// as a template. Creating and deleting must treat both together.
TEST_F(SchemaOpsTest, Templates) {
  make_db("db1", {});
  auto t1 = ops::create_template(*repo, "db1", "Bug");
  auto t2 = ops::create_template(*repo, "db1", "Feature");
  ASSERT_TRUE(t1 && t2);
  EXPECT_EQ(t1->size(), 6u);
  // A copy from before the deletions, so it still names the deleted page when its absence is
  // checked below.
  const auto templates = schema().templates;
  ASSERT_EQ(templates.size(), 2u);
  EXPECT_EQ(templates[0].id, *t1);
  EXPECT_EQ(templates[0].k, "a0");
  EXPECT_GT(templates[1].k, "a0");
  for (const DbTemplate& t : templates) {
    const store::PageRow* row = repo->page_index().row(t.page);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->is_template);
    EXPECT_EQ(row->parent, ParentRef(ParentKind::db, "db1"));
    EXPECT_EQ(row->title, t.name);
  }

  // An id the database does not list: a null entry, no page deleted.
  const std::size_t pages = repo->page_index().pages().size();
  const std::int64_t before = outbox();
  ASSERT_TRUE(ops::delete_template(*repo, "db1", "ghost"));
  EXPECT_EQ(repo->page_index().pages().size(), pages);
  EXPECT_EQ(outbox(), before + 1);

  ASSERT_TRUE(ops::delete_template(*repo, "db1", *t1));
  EXPECT_EQ(schema().templates.size(), 1u);
  // Both the page index entry and the stored document must go, or the template's page would
  // outlive its entry.
  EXPECT_FALSE(repo->page_index().row(templates[0].page));
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc WHERE id = '" + templates[0].page + "'"), 0);

  auto none = ops::create_template(*repo, "nodb", "X");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "base de datos nodb");
}

}  // namespace schema_ops_test
}  // namespace plumwick::db
