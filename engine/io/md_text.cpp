#include "engine/io/md_text.h"

#include "engine/io/bridge.h"
#include "engine/io/text.h"

namespace plumwick::io::md {

std::vector<std::string> quote_lines(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::string& line : lines) {
    if (line.empty()) {
      out.push_back(std::string(prefix) + ">");
      continue;
    }
    const std::string quoted = std::string(prefix) + "> " + bridge::label_to_markdown(line);
    out.emplace_back(trim_end(quoted));
  }
  return out;
}

std::vector<std::string> checkbox_placeholder_lines(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    const std::string_view rest = trim_start(line);
    if (rest.size() < 2 || rest[0] != kCheckboxMark || (rest[1] != ' ' && rest[1] != 'x')) continue;
    line = std::string(rest[1] == 'x' ? "- [x] " : "- [ ] ") + std::string(trim_start(rest.substr(2)));
  }
  return lines;
}

}  // namespace plumwick::io::md

namespace plumwick::io::html {

void write_table_row(std::string& out, const std::vector<std::string>& cells) {
  out += "| ";
  for (std::size_t k = 0; k < cells.size(); ++k) {
    if (k) out += " | ";
    out += cells[k];
  }
  out += " |\n";
}

}  // namespace plumwick::io::html
