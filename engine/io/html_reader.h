// A forgiving reader of HTML and note markup into a small element tree.
//
// One pass, never fails: what cannot be read as markup stays text; comments,
// declarations, processing instructions and the contents of script and style
// are dropped; "p", "li", "tr", "td" and "th" close their open predecessor as
// HTML does. It deliberately does not build the tree a browser would.
// The tree is an arena: node 0 is the root "#root"; nodes refer to each other
// by index, numbered in the order their start tags appear (the order of a
// depth-first pre-order walk). Building is iterative, so arbitrarily deep
// input is safe.
//
// Names, attributes and texts are views into the arena: into its own copy of
// the input wherever they read as written, into strings it keeps otherwise
// (character references decoded, names lower-cased). Each node's children
// and attributes lie side by side in one list of the arena, so the arena
// moves but is not copied.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plumwick::io::html {

struct HtmlChild {
  enum Kind { Element, Text } kind = Text;
  size_t element = 0;     // arena index, for Element
  std::string_view text;  // for Text, held by the arena

  static HtmlChild element_at(size_t index) { return {Element, index, {}}; }
  static HtmlChild text_of(std::string_view t) { return {Text, 0, t}; }
};

using HtmlAttr = std::pair<std::string_view, std::string_view>;
using HtmlChildren = std::span<const HtmlChild>;

struct HtmlNode {
  std::string_view name;  // lower case; "#root" for the root
  std::span<const HtmlAttr> attrs;
  HtmlChildren children;
};

class HtmlArena {
 public:
  HtmlArena() = default;
  HtmlArena(HtmlArena&&) noexcept = default;
  HtmlArena& operator=(HtmlArena&&) noexcept = default;
  HtmlArena(const HtmlArena&) = delete;
  HtmlArena& operator=(const HtmlArena&) = delete;

  size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  const HtmlNode& operator[](size_t k) const { return nodes_[k]; }
  std::vector<HtmlNode>::const_iterator begin() const { return nodes_.begin(); }
  std::vector<HtmlNode>::const_iterator end() const { return nodes_.end(); }

 private:
  friend HtmlArena parse_html(std::string_view html);
  std::unique_ptr<char[]> source_;
  std::deque<std::string> strings_;
  std::vector<HtmlAttr> attrs_;
  std::vector<HtmlChild> children_;
  std::vector<HtmlNode> nodes_;
};

HtmlArena parse_html(std::string_view html);

// First node named `name` in a depth-first pre-order walk from `start`.
std::optional<size_t> find_element(const HtmlArena& arena, size_t start, std::string_view name);
std::optional<std::string> attr(const HtmlNode& node, std::string_view name);
std::vector<std::pair<std::string, std::string>> parse_style(std::string_view style);
std::optional<std::string> style_value(const HtmlNode& node, std::string_view property);
// Several properties of one inline style in one reading: `values[k]` is the
// last declaration of `properties[k]` (views into the arena), if any.
void style_values(const HtmlNode& node, std::span<const std::string_view> properties,
                  std::span<std::optional<std::string_view>> values);

}  // namespace plumwick::io::html
