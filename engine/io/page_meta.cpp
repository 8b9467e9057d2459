/*
 * Finds a page's title and description by searching a lower-cased copy of the text and cutting the
 * results out of the original. This works because lowering changes only A to Z and keeps the
 * length, so an offset found in one holds in the other. The scan walks the meta tags, reads their
 * attributes from the tag text and unescapes the chosen values; what is not found stays unset.
 */
#include "engine/io/page_meta.h"

#include "crdt/units/text_units.h"

namespace plumwick::io {

namespace {

constexpr std::size_t kHead = 200'000;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Copies into a new string and does not search inserted text again within the pass. from must not
// be empty, since the position would then never advance.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  while (true) {
    const auto hit = s.find(from, at);
    if (hit == std::string::npos) break;
    out.append(s, at, hit - at);
    out += to;
    at = hit + from.size();
  }
  out.append(s, at);
  s = std::move(out);
}

// Whether a White_Space character starts at `i` of `s` (and its length).
std::size_t white_space_at(std::string_view s, std::size_t i) {
  std::size_t j = i;
  const char32_t cp = utf::next_or_replacement(s, j);
  const std::string one(s.substr(i, j - i));
  // A character counts as white space when trimming it alone leaves nothing. U+FFFD is ruled out
  // separately, so bytes decoded to it never end a value.
  return utf::trim_white_space(one).empty() && cp != 0xFFFD ? j - i : 0;
}

}  // namespace

std::optional<std::string_view> html_attr(std::string_view tag, std::string_view name) {
  // Only the tag is lowered, so name has to be passed in lower case to be found.
  const std::string low = lower(tag);
  const std::string key = std::string(name) + "=";
  const auto at = low.find(key);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + key.size();
  if (start >= tag.size()) return std::nullopt;
  const char q = tag[start];
  if (q == '"' || q == '\'') {
    const auto close = tag.find(q, start + 1);
    // A quote that is never closed gives none rather than the rest of the tag.
    if (close == std::string_view::npos) return std::nullopt;
    return tag.substr(start + 1, close - start - 1);
  }
  std::size_t end = start;
  // An unquoted value ends at white space or ">", so "content=a b>" gives "a" and "content=>"
  // gives an empty value, not none.
  while (end < tag.size() && tag[end] != '>') {
    const std::size_t ws = white_space_at(tag, end);
    if (ws) break;
    ++end;
  }
  return tag.substr(start, end - start);
}

std::string html_unescape(std::string_view text) {
  std::string s(text);
  replace_all(s, "&amp;", "&");
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  replace_all(s, "&quot;", "\"");
  replace_all(s, "&#39;", "'");
  replace_all(s, "&#x27;", "'");
  return std::string(utf::trim_white_space(s));
}

PageMeta page_meta(std::string_view html) {
  std::string_view head = html.substr(0, std::min(html.size(), kHead));
  // Cut back to a character boundary.
  if (head.size() < html.size())
    while (!head.empty() && (static_cast<unsigned char>(html[head.size()]) & 0xC0) == 0x80) head.remove_suffix(1);
  PageMeta meta;
  const std::string low_head = lower(head);
  std::size_t pos = 0;
  while (pos < head.size()) {
    const auto open = low_head.find("<meta", pos);
    if (open == std::string::npos) break;
    const auto close = head.find('>', open);
    // Without a ">" the tag reaches to the end of the head, which also ends the loop.
    const std::size_t end = close == std::string_view::npos ? head.size() : close + 1;
    const std::string_view tag = head.substr(open, end - open);
    auto key = html_attr(tag, "property");
    // name is consulted only when the tag has no property attribute.
    if (!key) key = html_attr(tag, "name");
    const auto content = html_attr(tag, "content");
    if (key && content) {
      const std::string k = lower(*key);
      // An empty content still fills the field, which keeps later tags and the title element from
      // being used.
      if ((k == "og:title" || k == "twitter:title") && !meta.title) meta.title = html_unescape(*content);
      if ((k == "description" || k == "og:description" || k == "twitter:description") && !meta.description)
        meta.description = html_unescape(*content);
    }
    pos = end;
  }
  if (!meta.title) {
    const auto t = low_head.find("<title");
    if (t != std::string::npos) {
      // Looks for the end of the opening tag first, so attributes on it do not become part of the
      // title.
      const auto gt = low_head.find('>', t);
      if (gt != std::string::npos) {
        const auto close = low_head.find("</title", gt + 1);
        if (close != std::string::npos) {
          std::string title = html_unescape(head.substr(gt + 1, close - gt - 1));
          if (!title.empty()) meta.title = std::move(title);
        }
      }
    }
  }
  return meta;
}

}  // namespace plumwick::io
