// The forgiving HTML reader: whatever the text, the result is a tree rooted
// at "#root" in which every other element is the child of exactly one
// element, with lower-case names; style attributes read without fault.
#include <string>
#include <vector>

#include "engine/io/html_reader.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick::io;

PLUMWICK_FUZZ_TARGET(html_reader) {
  const html::HtmlArena arena = html::parse_html(data);
  PW_FUZZ_CHECK(!arena.empty() && arena[0].name == "#root", "the tree has its root");
  std::vector<int> parents(arena.size(), 0);
  for (const html::HtmlNode& node : arena) {
    for (const html::HtmlChild& child : node.children) {
      if (child.kind != html::HtmlChild::Element) continue;
      PW_FUZZ_CHECK(child.element > 0 && child.element < arena.size(), "children are nodes of the arena");
      ++parents[child.element];
    }
    for (char c : node.name) PW_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "element names are lower case");
    (void)html::style_value(node, "color");
  }
  for (std::size_t i = 1; i < arena.size(); ++i) PW_FUZZ_CHECK(parents[i] == 1, "every element has one parent");
  (void)html::find_element(arena, 0, "body");
}
