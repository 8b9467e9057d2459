#include "engine/repo/page_extract.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "crdt/units/text_units.h"
#include "engine/io/fts.h"

namespace plumwick::repo {

namespace text_reading {

std::string plain_text(const RichText& text) { return rich_text::plain_text(text); }

namespace {

void append_embed_search_text(std::string& out, const json::Value& embed) {
  auto member = [&](std::string_view k) {
    const json::Value* v = embed.find(k);
    auto s = v ? v->as_string() : std::nullopt;
    return s ? *s : std::string_view();
  };
  const std::string_view kind = member("m");
  out.push_back(' ');
  if (kind == "eq" || kind == "date") {
    out += member(kind == "eq" ? "tex" : "start");
    out.push_back(' ');
  }
}

}  // namespace

std::string embed_search_text(const json::Value& embed) {
  std::string out;
  append_embed_search_text(out, embed);
  return out;
}

void append_search_text(std::string& out, const RichText& text) {
  for (const Run& r : text) {
    if (r.is_embed)
      append_embed_search_text(out, r.value);
    else
      out += r.text;
  }
}

std::string search_text(const RichText& text) {
  std::string out;
  append_search_text(out, text);
  return out;
}

void collect_links(const std::string& block_id, const RichText& text, std::vector<PageLink>& out) {
  for (const Run& r : text) {
    if (r.is_embed) {
      const json::Value* m = r.value.find("m");
      const json::Value* id = r.value.find("id");
      if (m && m->as_string() == std::optional<std::string_view>("page") && id && id->is_string())
        out.push_back(PageLink{block_id, std::string(*id->as_string()), "mention"});
    }
    if (auto it = r.marks.find("link"); it != r.marks.end() && it->second.is_string())
      out.push_back(PageLink{block_id, std::string(*it->second.as_string()), "url"});
  }
}

}  // namespace text_reading

namespace {

using namespace text_reading;

std::optional<std::string> attr_text(const BlockView& b, const std::string& name) {
  auto it = b.attrs.find(name);
  if (it == b.attrs.end() || !it->second.is_string()) return std::nullopt;
  return std::string(*it->second.as_string());
}

bool is_space_cp(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool blank(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0 || !is_space_cp(static_cast<char32_t>(c))) return false;
  }
  return true;
}

std::string snippet_of(const PageReadView& view) {
  std::string joined;
  bool first = true;
  for (const BlockView* b : view.blocks) {
    // Past this many bytes the text holds more characters than are kept.
    if (joined.size() >= 4 * kSnippetChars) break;
    if (!b->text) continue;
    const std::string t = plain_text(*b->text);
    if (blank(t)) continue;
    if (!first) joined.push_back(' ');
    joined += t;
    first = false;
  }
  std::string out;
  std::size_t n = 0;
  for (std::size_t i = 0; i < joined.size() && n < kSnippetChars;) {
    const auto c = static_cast<unsigned char>(joined[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    len = std::min(len, joined.size() - i);
    if (joined.compare(i, len, "\xEF\xBF\xBC") == 0) out.push_back(' ');
    else out.append(joined, i, len);
    i += len;
    ++n;
  }
  return out;
}

}  // namespace

void drop_repeated_links(std::vector<PageLink>& links) {
  struct Hash {
    std::size_t operator()(const PageLink* l) const {
      const std::hash<std::string_view> h;
      return h(l->block_id) ^ (h(l->dst) * 31) ^ (h(l->kind) * 131);
    }
  };
  struct Equal {
    bool operator()(const PageLink* a, const PageLink* b) const { return *a == *b; }
  };
  // `kept` never grows past its reserve, so the set's pointers into it stay.
  std::vector<PageLink> kept;
  kept.reserve(links.size());
  std::unordered_set<const PageLink*, Hash, Equal> seen;
  seen.reserve(links.size());
  for (PageLink& l : links) {
    if (seen.contains(&l)) continue;
    kept.push_back(std::move(l));
    seen.insert(&kept.back());
  }
  links = std::move(kept);
}

std::string stamp_text(const Stamp& s) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%016" PRId64 "-%016" PRIx64 "-%016" PRId64, s.lamport, s.actor.value, s.ctr);
  return buf;
}

std::string page_search_text(const PageReadView& view) {
  // One buffer for the whole search text.
  std::string raw = plain_text(view.page.title);
  raw.reserve(raw.size() + 64 * view.blocks.size());
  raw.push_back('\n');
  auto line = [&](const std::string& t) {
    raw += t;
    raw.push_back('\n');
  };
  for (const BlockView* b : view.blocks) {
    if (b->text) {
      append_search_text(raw, *b->text);
      raw.push_back('\n');
    }
    for (const auto& [key, cell] : b->cells) {
      append_search_text(raw, cell);
      raw.push_back('\n');
    }
    if (auto t = attr_text(*b, "tex")) line(*t);
    if (auto t = attr_text(*b, "transcript")) line(*t);
    if (b->type == "bookmark") {
      if (auto t = attr_text(*b, "title")) line(*t);
      if (auto t = attr_text(*b, "url")) line(*t);
    }
  }
  return fts::fold(raw);
}

PageExtract extract_page_content(const PageReadView& view, const std::string& space_id,
                                 std::optional<std::int64_t> legacy, std::int64_t at,
                                 const std::optional<std::string>& by, bool with_search_text) {
  PageExtract p;
  store::PageRow& row = p.row;
  const PageMeta& page = view.page;
  row.id = page.id;
  row.space_id = space_id;
  row.parent = page.parent ? *page.parent : store::ParentRef::space(space_id);
  row.parent_stamp = view.parent_stamp ? stamp_text(*view.parent_stamp) : std::string();
  row.sort_key = page.sort.value_or("");
  row.title = plain_text(page.title);
  row.icon = page.icon;
  row.trashed_at = page.trashed;
  row.created_at = page.created ? page.created->at : at;
  if (page.created) row.created_by = page.created->by;
  row.updated_at = (!by && legacy) ? *legacy : at;
  row.updated_by = by;
  row.is_db = page.is_db;
  row.is_template = page.is_template;
  if (page.reminder) {
    row.reminder_at = page.reminder->at;
    row.reminder_done = page.reminder->done;
  }
  row.snippet = snippet_of(view);

  if (with_search_text) p.fts = page_search_text(view);

  collect_links("title", page.title, p.links);
  for (const BlockView* b : view.blocks) {
    if (b->type == "page_link" || b->type == "child_page") {
      if (auto t = attr_text(*b, "page")) p.links.push_back(PageLink{b->id, *t, b->type});
    }
    if (b->type == "bookmark") {
      if (auto t = attr_text(*b, "url")) p.links.push_back(PageLink{b->id, *t, "url"});
    }
    if (b->text) collect_links(b->id, *b->text, p.links);
    for (const auto& [key, cell] : b->cells) collect_links(b->id, cell, p.links);
  }
  drop_repeated_links(p.links);
  p.tags.assign(page.tags.begin(), page.tags.end());

  std::optional<std::string> thumb;
  for (const BlockView* b : view.blocks) {
    if (b->type == "todo") {
      auto it = b->attrs.find("checked");
      const bool checked = it != b->attrs.end() && it->second.as_bool() == true;
      (checked ? row.has_done_task : row.has_open_task) = true;
    }
    if (b->type == "image") {
      row.has_image = true;
      if (!thumb) {
        if (auto a = attr_text(*b, "att"); a && view.att.contains(*a)) thumb = *a;
      }
    }
  }
  for (const auto& [id, rec] : view.att) {  // map order is byte order
    if (rec.mime.starts_with("image/")) {
      row.has_image = true;
      if (!thumb) thumb = id;
    }
  }
  row.thumb_att = thumb;
  return p;
}

}  // namespace plumwick::repo
