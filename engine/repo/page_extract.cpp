#include "engine/repo/page_extract.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/words.h"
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

std::optional<std::string_view> attr_text(const BlockView& b, const std::string& name) {
  auto it = b.attrs.find(name);
  if (it == b.attrs.end() || !it->second.is_string()) return std::nullopt;
  return it->second.as_string();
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

// Whether the plain text of `text` is empty or white space alone (an inline
// object is U+FFFC, no white space).
bool blank_text(const RichText& text) {
  for (const Run& r : text)
    if (r.is_embed || !blank(r.text)) return false;
  return true;
}

constexpr std::string_view kObjectChar = "\xEF\xBF\xBC";

// Whether the eight bytes at `p` are all ASCII.
bool ascii8(const char* p) { return (words::load8(p) & words::kHighBits) == 0; }

// The snippet: the plain texts of the blocks that are not blank, joined by
// one space, cut after `kSnippetChars` characters, each U+FFFC made a
// space. Joined into the snippet's own buffer and cut there in place.
class SnippetJoin {
 public:
  // A character takes four bytes at most, so the first this many bytes of
  // the joined text hold every character kept: what comes after them is
  // never copied.
  static constexpr std::size_t kBytes = 4 * kSnippetChars;
  bool full() const { return joined_.size() >= kBytes; }
  void add(const RichText& text) {
    if (blank_text(text)) return;
    if (!first_) joined_.push_back(' ');
    first_ = false;
    for (const Run& r : text) {
      if (full()) return;
      const std::string_view t = r.is_embed ? kObjectChar : std::string_view(r.text);
      joined_.append(t.substr(0, kBytes - joined_.size()));
    }
  }
  std::string take() && {
    char* const d = joined_.data();
    const std::size_t size = joined_.size();
    std::size_t i = 0, w = 0, n = 0;
    while (i < size && n < kSnippetChars) {
      // Eight ASCII characters at once.
      if (i + 8 <= size && n + 8 <= kSnippetChars && ascii8(d + i)) {
        std::memmove(d + w, d + i, 8);
        w += 8;
        i += 8;
        n += 8;
        continue;
      }
      const auto c = static_cast<unsigned char>(d[i]);
      if (c < 0x80) {
        d[w++] = d[i++];
        ++n;
        continue;
      }
      std::size_t len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      len = std::min(len, size - i);
      if (std::string_view(d + i, len) == kObjectChar) {
        d[w++] = ' ';
      } else {
        for (std::size_t k = 0; k < len; ++k) d[w++] = d[i + k];
      }
      i += len;
      ++n;
    }
    joined_.resize(w);
    return std::move(joined_);
  }

 private:
  std::string joined_;
  bool first_ = true;
};

// The search text's lines folded one by one into `out`: folding each line
// after the last gives what folding the lines joined by "\n" gives, so the
// unfolded text is never built whole. A line of one text run folds straight
// from the run; any other is put together in `line_` first.
class SearchLines {
 public:
  explicit SearchLines(std::string& out) : out_(out) {}
  void add(std::string_view text) { fts::append_folded(out_, text); }
  void add(const RichText& text) {
    if (text.size() == 1 && !text.front().is_embed) return add(text.front().text);
    line_.clear();
    append_search_text(line_, text);
    add(line_);
  }
  // The block's text, its cells in key order and its searchable attributes.
  void add_block(const BlockView& b) {
    if (b.text) add(*b.text);
    for (const auto& [key, cell] : b.cells) add(cell);
    if (auto t = attr_text(b, "tex")) add(*t);
    if (auto t = attr_text(b, "transcript")) add(*t);
    if (b.type == "bookmark") {
      if (auto t = attr_text(b, "title")) add(*t);
      if (auto t = attr_text(b, "url")) add(*t);
    }
  }

 private:
  std::string& out_;
  std::string line_;
};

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
  std::string out;
  SearchLines lines(out);
  lines.add(plain_text(view.page.title));
  for (const BlockView* b : view.blocks) lines.add_block(*b);
  return out;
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

  // One walk over the blocks: the snippet, the search text, the links, the
  // task and image flags and the thumbnail.
  SnippetJoin snippet;
  SearchLines search(p.fts);
  if (with_search_text) search.add(row.title);
  collect_links("title", page.title, p.links);
  std::optional<std::string> thumb;
  for (const BlockView* b : view.blocks) {
    if (b->text && !snippet.full()) snippet.add(*b->text);
    if (with_search_text) search.add_block(*b);
    if (b->type == "page_link" || b->type == "child_page") {
      if (auto t = attr_text(*b, "page")) p.links.push_back(PageLink{b->id, std::string(*t), b->type});
    }
    if (b->type == "bookmark") {
      if (auto t = attr_text(*b, "url")) p.links.push_back(PageLink{b->id, std::string(*t), "url"});
    }
    if (b->text) collect_links(b->id, *b->text, p.links);
    for (const auto& [key, cell] : b->cells) collect_links(b->id, cell, p.links);
    if (b->type == "todo") {
      auto it = b->attrs.find("checked");
      const bool checked = it != b->attrs.end() && it->second.as_bool() == true;
      (checked ? row.has_done_task : row.has_open_task) = true;
    }
    if (b->type == "image") {
      row.has_image = true;
      if (!thumb) {
        if (auto a = attr_text(*b, "att"); a && view.att.contains(std::string(*a))) thumb = std::string(*a);
      }
    }
  }
  row.snippet = std::move(snippet).take();
  drop_repeated_links(p.links);
  p.tags.assign(page.tags.begin(), page.tags.end());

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
