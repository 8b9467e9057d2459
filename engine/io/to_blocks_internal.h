// Steps of the Markdown-to-blocks line loop shared between its source files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/io/to_blocks.h"

namespace plumwick::io::to_blocks {

// A table cell as its inline text: the writer escapes every "|" of a cell,
// code spans included, so every "\|" is one "|" of the cell's text.
std::string unescape_cell_pipes(std::string_view cell);

struct ElementSpan {
  std::vector<std::string> body;
  std::size_t last = 0;  // the element's last line
};
// The lines of an aside or details element opening at line `i`.
ElementSpan element_span(const std::vector<std::string>& lines, std::size_t i, std::size_t indent, bool aside);
BlockId convert_aside(ConvertContext& ctx, std::vector<std::string> body);
// A pipe table starting at line `i`, placed; the next line, or nothing.
std::optional<std::size_t> pipe_table(ConvertContext& ctx, ConvertState& st, const std::vector<std::string>& lines,
                                      std::size_t i, std::string_view t, std::size_t indent);
// A block quote starting at line `i`, placed; the next line.
std::size_t block_quote(ConvertContext& ctx, ConvertState& st, const std::vector<std::string>& lines, std::size_t i,
                        std::size_t indent);

}  // namespace plumwick::io::to_blocks
