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
// the input (or the input itself, see parse_html_in_place) wherever they
// read as written, into strings it keeps otherwise
// (character references decoded, names lower-cased). Each node's children
// and attributes lie side by side in blocks of the arena that never move,
// so the arena moves but is not copied.
//
// Element indices take 31 bits and text sizes 32: past 2^31 elements the
// rest of the input is read as text, and a longer text is split into
// several children.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plumwick::io::html {

// Sixteen bytes: a text's bytes by their start and count, an element by
// its index. The reader keeps both within 32 bits (see parse_html).
struct HtmlChild {
  enum Kind : uint32_t { Element, Text };
  const char* data;     // for Text, held by the arena
  uint32_t size;        // for Text, in bytes
  uint32_t element : 31;  // arena index, for Element
  Kind kind : 1;

  std::string_view text() const { return {data, size}; }  // empty for Element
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
  // The first element named `name` (lower case): the one of lowest index,
  // which comes first in a depth-first pre-order walk; noted as the tree
  // is built.
  std::optional<size_t> first_named(std::string_view name) const;

 private:
  friend HtmlArena parse_html(std::string_view html);
  friend HtmlArena parse_html_in_place(std::string_view html);
  // Builds the tree of `html`, viewing it in place or a copy of it.
  void read(std::string_view html, bool in_place);
  std::unique_ptr<char[]> source_;
  // Texts that do not read as written (character references decoded,
  // names lower-cased), side by side in blocks that never move.
  std::vector<std::unique_ptr<char[]>> text_blocks_;
  // The nodes' lists of attributes and children: blocks that never move
  // once written, so that each node points into them from the start.
  std::vector<std::unique_ptr<HtmlAttr[]>> attr_blocks_;
  std::vector<std::unique_ptr<HtmlChild[]>> child_blocks_;
  std::vector<HtmlNode> nodes_;
  std::vector<std::pair<std::string_view, size_t>> firsts_;  // each name met, with its first node
};

HtmlArena parse_html(std::string_view html);
// The same tree, its views reading as written pointing into `html` itself
// rather than into a copy: `html` must outlive the arena. For a caller that
// converts the tree and drops it while it holds the input.
HtmlArena parse_html_in_place(std::string_view html);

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
