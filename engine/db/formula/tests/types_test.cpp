/*
 * Pins down type acceptance and unification, property lookup and the scope chain. Types are made
 * through two short helpers, and lookups compare pointers, so a result has to be the caller's own
 * element and not an equal copy.
 */
#include "engine/db/formula/types.h"

#include <gtest/gtest.h>

namespace plumwick::formula {
namespace types_test {

using T = Type::Tag;

Type t(T tag) { return Type::of(tag); }
Type list(Type e) { return Type::list_of(std::move(e)); }

TEST(FormulaTypes, AcceptAndUnify) {
  EXPECT_TRUE(type_accepts(list(t(T::any)), list(t(T::number))));
  EXPECT_TRUE(type_accepts(list(t(T::text)), list(t(T::empty))));
  EXPECT_TRUE(type_accepts(t(T::text), t(T::empty)));
  EXPECT_TRUE(type_accepts(t(T::date), t(T::any)));
  EXPECT_FALSE(type_accepts(t(T::text), t(T::number)));
  EXPECT_FALSE(type_accepts(list(t(T::text)), list(list(t(T::text)))));
  EXPECT_TRUE(type_accepts(list(list(t(T::any))), list(list(t(T::page)))));

  EXPECT_EQ(unify_types(t(T::empty), list(t(T::date))), list(t(T::date)));
  // Differing elements widen to any inside a list, whereas bare number and text below have no
  // common type.
  EXPECT_EQ(unify_types(list(t(T::number)), list(t(T::text))), list(t(T::any)));
  EXPECT_EQ(unify_types(t(T::any), t(T::person)), t(T::any));
  EXPECT_EQ(unify_types(list(list(t(T::number))), list(list(t(T::number)))), list(list(t(T::number))));
  EXPECT_EQ(unify_types(t(T::number), t(T::text)), std::nullopt);
  EXPECT_NE(list(t(T::number)), list(t(T::text)));

  // A list adds just "list" to the joined names; its element type is dropped.
  const Type names[] = {t(T::number), t(T::text), list(t(T::date))};
  EXPECT_EQ(expected_names(names), "number|text|list");
}

TEST(FormulaTypes, FindPropertyAndScopes) {
  // One text matches a different property in each round: the name of props[2], the id of props[0],
  // and the trimmed, lower-cased name of props[1]. Taking away the current winner exposes the next
  // round.
  std::vector<PropDef> props(3);
  props[0].id = "price";
  props[0].name = "Cost";
  props[1].id = "p2";
  props[1].name = " Price ";
  props[2].id = "p3";
  props[2].name = "price";
  EXPECT_EQ(find_property(props, "price"), &props[2]);  // exact name first
  props[2].name = "Other";
  EXPECT_EQ(find_property(props, "price"), &props[0]);  // then the id
  props[0].id = "p1";
  EXPECT_EQ(find_property(props, "price"), &props[1]);  // then trimmed, lower-cased
  EXPECT_EQ(find_property(props, "missing"), nullptr);

  auto outer = Scope::bind(nullptr, "x", t(T::number));
  auto inner = Scope::bind(outer, "y", t(T::text));
  EXPECT_EQ(inner->parent, outer);
  EXPECT_EQ(inner->parent->name, "x");
  EXPECT_EQ(FormulaError::with_arg("unknown_property", "Price", 3, 8),
            (FormulaError{"unknown_property", {"Price"}, 3, 8}));
}

}  // namespace types_test
}  // namespace plumwick::formula
