/*
 * Type-checks formula sources against a fixed set of properties and compares the resulting type,
 * or the error, as a short text. The fixture owns the property list and the parse cache, and its
 * helper feeds both to the checker. Further tests cover reference rings, depth limits, the
 * references kept in a compiled formula, the pairwise type helpers and cache eviction. Some tests
 * replace the properties, which does not affect the others because the framework builds a new
 * fixture for each test.
 */
#include "engine/db/formula/check.h"

#include <gtest/gtest.h>

#include "engine/db/formula/compile.h"
#include "engine/db/formula/tests/check_fixture.h"
#include "engine/db/formula/typing.h"

namespace plumwick::formula {
namespace check_test {

using testing::error_text;
using testing::prop;
using testing::type_text;

// The leading :: is required: inside this namespace, plain testing means the formula tests' own
// helper namespace and not the framework's.
class FormulaCheck : public ::testing::Test {
 protected:
  FormulaCheck() {
    // Several entries exist to collide or to fail. The property e shares its name with a built-in,
    // so a bare e is a number while prop("e") is the text property. Unit Cost carries outer spaces
    // that lookup has to trim. A and B refer to each other, and have ids unlike their names so
    // that cycle messages show which of the two is printed.
    props = {prop("title", "Name", "title"),
             prop("price", "Price", "number"),
             prop("tags", "Tags", "multi_select"),
             prop("done", "Done", "checkbox"),
             prop("due", "Due", "date"),
             prop("owner", "Owner", "created_by"),
             prop("people", "People", "person"),
             prop("rel", "Rel", "relation"),
             prop("roll", "Roll", "rollup"),
             prop("shown", "Shown", "rollup"),
             prop("e", "e", "text"),
             prop("spaced", "  Unit Cost ", "number"),
             prop("files", "Files", "file"),
             prop("total", "Total", "formula", "Price * 2"),
             prop("blank", "Blank", "formula", "  "),
             prop("broken", "Broken", "formula", "1 +"),
             prop("ra", "A", "formula", "B + 1"),
             prop("rb", "B", "formula", "A + 1"),
             prop("self", "Self", "formula", "Self")};
    // Index 8 is Roll, so inserting a property before it breaks this line. With the sum function
    // Roll checks as a number, while Shown, a rollup without a function, stays list<any>.
    props[8].cfg.set("fn", "sum");
  }

  // The optional id says which property the source belongs to, which decides where a reference
  // ring is seen to start.
  std::string checked(std::string_view source, std::optional<std::string_view> id = {}) {
    auto r = check_source(cache, source, props, id);
    return r ? type_text((*r)->type) : error_text(r.error());
  }

  ParseCache cache;
  std::vector<PropDef> props;
};

TEST_F(FormulaCheck, NodeTypesAndReferences) {
  struct Case {
    std::string_view source, expected;
  };
  // Spans refer to the checked source, even when the fault lies in a referenced formula: Broken
  // gives 0-6, the reference itself. An empty or any operand does not clash with a typed one, so
  // true ? 1 : Blank is a number. Lists and branches differ on mixed types: [1, 'a'] becomes
  // list<any>, but true ? 1 : 'a' is an error at its second branch.
  const Case cases[] = {
      {"1", "number"},
      {"'a'", "text"},
      {"true", "boolean"},
      {"Price", "number"},
      {"price", "number"},            // third lookup round: letter case
      {"prop(\"UNIT COST\")", "number"},
      {"prop(\"unit cost\")", "number"},  // trimmed and lower-cased
      {"prop('tags')", "list<text>"},  // the id
      {"Tags", "list<text>"},
      {"Done", "boolean"},
      {"Due", "date"},
      {"Owner", "person"},
      {"People", "list<person>"},
      {"Rel", "list<page>"},
      {"Roll", "number"},
      {"Shown", "list<any>"},
      {"Files", "any"},
      {"e", "number"},
      {"prop(\"e\")", "text"},
      {"let(Price, 'x', Price)", "text"},
      {"map([1], current)", "list<number>"},
      {"sum", "error expected ( @3-3"},
      {"Nope", "error unknown_property Nope @0-4"},
      {"prop(\"Nope\")", "error unknown_property Nope @0-12"},
      {"nope(1)", "error unknown_function nope @0-4"},
      {"Rel.nope()", "error unknown_function nope @4-8"},
      {"'a' + 1", "text"},
      {"1 + true", "error type_mismatch number|text boolean @4-8"},
      {"true + 1", "error type_mismatch number|text boolean @0-4"},
      {"Files + 1", "any"},
      {"1 + 1", "number"},
      {"1 < 'a'", "error type_mismatch number text @4-7"},
      {"[1] < 1", "error type_mismatch number|text|date|boolean list @0-3"},
      {"Due < Files", "boolean"},
      {"1 == 'a'", "boolean"},
      {"true and 1", "error type_mismatch boolean number @9-10"},
      {"'a' * 2", "error type_mismatch number text @0-3"},
      {"-'a'", "error type_mismatch number text @1-4"},
      {"not 1", "error type_mismatch boolean number @4-5"},
      {"true ? 1 : 'a'", "error type_mismatch number text @11-14"},
      {"true ? 1 : Blank", "number"},
      {"true ? 1 : Files", "any"},
      {"1 ? 1 : 2", "error type_mismatch boolean number @0-1"},
      {"[]", "list<any>"},
      {"[1, 'a']", "list<any>"},
      {"[[1], []]", "list<list<any>>"},
      {"[Blank]", "list<any>"},
      {"[1, 2]", "list<number>"},
      {"Rel.prop(\"x\")", "error type_mismatch page list @0-3"},
      {"Price.prop(\"x\")", "error type_mismatch page number @0-5"},
      {"Rel.first().prop(\"x\")", "any"},
      {"Rel.prop(1)", "error expected prop(\"\u2026\") @0-11"},
      {"Rel.prop()", "error expected prop(\"\u2026\") @0-10"},
      {"Total", "number"},
      {"Blank", "empty"},
      {"Broken", "error property_error Broken @0-6"},
      {"pi() + e()", "number"},
      {"if(true)", "error arg_count if 3 3 @0-2"},
      {"sum()", "error arg_count sum 1 \u221E @0-3"},
  };
  for (const Case& c : cases) EXPECT_EQ(checked(c.source), c.expected) << c.source;
}

TEST_F(FormulaCheck, RingsAndDepth) {
  // Given the id of A, the source stands for A's formula, so the ring reads A B A. Without an id,
  // in the next check, it is first entered at B and reads B A B.
  EXPECT_EQ(checked("B + 1", "ra"), "error cycle A B A @0-1");
  EXPECT_EQ(checked("B + 1"), "error cycle B A B @0-1");
  EXPECT_EQ(checked("Self", "self"), "error cycle Self Self @0-4");
  EXPECT_EQ(checked("1 + A"), "error cycle A B A @4-5");

  // F1 → F2 → … → F33: the checked property is the first of the chain.
  props.clear();
  for (int i = 1; i <= 33; ++i)
    props.push_back(prop("f" + std::to_string(i), "F" + std::to_string(i), "formula",
                         i < 33 ? "1 + F" + std::to_string(i + 1) : std::string("1")));
  // F1 to F33 makes 33 formulas, one too many. The next check starts at F2, so its chain is 32
  // long and passes.
  EXPECT_EQ(checked("1 + F2", "f1"), "error too_deep @4-6");
  EXPECT_EQ(checked("1 + F3", "f2"), "number");
}

TEST_F(FormulaCheck, CompiledReferences) {
  auto r = check_source(cache, "Total + price + Total", props, std::string_view("title"));
  ASSERT_TRUE(r);
  const CompiledFormula& f = **r;
  // References are kept by the text as written, once each: Total appears twice but counts once,
  // and price is found under its lower-case spelling while its prop_name is the real Price.
  EXPECT_EQ(f.refs.size(), 2u);
  const Reference* total = f.reference("Total");
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->prop_id, "total");
  ASSERT_NE(total->formula, nullptr);
  EXPECT_NE(total->formula->reference("Price"), nullptr);
  const Reference* price = f.reference("price");
  ASSERT_NE(price, nullptr);
  EXPECT_EQ(price->prop_name, "Price");
  EXPECT_EQ(price->formula, nullptr);
  EXPECT_EQ(reported_kind(f.type), "number");
  EXPECT_EQ(reported_kind(Type::of(Type::Tag::any)), "text");
  EXPECT_EQ(reported_kind(Type::list_of(Type::of(Type::Tag::date))), "list");
}

TEST_F(FormulaCheck, ExpectAndPair) {
  SchemaContext schema{&cache, props, {}};
  // The context keeps a pointer to the schema, so the schema has to outlive it.
  CheckContext ctx{&schema, {}, {}, {}};
  using T = Type::Tag;
  // The spans are set by hand and differ, so the expected errors also prove which node is blamed:
  // in a mismatched pair it is the second, at 2-5.
  const Expr number = Expr::number_node(1, 0, 1), text = Expr::text_node("a", 2, 5);
  EXPECT_EQ(check_expect(ctx, number, nullptr, {Type::of(T::text), Type::of(T::number)}), Type::of(T::number));
  EXPECT_EQ(check_expect(ctx, number, nullptr, {Type::of(T::text), Type::of(T::date)}).error(),
            FormulaError::at("type_mismatch", {"text|date", "number"}, 0, 1));
  EXPECT_EQ(check_pair(ctx, number, text, nullptr).error(),
            FormulaError::at("type_mismatch", {"number", "text"}, 2, 5));
  EXPECT_EQ(check_pair(ctx, number, number, nullptr), Type::of(T::number));
}

TEST_F(FormulaCheck, ParseCacheEvictsOldestInsertion) {
  ParseCache small;
  auto first = parse_cached(small, "1 + 1");
  ASSERT_TRUE(first);
  EXPECT_EQ(parse_cached(small, "1 + 1")->get(), first->get());  // a hit shares the tree
  // With the first entry these 511 sources make 512, which fills the cache without pushing
  // anything out. The next new source, x, then evicts "1 + 1", although it was hit just before.
  for (int i = 0; i < 511; ++i) ASSERT_TRUE(parse_cached(small, std::to_string(i)));
  EXPECT_EQ(small.size(), 512u);
  EXPECT_EQ(parse_cached(small, "1 + 1")->get(), first->get());  // hits do not refresh
  ASSERT_TRUE(parse_cached(small, "x"));
  EXPECT_EQ(small.size(), 512u);
  // The variable first still holds the old tree, so a new tree cannot have the same address by
  // chance.
  EXPECT_NE(parse_cached(small, "1 + 1")->get(), first->get());  // parsed again
  EXPECT_EQ(parse_cached(small, "1 +").error().code, "expected");
}

TEST_F(FormulaCheck, DeepReferenceChainsStayWithinTheCheckingDepth) {
  // 32 formulas, each as high as the parser allows, referring to the next at
  // its deepest point: checked to a bounded depth, not to the stack's end.
  props.clear();
  const auto nested = [](const std::string& inner) {
    std::string s = inner;
    // Each call wraps the text before it, so inner ends up at the deepest level and also at the
    // very start of the source.
    for (int i = 0; i < 398; ++i) s += ".abs()";
    return s;
  };
  for (int i = 1; i <= 32; ++i)
    props.push_back(prop("g" + std::to_string(i), "G" + std::to_string(i), "formula",
                         nested(i < 32 ? "G" + std::to_string(i + 1) : std::string("1"))));
  // One such formula passes alone, so the failure below comes from the depth added up across
  // references and not from a single tall tree.
  ASSERT_TRUE(check_source(cache, nested("1"), props));
  auto r = check_source(cache, nested("G1"), props);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "too_deep");
  EXPECT_EQ(r.error().from, 0);
}

}  // namespace check_test
}  // namespace plumwick::formula
