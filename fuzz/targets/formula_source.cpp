// Formula sources as they arrive in a database's properties: lexing,
// parsing, checking against a small schema and renaming a property. Every
// span lies inside the text, a tree is never higher than the parser allows,
// and a source that parses still parses after a rename.
#include <string>
#include <vector>

#include "crdt/units/text_units.h"
#include "engine/db/formula/compile.h"
#include "engine/db/formula/parser.h"
#include "engine/db/formula/rename.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;
using namespace plumwick::formula;

namespace {

std::vector<PropDef> schema() {
  std::vector<PropDef> props(4);
  props[0].id = "a", props[0].name = "A", props[0].type = "number";
  props[1].id = "b", props[1].name = "B", props[1].type = "formula";
  props[1].cfg.set("expr", "A * 2 + C");
  props[2].id = "c", props[2].name = "C", props[2].type = "formula";
  props[2].cfg.set("expr", "if(B > 1, 1, 0)");
  props[3].id = "r", props[3].name = "Rel", props[3].type = "relation";
  return props;
}

bool span_inside(std::int32_t from, std::int32_t to, std::int32_t length) {
  return (from == -1 && to == -1) || (0 <= from && from <= to && to <= length);
}

}  // namespace

PLUMWICK_FUZZ_TARGET(formula_source) {
  if (!utf::is_valid(data)) return;
  static const std::vector<PropDef> props = schema();
  const auto length = static_cast<std::int32_t>(utf::utf16_length(data).value);
  auto tree = parse(data);
  if (!tree) {
    PW_FUZZ_CHECK(span_inside(tree.error().from, tree.error().to, length), "a parse error spans the text");
    return;
  }
  PW_FUZZ_CHECK(tree_height(*tree) <= kMaxHeight, "a parsed tree is no higher than the limit");
  PW_FUZZ_CHECK(span_inside(tree->start, tree->end, length), "the root spans the text");

  ParseCache cache;
  auto checked = check_source(cache, data, props, std::string_view("b"));
  if (!checked) PW_FUZZ_CHECK(span_inside(checked.error().from, checked.error().to, length), "a check error spans the text");

  // A reference written prop("…") nests two levels deeper than a bare one,
  // which only the nesting limit can notice.
  const std::string renamed = rename_property(cache, data, props, "a", "x \"y\\");
  auto again = parse(renamed);
  PW_FUZZ_CHECK(again || again.error().code == "too_deep", "a renamed source parses again");
}
