/*
 * Drives the db_op and db_query commands through the command table, building databases with JSON
 * requests and reading them back. The fixture opens an account and wraps the calls in helpers that
 * turn a refusal into comparable text or into a test failure. One test follows a database from its
 * creation to its edited views; the other fixes how incomplete or mistyped requests are refused or
 * read. Order matters in both, because later requests rely on ids and state left by earlier ones.
 */
#include <gtest/gtest.h>

#include "desktop/lib/commands.h"
#include "desktop/tests/state_fixture.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {
namespace db_op_test {

json::Value parse(std::string_view text) { return *json::parse(text); }

// GoogleTest makes a new instance for each test, so accounts, databases and the command table are
// not shared between tests.
class DbOpCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    account = fx.add_account();
    ws = fx.open(account);
    space = ws->with_repo([](repo::Repo& r) { return r.personal_space(); }).value();
  }
  // Adds the fixture's account to the arguments, so callers pass just the command's own keys, then
  // calls the handler directly. A refusal is returned untouched, which lets a test look at the
  // error itself.
  CommandResult invoke(const char* name, json::Object args) {
    args.insert("account", json::Value(account));
    const CommandTable::Entry* entry = table->find(name);
    EXPECT_TRUE(entry && entry->handler) << name;
    const json::Value value(std::move(args));
    Call c{*fx.st, name, Args(name, value)};
    return entry->handler(c);
  }
  // One operation; the answer, or the error's text prefixed with "!".
  json::Value op(std::string_view request) {
    CommandResult r = invoke("db_op", {{"op", parse(request)}});
    if (!r) {
      EXPECT_EQ(r.error().code, "") << "errors reach the interface as plain text";
      // A request without "op", for example, comes back as the string "!missing op", so answers
      // and refusals can be compared the same way.
      return json::Value("!" + r.error().message);
    }
    return std::move(*r);
  }
  // For operations that answer with a new id. A refusal is recorded as a failure together with its
  // request, but the test carries on.
  std::string id(std::string_view request) {
    const json::Value v = op(request);
    EXPECT_TRUE(v.is_string() && !v.as_string()->starts_with("!")) << request << " -> " << json::to_text(v);
    return v.is_string() ? std::string(*v.as_string()) : std::string();
  }
  // For operations that answer null. A refusal would be a string starting with "!", so the
  // comparison fails and shows its text.
  void ok(std::string_view request) { EXPECT_EQ(json::to_text(op(request)), "null") << request; }
  json::Value query(json::Object q) {
    CommandResult r = invoke("db_query", {{"query", json::Value(std::move(q))}});
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : json::Value();
  }

  // Declared first and so destroyed last, after the workspace handle and the table below.
  testing::StateFixture fx;
  std::string account;
  AccountPtr ws;
  std::string space;
  std::shared_ptr<const CommandTable> table = build_command_table();
};

// Replaces the variables in the order given, wherever they occur. No key may be the beginning of a
// later one: with "$D" listed before "$DB", the text "$DB" would become the value of "$D" followed
// by a stray "B".
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& vars) {
  // The search resumes behind the inserted value, so a value that contains its own key cannot loop
  // forever.
  for (const auto& [k, v] : vars)
    for (std::size_t at = text.find(k); at != std::string::npos; at = text.find(k, at + v.size()))
      text.replace(at, k.size(), v);
  return text;
}

TEST_F(DbOpCommand, BuildsADatabaseThatQueriesReadBack) {
  const std::string db = id(R"({"op":"create","parent":{"t":"space","id":")" + space + R"("},"title":"Tasks"})");
  const std::string people = id(R"({"op":"create","parent":{"t":"space","id":")" + space + R"("},"title":"People"})");
  std::vector<std::pair<std::string, std::string>> v{{"$DB", db}, {"$PE", people}};
  // Reads v by reference, so variables appended further down are known to later calls. A variable
  // used before it is appended would stay in the request as plain text.
  auto run = [&](const std::string& request) { return id(fill(request, v)); };

  const std::string n = run(R"({"op":"addProp","db":"$DB","name":"Points","type":"number"})");
  const std::string st = run(R"({"op":"addProp","db":"$DB","name":"State","type":"select"})");
  const std::string due = run(R"({"op":"addProp","db":"$DB","name":"Due","type":"date"})");
  const std::string dbl =
      run(R"({"op":"addProp","db":"$DB","name":"Double","type":"formula","cfg":{"expr":"prop(\"Points\") * 2"}})");
  v.insert(v.end(), {{"$N", n}, {"$ST", st}, {"$DUE", due}});
  // A select value refers to its option by id, so these ids are kept for the rows below.
  const std::string done = run(R"({"op":"setOption","db":"$DB","prop":"$ST","option":{"name":"Done","color":"green"}})");
  const std::string todo = run(R"({"op":"setOption","db":"$DB","prop":"$ST","option":{"name":"Todo"}})");
  // The twin gives the People database a property of its own that points back, which the test
  // reads from that side later.
  const std::string who = run(R"({"op":"addRelation","db":"$DB","name":"Who","target":"$PE","twin":"Tasks"})");
  const std::string sum =
      run(R"({"op":"addProp","db":"$DB","name":"Total","type":"rollup","cfg":{"rel":"$WHO","prop":"title","fn":"count"}})");
  v.insert(v.end(), {{"$DONE", done}, {"$TODO", todo}, {"$WHO", who}});
  (void)sum;

  const std::string ann = run(R"({"op":"addRow","db":"$PE","title":"Ann"})");
  v.emplace_back("$ANN", ann);
  const std::string r1 = run(R"({"op":"addRow","db":"$DB","title":"One","values":{
      "$N":{"number":3},"$ST":{"select":"$DONE"},"$DUE":{"date":{"start":"2026-01-05"}},"$WHO":{"relation":["$ANN"]}}})");
  const std::string r2 = run(R"({"op":"addRow","db":"$DB","title":"Two","values":{"$N":{"number":1}}})");
  // The values are a string instead of an object here; the row is still made, with no values set.
  const std::string r0 = run(R"({"op":"addRow","db":"$DB","title":"Zero","values":"none"})");
  v.insert(v.end(), {{"$R1", r1}, {"$R2", r2}});
  EXPECT_EQ(json::to_text(op(fill(R"({"op":"setValue","row":"$R2","prop":"$ST","value":{"select":"$TODO"}})", v))),
            "null");
  // With no neighbour named the row goes to the front: One, Two, Zero becomes Two, One, Zero.
  ok(fill(R"({"op":"moveRow","row":"$R2"})", v));  // first

  const std::string board = run(R"({"op":"createView","db":"$DB","type":"board","name":"By state"})");
  v.emplace_back("$BOARD", board);
  ok(fill(R"({"op":"updateView","db":"$DB","view":{"id":"$BOARD","name":"Big ones","type":"table","k":"b0",
      "filter":{"prop":"$N","op":"ge","v":2},"sorts":[{"prop":"$N","dir":"desc"}]}})", v));

  // The default view: every row in manual order, with the formula computed.
  json::Value all = query({{"db", db}});
  ASSERT_TRUE(all["rows"].is_array()) << json::to_text(all);
  EXPECT_EQ(all["title"], json::Value("Tasks"));
  EXPECT_EQ(all["total"], json::Value(3));
  const json::Array& rows = *all["rows"].as_array();
  EXPECT_EQ(rows[0]["id"], json::Value(r2));
  EXPECT_EQ(rows[1]["id"], json::Value(r1));
  EXPECT_EQ(rows[2]["id"], json::Value(r0));
  // Row One has 3 points, so the formula gives 3 * 2, printed as a floating-point 6.0.
  EXPECT_EQ(json::to_text(rows[1]["values"][dbl]), R"({"computed":{"num":6.0}})");
  EXPECT_EQ(json::to_text(rows[1]["values"][st]), "{\"select\":\"" + done + "\"}");
  EXPECT_EQ(json::to_text(rows[1]["values"][due]["date"]["start"]), "\"2026-01-05\"");
  EXPECT_EQ(json::to_text(rows[0]["values"][st]), "{\"select\":\"" + todo + "\"}");
  EXPECT_EQ(json::to_text(all["computedTypes"][dbl]), "\"number\"");

  // The rewritten view filters and sorts.
  json::Value big = query({{"db", db}, {"view", board}});
  EXPECT_EQ(big["view"]["name"], json::Value("Big ones"));
  // The points are 3, 1 and unset, so "ge" 2 keeps row One alone.
  EXPECT_EQ(big["total"], json::Value(1));
  EXPECT_EQ(big["rows"].as_array()->at(0)["id"], json::Value(r1));

  // The twin relation shows the row from the other side.
  json::Value others = query({{"db", people}});
  const json::Value& ann_row = others["rows"].as_array()->at(0);
  EXPECT_EQ(ann_row["id"], json::Value(ann));
  // The test never receives the id of the twin property, so it searches all of Ann's values for a
  // relation that holds exactly row One.
  bool linked = false;
  for (const auto& member : *ann_row["values"].as_object())
    if (json::to_text(member.value) == "{\"relation\":[\"" + r1 + "\"]}") linked = true;
  EXPECT_TRUE(linked) << json::to_text(ann_row);

  // Views: a copy, a move, a delete.
  const std::string copy = run(R"({"op":"duplicateView","db":"$DB","view":"$BOARD"})");
  ok(fill(R"({"op":"moveView","db":"$DB","view":")" + copy + R"("})", v));
  ok(fill(R"({"op":"deleteView","db":"$DB","view":"$BOARD"})", v));
  const json::Value schema = query({{"db", db}})["db"];
  ASSERT_TRUE(schema["views"].is_array()) << json::to_text(schema);
  // The default view, the board and its copy make three, and deleting the board leaves two. The
  // copy comes first because moveView named no neighbour.
  EXPECT_EQ(schema["views"].as_array()->size(), 2u);
  EXPECT_EQ(schema["views"].as_array()->at(0)["id"], json::Value(copy));
}

TEST_F(DbOpCommand, RequestsAreReadKeyByKey) {
  const std::string base = R"({"op":"create","parent":{"t":"space","id":")" + space + R"("}})";
  const std::string db = id(base);
  const json::Value schema = query({{"db", db}})["db"];
  // A database created without a title or schema still starts with one property and one view, and
  // its title reads as empty.
  EXPECT_EQ(schema["props"].as_array()->at(0)["name"], json::Value("Name"));
  EXPECT_EQ(schema["views"].as_array()->at(0)["name"], json::Value("Table"));
  EXPECT_EQ(query({{"db", db}})["title"], json::Value(""));

  // The cases also fix which check comes first. Row "r" does not exist, yet a value that cannot be
  // read answers "bad value"; the missing row is reported once the value is well formed. Deleting
  // the unknown view "v9" likewise reports the last-view rule.
  const struct Case {
    std::string request;
    std::string want;  // "!" + the error text, "id" for any new id, or the answer's JSON
  } cases[] = {
      {R"({"db":"x"})", "!missing op"},
      {R"({"op":5})", "!missing op"},
      {R"({"op":"CREATE"})", "!unknown op CREATE"},
      {R"({"op":"rows"})", "!unknown op rows"},
      {R"({"op":"deleteTemplates"})", "!unknown op deleteTemplates"},
      {R"({"op":"create"})", "!bad parent"},
      {R"({"op":"create","parent":{"t":"folder","id":"x"}})", "!bad parent"},
      {R"({"op":"create","parent":{"t":"space"}})", "!bad parent"},
      {R"({"op":"updateView","db":"$DB","view":{"name":"x"}})", "!bad view"},
      {R"({"op":"updateView","db":"$DB"})", "!bad view"},
      {R"({"op":"setValue","row":"r","prop":"p","value":{"colour":1}})", "!bad value"},
      {R"({"op":"setValue","row":"r","prop":"p","value":7})", "!bad value"},
      {R"({"op":"setValue","row":"r","prop":"p","value":{"number":1}})", "!fila r"},
      {R"({"op":"addRow","title":"no db"})", "!base de datos "},
      {R"({"op":"deleteView","db":"$DB","view":"v9"})", "!la última vista no se borra"},
      {R"({"op":"duplicateView","db":"$DB","view":"v9"})", "!vista v9"},
      {R"({"op":"moveView","db":"$DB","view":"v9"})", "!vista v9"},
      {R"({"op":"deleteProp","db":"$DB","prop":"title"})", "!el título no se borra"},
      {R"({"op":"createView","db":"$DB","name":5})", "id"},
      {R"({"op":"addRow","db":"$DB","values":[1]})", "id"},
  };
  // The cases run in order on one database. The last-view refusal needs the database to have a
  // single view, so that case must stay ahead of the createView one.
  for (const Case& c : cases) {
    const json::Value answer = op(fill(c.request, {{"$DB", db}}));
    if (c.want == "id")
      EXPECT_TRUE(answer.is_string() && !answer.as_string()->starts_with("!")) << c.request;
    else
      EXPECT_EQ(answer, json::Value(c.want)) << c.request;
  }
  const json::Value after = query({{"db", db}});
  EXPECT_EQ(after["db"]["views"].as_array()->back()["name"], json::Value(""));  // a number is no name
  // The addRow without a database was refused, while the one whose values were a list still made
  // its row, hence one row in total.
  EXPECT_EQ(after["total"], json::Value(1));

  // An "updateView" whose sorts are not a list clears them.
  const std::string view = std::string(*after["db"]["views"].as_array()->at(0)["id"].as_string());
  ok(fill(R"({"op":"updateView","db":"$DB","view":{"id":"$V","sorts":[{"prop":"title"}]}})", {{"$DB", db}, {"$V", view}}));
  EXPECT_EQ(query({{"db", db}, {"view", view}})["view"]["sorts"].as_array()->size(), 1u);
  // The same sort as above, but as a bare object instead of a list: the one stored sort
  // disappears.
  ok(fill(R"({"op":"updateView","db":"$DB","view":{"id":"$V","sorts":{"prop":"title"}}})", {{"$DB", db}, {"$V", view}}));
  EXPECT_TRUE(query({{"db", db}, {"view", view}})["view"]["sorts"].as_array()->empty());

  // The shell's own check refuses a call without "op".
  CommandResult missing = invoke("db_op", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("op"), std::string::npos);
  // Built by hand because invoke fills in the fixture's account. The operation has no parent
  // either, yet the error must name the unknown account.
  const json::Value args(json::Object{{"account", "nobody"}, {"op", parse(R"({"op":"create"})")}});
  Call c{*fx.st, "db_op", Args("db_op", args)};
  CommandResult unknown = table->find("db_op")->handler(c);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message.find("nobody"), std::string::npos);
}

}  // namespace db_op_test
}  // namespace plumwick::desktop
