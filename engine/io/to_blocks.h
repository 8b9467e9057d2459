// Markdown to blocks, line by line: the road of pasted text, notes handed
// over by other applications and HTML.
//
// Each line that starts no multi-line construct becomes one block; blocks
// nest by indentation wherever the parent accepts the child; k >= 2 blank
// lines leave k - 1 empty paragraphs. Fenced code, display equations, HTML
// blocks, asides (callouts), details (toggles), quotes and pipe tables are
// read as whole constructs, containers recursively. Nothing here fails.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/io/block_store.h"
#include "engine/io/bridge.h"

namespace plumwick::io::blocks {
struct Image;
struct Line;
}  // namespace plumwick::io::blocks

namespace plumwick::io::to_blocks {

using ChildPageTest = std::function<bool(std::string_view page_id)>;

struct ConvertContext {
  NodeStore nodes;
  bridge::TargetResolver resolver = bridge::default_target_resolver();
  ChildPageTest is_child_page = [](std::string_view) { return false; };
  bool equations = true;
  bool bookmarks = true;
  // Containers open at this moment; past kMaxNesting a container's lines are
  // kept as one "raw" block instead of being read further.
  std::size_t depth = 0;
};

inline constexpr std::size_t kMaxNesting = 32;
// Open ancestors one level keeps; a deeper block becomes a sibling of the
// innermost, so that hostile indentation cannot build arbitrarily deep trees.
inline constexpr std::size_t kMaxOpenAncestors = 32;

struct StackFrame {
  std::size_t indent = 0;
  BlockId id = 0;
};

struct ConvertState {
  bool open_paragraph = false;
  BlockId last_paragraph = 0;
  std::vector<BlockId> top;
  std::vector<StackFrame> stack;
  std::size_t blank_lines = 0;
  bool after_block = false;
};

std::vector<BlockRecord> markdown_to_blocks(std::string_view text, const bridge::TargetResolver& resolver,
                                            const ChildPageTest& is_child_page, bool equations, bool bookmarks);
std::vector<BlockId> convert_blocks(ConvertContext& ctx, const std::vector<std::string>& lines);
void attach_block(ConvertContext& ctx, ConvertState& state, BlockId id, std::size_t indent);

// Columns of the leading spaces and tabs (a tab moves to the next multiple of 4).
std::size_t indent_columns(std::string_view line);
// The line without up to `n` columns of leading spaces and tabs.
std::string_view strip_indent(std::string_view line, std::size_t n);

// One line that starts no multi-line construct -> one new (unplaced) node.
BlockId convert_line(ConvertContext& ctx, ConvertState& state, std::string_view t, std::size_t indent,
                     bool link_refs);
// The block of a classified line, given its text as rich text: a heading, a
// list item, a to-do, or a paragraph (or the attachment, page link or
// bookmark that a paragraph of one embed or one link stands for).
BlockId line_block(ConvertContext& ctx, ConvertState& state, const blocks::Line& line, RichText text,
                   std::size_t indent);
// The block of a line holding only an image: a picture, a file, or a link to a page.
BlockId image_block(ConvertContext& ctx, const blocks::Image& image);
// A leading emoji of a callout's text, and the text after it and one space.
std::pair<std::optional<std::string>, RichText> split_callout_icon(const RichText& text);
bool is_emoji_icon(std::string_view word);
// Lower-cased, "_" as a space, trimmed: names that compare equal.
std::string name_key(std::string_view text);

// A details element's body lines -> the toggle (or toggle heading) node.
BlockId convert_details(ConvertContext& ctx, const std::vector<std::string>& body);

// Markdown converted in a block's text; plain text when it cannot be.
RichText inline_rich_text(const ConvertContext& ctx, std::string_view text, bool link_refs);

}  // namespace plumwick::io::to_blocks
