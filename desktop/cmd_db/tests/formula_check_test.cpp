/*
 * Runs the check_formula command on a small database and compares its whole JSON answer, for
 * formulas that check and for ones that fail. Each case depends on the properties written at the
 * start, above all on the two formulas that can form a cycle.
 */
#include <gtest/gtest.h>

#include "crdt/database/database_write.h"
#include "desktop/lib/commands.h"
#include "desktop/tests/state_fixture.h"
#include "engine/db/formula/tests/check_fixture.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {
namespace formula_check_test {

using formula::testing::prop;

TEST(CheckFormula, AnswersTheKindOrTheError) {
  testing::StateFixture fx;
  const std::string account = fx.add_account();
  AccountPtr ws = fx.open(account);
  ASSERT_TRUE(ws->with_repo([](repo::Repo& r) {
    // B is stored as "A + 1", so checking a formula for A that mentions B leads back to A.
    const std::vector<PropDef> props = {prop("price", "Price", "number"), prop("fa", "A", "formula", "B + 1"),
                                        prop("fb", "B", "formula", "A + 1")};
    auto made = r.create_page_doc(store::ParentRef::space(r.personal_space()), "D", 1, [&](Editor& e) {
      e.push_op(Path{"m", "db"}, json::Value(database::db_marker_json(false)));
      for (const PropDef& p : props) e.push_op(Path{"schema", p.id}, json::Value(database::prop_to_json(p)));
    });
    ASSERT_TRUE(made) << made.error().message;
  }));

  std::shared_ptr<const CommandTable> table = build_command_table();
  // Gives both outcomes as text: the JSON answer, or "refused: " and the message when the command
  // itself fails.
  const auto check = [&](json::Object args) -> std::string {
    args.insert("account", json::Value(account));
    const CommandTable::Entry* entry = table->find("check_formula");
    EXPECT_TRUE(entry && entry->handler);
    const json::Value value(std::move(args));
    Call c{*fx.st, "check_formula", Args("check_formula", value)};
    CommandResult r = entry->handler(c);
    return r ? json::to_text(*r) : "refused: " + r.error().message;
  };
  EXPECT_EQ(check({{"db", "D"}, {"source", "Price * 2"}}), R"({"type":"number"})");
  EXPECT_EQ(check({{"db", "D"}, {"source", "prop(\"Price\") > 1"}}), R"({"type":"boolean"})");
  EXPECT_EQ(check({{"db", "D"}, {"source", "[1]"}}), R"({"type":"list"})");
  // Positions count from zero and the end is exclusive: "true" fills 8 to 11 in "Price + true", so
  // the range is 8 to 12.
  EXPECT_EQ(check({{"db", "D"}, {"source", "Price + true"}}),
            R"({"error":{"code":"type_mismatch","from":8,"to":12,"args":["number|text","boolean"]}})");
  // Naming "fa" as the property being edited lets the check follow A to B and back to A. The range
  // 0 to 1 marks the B in the source.
  EXPECT_EQ(check({{"db", "D"}, {"prop", "fa"}, {"source", "B + 1"}}),
            R"({"error":{"code":"cycle","from":0,"to":1,"args":["A","B","A"]}})");
  EXPECT_EQ(check({{"db", "missing"}, {"source", "1"}}),
            R"({"error":{"code":"unknown_property","from":-1,"to":-1,"args":[]}})");
  EXPECT_TRUE(check({{"db", "D"}}).starts_with("refused: "));
}

}  // namespace formula_check_test
}  // namespace plumwick::desktop
