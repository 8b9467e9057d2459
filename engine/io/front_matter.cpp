/*
 * Splits a page into front matter and body, then turns single raw values into text, tags or times.
 * The map keeps values as written, quotes included, because parse_tags needs the quotes to tell a
 * comma inside a tag from a separator. Indented "- item" lines are joined with ", " under their
 * key, so block lists and inline lists reach parse_tags in the same shape. The functions share no
 * state, and input that does not fit gives an empty or absent result.
 */
#include "engine/io/front_matter.h"

#include "engine/io/kt.h"
#include "engine/io/regex.h"
#include "engine/io/text.h"

namespace plumwick::io::page_tree {

bool is_blank_text(std::string_view text) { return is_blank(text); }

SplitFrontMatter split_front_matter(std::string_view text) {
  SplitFrontMatter out;
  if (text.size() <= 3 || !text.starts_with("---\n")) {
    out.body = std::string(text);
    return out;
  }
  // Starts at the line feed that ends the opening line, so an empty block ("---\n---") is found
  // too, with the hit at 3.
  std::size_t from = 3;
  std::size_t hit = std::string_view::npos;
  while (true) {
    const std::size_t p = text.find("\n---", from);
    if (p == std::string_view::npos) break;
    const std::size_t after = p + 4;
    // The closing line must be exactly three hyphens; "\n----" or "\n--- x" is passed over and the
    // search goes on.
    if (after == text.size() || text[after] == '\n') {
      hit = p;
      break;
    }
    from = p + 1;
  }
  if (hit == std::string_view::npos) {
    out.body = std::string(text);
    return out;
  }
  // A hit at 3 would make hit - 4 wrap around, hence the test.
  const std::string_view content = hit <= 4 ? std::string_view() : text.substr(4, hit - 4);
  std::size_t body_start = hit + 4;
  if (body_start < text.size()) ++body_start;  // the closing line's line feed
  // One empty line after the block is dropped as well; further ones stay in the body.
  if (body_start < text.size() && text[body_start] == '\n') ++body_start;
  out.body = std::string(text.substr(std::min(body_start, text.size())));

  // The last key read, which list items are added to. Lines that match neither pattern are skipped
  // and leave it set.
  std::optional<std::string> current;
  for (const std::string& line : kt::split_lines(content)) {
    std::string_view g[3];
    if (current && match_full(PW_RE("[\\t\\n\\x0B\\x0C\\r ]+-[\\t\\n\\x0B\\x0C\\r ]+([^\\n\\r\\x{85}\\x{2028}\\x{2029}]*)"
                                    "(?:\\r\\n|[\\n\\r\\x{85}\\x{2028}\\x{2029}])?"),
                              line, g, 2)) {
      const std::string item(trim(g[1]));
      std::string& value = out.map[*current];
      if (is_blank(value)) {
        value = item;
      } else {
        value += ", " + item;
      }
      continue;
    }
    if (match_full(PW_RE("([A-Za-z_][A-Za-z0-9_-]*):[\\t\\n\\x0B\\x0C\\r ]*([^\\n\\r\\x{85}\\x{2028}\\x{2029}]*)"
                         "(?:\\r\\n|[\\n\\r\\x{85}\\x{2028}\\x{2029}])?"),
                   line, g, 3)) {
      std::string key = ascii_lower(g[1]);
      // A repeated key, compared in lower case, replaces the earlier value.
      out.map[key] = std::string(trim(g[2]));
      current = std::move(key);
    }
  }
  return out;
}

std::string unquote_yaml(std::string_view value) {
  const std::string_view v = trim(value);
  // At least two characters, so that a lone quote is not taken as both the opening and the closing
  // one.
  const std::size_t n = utf8_to_chars(v).size();
  if (n >= 2 && v.front() == '"' && v.back() == '"') {
    std::string inner(v.substr(1, v.size() - 2));
    inner = replace_all(inner, "\\\"", "\"");
    return replace_all(inner, "\\\\", "\\");
  }
  if (n >= 2 && v.front() == '\'' && v.back() == '\'') {
    return replace_all(v.substr(1, v.size() - 2), "''", "'");
  }
  return std::string(v);
}

std::optional<std::string> clean_tag(std::string_view item) {
  std::string tag = unquote_yaml(trim(item));
  // Runs after unquoting, so "#d" in quotes loses its "#" too; only one is removed.
  if (!tag.empty() && tag.front() == '#') tag.erase(0, 1);
  if (is_blank(tag)) return std::nullopt;
  return tag;
}

std::vector<std::string> parse_tags(const std::optional<std::string>& value) {
  std::vector<std::string> out;
  if (!value || is_blank(*value)) return out;
  std::string_view v = trim(*value);
  if (!v.empty() && v.front() == '[') v.remove_prefix(1);
  if (!v.empty() && v.back() == ']') v.remove_suffix(1);
  std::string item;
  char quote = 0;
  auto flush = [&] {
    if (auto tag = clean_tag(item)) out.push_back(std::move(*tag));
    item.clear();
  };
  for (char c : v) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      // Quotes stay in the item for clean_tag to remove. A doubled quote closes and reopens at
      // once, so 'it''s, ok' remains one tag.
      item += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      item += c;
    } else if (c == ',') {
      flush();
    } else {
      item += c;
    }
  }
  // The last item has no comma after it.
  flush();
  return out;
}

std::optional<std::int64_t> parse_front_matter_time(std::string_view value) {
  const std::string v = unquote_yaml(value);
  if (auto t = kt::parse_datetime_text(v)) return t->unix_ms;
  std::string with_t = v;
  for (char& c : with_t) {
    if (c == ' ') c = 'T';
  }
  if (auto local = kt::parse_iso_datetime(with_t)) return kt::datetime_to_ms(*local);
  // Tries the unchanged text, not the copy with "T" in place of blanks.
  if (auto day = kt::parse_iso_date(v)) return kt::datetime_to_ms(*day);
  return std::nullopt;
}

}  // namespace plumwick::io::page_tree
