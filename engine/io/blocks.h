// Block-level Markdown of the application's dialect: a flat list of
// classified lines and multi-line constructs (fenced code, pipe tables, HTML
// blocks, link reference definitions), with no container tree; nesting is
// carried by each line's quote prefix, indentation and list marker.
//
// Also here: the HTML block test, line classification, line-start escaping
// for the writer, and the structural equivalence of two Markdown texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plumwick::io::blocks {

enum class LineKind : uint8_t { paragraph = 0, heading = 1, bullet = 2, ordered = 3, task = 4 };
enum class Align : uint8_t { none = 0, left = 1, center = 2, right = 3 };

struct Line {
  std::optional<int64_t> number;
  std::string quote;
  std::string indent;
  std::string marker;
  char bullet = '-';
  char delimiter = '.';
  uint32_t level = 0;
  bool checked = false;
  LineKind kind = LineKind::paragraph;
  std::string line;
  std::string content;
};

struct Fence {
  std::string raw;
  std::string indent;
  std::string fence;
  std::string info;
  std::string content;
  std::optional<std::string> closing;
};

struct Table {
  std::string raw;
  std::vector<std::string> header;
  std::vector<Align> aligns;
  std::vector<std::vector<std::string>> rows;
};

struct Image {
  std::string line, alt, url;
};
struct Attachment {
  std::string line, label, id;
};
struct Rule {
  std::string line;
};
struct Raw {
  std::string text;
};

using MdBlock = std::variant<Line, Fence, Table, Image, Attachment, Rule, Raw>;

struct MdDocument {
  std::vector<MdBlock> blocks;  // never empty
  bool crlf = false;
  bool link_refs = false;
};

MdDocument parse_blocks(std::string_view text);

struct SplitLines {
  std::vector<std::string> lines;
  bool crlf = false;
};
SplitLines split_lines(std::string_view text);

std::vector<Align> table_alignments(const std::vector<std::string>& cells);
std::vector<std::vector<std::string>> split_table_rows(const std::vector<std::string>& lines);
std::string line_at(const std::vector<std::string>& lines, size_t index);

// Whether an HTML block starts at line `start`, and the index of its last line.
using LineReader = std::function<std::string(size_t)>;
std::optional<size_t> html_block_condition(const LineReader& get_line, size_t line_count, size_t start,
                                           bool prev_blank);

// One line that is not part of a multi-line construct.
MdBlock classify_paragraph(std::string_view line, bool prev_blank, const MdBlock* prev);

// Writer side: keeps a text from reading back as block syntax.
std::string escape_line_start(std::string_view text);
std::string escape_block_text(std::string_view text);
std::string write_line(const Line& line, std::string_view text);

// Equivalence of Markdown texts, block by block.
bool markdown_equivalent(std::string_view x, std::string_view y);
bool inline_eq(std::string_view x, std::string_view y, bool link_refs);
int indent_level(std::string_view indent);

}  // namespace plumwick::io::blocks

namespace plumwick::io::to_blocks {

// Splits one table line into trimmed cells; escaped pipes stay escaped.
std::vector<std::string> split_table_row(std::string_view line);
bool markdown_block_eq(const blocks::MdBlock& a, const blocks::MdBlock& b, bool link_refs);

}  // namespace plumwick::io::to_blocks
