/*
 * Flattens rich text to plain strings and rewrites or appends lines for Markdown output. Embedded
 * objects are read through member lookups that turn an absent or non-string value into empty text,
 * so an incomplete object shortens the result instead of stopping it. No state is kept between
 * calls: the line rewriters return vectors, while the table and indent helpers append to the
 * caller's string.
 */
#include "engine/io/md_text.h"

#include "engine/io/bridge.h"
#include "engine/io/text.h"

namespace plumwick::io::md {

namespace {

std::string member_text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  const auto s = v ? v->as_string() : std::nullopt;
  return s ? std::string(*s) : std::string();
}

std::string embed_plain_text(const json::Value& embed, const NameLookup& titles, const NameLookup& users) {
  const json::Value* kind = embed.find("m");
  const auto k = kind ? kind->as_string() : std::nullopt;
  if (!k) return {};
  if (*k == "eq") return member_text(embed, "tex");
  const json::Value* id = embed.find("id");
  const auto named = [&](const NameLookup& lookup) -> std::optional<std::string> {
    const auto i = id ? id->as_string() : std::nullopt;
    // Calling an empty std::function throws, so a lookup that was not supplied is treated like an
    // unknown id.
    if (!i || !lookup) return std::nullopt;
    return lookup(std::string(*i));
  };
  if (*k == "page") return named(titles).value_or("");
  if (*k == "user") {
    const auto name = named(users);
    // The "@" is added only to a known name, so an unknown user leaves no stray sign behind.
    return name ? "@" + *name : std::string();
  }
  if (*k == "date") {
    std::string out = member_text(embed, "start");
    if (const json::Value* time = embed.find("time"); time && time->as_string()) out += " " + std::string(*time->as_string());
    return out;
  }
  return {};
}

}  // namespace

std::string inline_plain_text(const RichText& runs, const NameLookup& titles, const NameLookup& users) {
  std::string out;
  for (const Run& r : runs) out += r.is_embed ? embed_plain_text(r.value, titles, users) : r.text;
  return out;
}

std::vector<std::string> quote_lines(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::string& line : lines) {
    if (line.empty()) {
      out.push_back(std::string(prefix) + ">");
      continue;
    }
    const std::string quoted = std::string(prefix) + "> " + bridge::label_to_markdown(line);
    // Trimming the joined string also removes the blank after ">" when the converted line is
    // empty.
    out.emplace_back(trim_end(quoted));
  }
  return out;
}

std::vector<std::string> checkbox_placeholder_lines(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    const std::string_view rest = trim_start(line);
    if (rest.size() < 2 || rest[0] != kCheckboxMark || (rest[1] != ' ' && rest[1] != 'x')) continue;
    // rest is a view into line, so the new text is built completely before it is assigned. A
    // placeholder ticked with "x" followed by "  milk" becomes "- [x] milk".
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

void indent_lines(const std::vector<std::string>& lines, std::size_t skip, std::string_view prefix, std::string& out) {
  // A skip at or beyond the number of lines appends nothing.
  for (std::size_t k = skip; k < lines.size(); ++k) {
    out += '\n';
    if (!lines[k].empty()) out.append(prefix).append(lines[k]);
  }
}

}  // namespace plumwick::io::html
