// A forgiving reader of HTML and note markup into a small element tree.
//
// One pass, never fails: what cannot be read as markup stays text; comments,
// declarations, processing instructions and the contents of script and style
// are dropped; "p", "li", "tr", "td" and "th" close their open predecessor as
// HTML does. It deliberately does not build the tree a browser would.
// The tree is an arena: node 0 is the root "#root"; nodes refer to each other
// by index. Building is iterative, so arbitrarily deep input is safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plumwick::io::html {

struct HtmlChild {
  enum Kind { Element, Text } kind = Text;
  size_t element = 0;  // arena index, for Element
  std::string text;    // for Text

  static HtmlChild element_at(size_t index) { return {Element, index, {}}; }
  static HtmlChild text_of(std::string t) { return {Text, 0, std::move(t)}; }
};

struct HtmlNode {
  std::string name;  // lower case; "#root" for the root
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<HtmlChild> children;
};

using HtmlArena = std::vector<HtmlNode>;

HtmlArena parse_html(std::string_view html);

// First node named `name` in a depth-first pre-order walk from `start`.
std::optional<size_t> find_element(const HtmlArena& arena, size_t start, std::string_view name);
std::optional<std::string> attr(const HtmlNode& node, std::string_view name);
std::vector<std::pair<std::string, std::string>> parse_style(std::string_view style);
std::optional<std::string> style_value(const HtmlNode& node, std::string_view property);

}  // namespace plumwick::io::html
