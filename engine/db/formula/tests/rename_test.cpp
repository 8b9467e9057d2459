/*
 * Checks that renaming a property rewrites the references to it in formula source and leaves the
 * rest of the text as it was. The first test covers the helpers that choose between a bare name
 * and prop("...") and that record edits. The other two run whole sources through rename_property,
 * first with a plain old name, then with a property list and the id of the renamed property, where
 * references are found by the same rounds as in find_property.
 */
#include "engine/db/formula/rename.h"

#include <gtest/gtest.h>

#include "engine/db/formula/catalogue.h"

namespace plumwick::formula {
namespace rename_test {

TEST(FormulaCatalogue, BareNamesAndQuoting) {
  // Letter case matters: sum, today and true need quoting, while Sum, Today and True stay usable
  // bare.
  const std::pair<std::string_view, bool> names[] = {
      {"Price", true},  {"_x1", true},   {"\u03c4\u03b9\u03bc\u03ae", true}, {"\u4ef7\u683c", true},
      {"Sum", true},    {"Today", true}, {"True", true},                   {"", false},
      {"1x", false},    {"a b", false},  {"a-b", false},                   {"a$", false},
      {"x.", false},    {"sum", false},  {"today", false},                 {"pi", false},
      {"index", false}, {"current", false}, {"true", false},               {"prop", false},
      {"e\u0301", false}, {"\u2160", false},
  };
  for (auto [name, bare] : names) EXPECT_EQ(is_bare_name(name), bare) << name;
  EXPECT_EQ(quote_text("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(reference_text("Unit price", true), "prop(\"Unit price\")");
  EXPECT_EQ(reference_text("Cost", true), "Cost");
  EXPECT_EQ(reference_text("Cost", false), "prop(\"Cost\")");

  // The calls append to one vector, and each edit takes its span from the node's start and end.
  // Two of the four nodes add nothing: the lower-case name differs, and a text literal that holds
  // Price is no reference.
  std::vector<TextEdit> edits;
  rename_property_refs(edits, "Price", "Unit price", Expr::name_node("Price", 0, 5));
  rename_property_refs(edits, "Price", "Cost", Expr::prop_node("Price", 8, 21));
  rename_property_refs(edits, "Price", "Cost", Expr::name_node("price", 24, 29));  // bytes differ
  rename_property_refs(edits, "Price", "Cost", Expr::text_node("Price", 30, 37));
  EXPECT_EQ(edits, (std::vector<TextEdit>{{0, 5, "prop(\"Unit price\")"}, {8, 21, "prop(\"Cost\")"}}));
}

TEST(FormulaRename, RewritesOnlyPropertyReferences) {
  ParseCache cache;
  struct Case {
    std::string_view source, new_name, expected;
  };
  // Scope decides what is a reference. In let(Price, 5, Price * 2) both names are the local
  // variable, so nothing changes. In let(y, Price, y) the value lies outside the binding it feeds,
  // so a bare y still means the property there. The emoji case checks offsets: Price starts at
  // UTF-16 unit 7 but at byte 9.
  const Case cases[] = {
      {"Price * 2", "Unit price", "prop(\"Unit price\") * 2"},
      {"Price * 2", "Cost", "Cost * 2"},
      {"prop(\"Price\") * 2", "Cost", "prop(\"Cost\") * 2"},
      {"Price * 2", "sum", "prop(\"sum\") * 2"},
      {"Price * 2", "a\"b\\", "prop(\"a\\\"b\\\\\") * 2"},
      {"let(Price, 5, Price * 2)", "Cost", "let(Price, 5, Price * 2)"},
      {"let(x, Price, x * 2)", "Cost", "let(x, Cost, x * 2)"},
      {"lets(a, Price, b, a, Price + b)", "Cost", "lets(a, Cost, b, a, Cost + b)"},
      {"map(Items, current * Price)", "Cost", "map(Items, current * Cost)"},
      {"Items.map(current * Price)", "Cost", "Items.map(current * Cost)"},
      {"Price +\n  Other /* c */ - Price", "Cost", "Cost +\n  Other /* c */ - Cost"},
      {"(Price", "Cost", "(Price"},
      {"'\U0001F600' + Price", "Cost", "'\U0001F600' + Cost"},
      {"e + pi + Price", "Cost", "e + pi + Cost"},
      // A bare new name that a local binding would capture is quoted.
      {"let(x, 5, x + Price)", "x", "let(x, 5, x + prop(\"x\"))"},
      {"map([1], current + Price)", "index", "map([1], current + prop(\"index\"))"},
      {"lets(x, 1, y, 2, Price)", "y", "lets(x, 1, y, 2, prop(\"y\"))"},
      {"let(y, Price, y)", "y", "let(y, y, y)"},
      // The last argument of an even lets is both a value and the body: one
      // edit, applied once.
      {"lets(a, 1, Price)", "Cost", "lets(a, 1, Cost)"},
  };
  for (const Case& c : cases) EXPECT_EQ(rename_property(cache, c.source, "Price", c.new_name), c.expected) << c.source;
}

TEST(FormulaRename, FollowsEveryLookupRound) {
  ParseCache cache;
  std::vector<PropDef> props(4);
  props[0].id = "pr", props[0].name = "Price";
  props[1].id = "other", props[1].name = "price2";
  props[2].id = "q", props[2].name = "Qty";
  props[3].id = "c", props[3].name = "Cost";
  struct Case {
    std::string_view source, new_name, expected;
  };
  // After renaming Price to cost, the text cost would match it by exact name and COST by the
  // lower-cased round, where props[0] comes first, so both are rewritten to Cost. Renaming to c
  // takes over the id c likewise, since names are tried before ids.
  const Case cases[] = {
      {"price + PRICE + prop(' Price ')", "Amount", "Amount + Amount + prop(\"Amount\")"},
      {"pr * 2", "Amount", "Amount * 2"},
      {"price2 + Qty", "Amount", "price2 + Qty"},
      // References to Cost that the new name would take over keep finding
      // Cost.
      {"cost + COST + Cost + Price", "cost", "Cost + Cost + Cost + cost"},
      {"prop('c') + qty", "c", "prop(\"Cost\") + qty"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rename_property(cache, c.source, props, "pr", c.new_name), c.expected) << c.source;
}

}  // namespace rename_test
}  // namespace plumwick::formula
