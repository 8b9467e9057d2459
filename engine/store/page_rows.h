// The relational rows a page document is mirrored into: its `page` row, its
// full-text entry (`page_fts`, whose docid is the page row's rowid), its
// links, tags and attachment rows; and the reads that listings and search
// make of them.
//
// Writers return their error and run inside the caller's savepoint; the
// repository raises the change notices.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "crdt/page/typed_values.h"
#include "engine/store/page_index.h"
#include "engine/store/change_dictionary.h"
#include "engine/store/sqlite.h"

namespace plumwick::store {


// One link out of a page.
struct PageLink {
  std::string block_id;  // or "title"
  std::string dst;
  std::string kind;  // "mention", "url", "page_link", "child_page"
  bool operator==(const PageLink&) const = default;
};

// The characters of a page's snippet its row keeps plain, in `snippet` (as
// many as the page index loads); the rest goes to `snippet_rest`.
inline constexpr std::size_t kSnippetHeadChars = 300;

// The part of a snippet past its head, and the level it is deflated at
// against a change (the fastest, which the import pays for every page).
std::string_view snippet_rest(std::string_view snippet);
inline constexpr int kSnippetRestLevel = 1;

// Inserts or updates the page row (keeping its rowid, the docid of its
// full-text row) and gives its rowid. `cover` is the cover's JSON text;
// `rest_against`, the snippet's rest deflated ahead against a change;
// `rest_alone`, the rest as `packed_text` makes it, made ahead and taken
// where no change serves to deflate it against. With `inserted`, a row that
// is not there yet is inserted by itself and `*inserted` set: the page then
// has no links, tags or attachment rows to replace.
Result<std::int64_t> write_page_row(Db& db, const PageRow& row, const std::optional<std::string>& cover,
                                    DictionaryCache* dictionary = nullptr,
                                    const DeflatedAgainst& rest_against = {},
                                    const std::optional<Bytes>* rest_alone = nullptr, bool* inserted = nullptr);
// Replaces the full-text row of `docid` unless it already holds this page's
// `text` (rewriting tokenizes both the old and the new text).
Result<void> write_page_text(Db& db, std::int64_t docid, std::string_view page_id, std::string_view text);
// Writes the full-text row of `docid` only where it has none: false, and
// nothing written, where it has one.
Result<bool> add_page_text(Db& db, std::int64_t docid, std::string_view page_id, std::string_view text);
Result<void> replace_page_links(Db& db, std::string_view page_id, std::span<const PageLink> links);
Result<void> replace_page_tags(Db& db, std::string_view page_id, std::span<const std::string> tag_ids);
// The rows of a page that has none yet (its page row was just inserted):
// what the replacements above write, without looking for rows to delete.
Result<void> insert_page_links(Db& db, std::string_view page_id, std::span<const PageLink> links);
Result<void> insert_page_tags(Db& db, std::string_view page_id, std::span<const std::string> tag_ids);
Result<void> insert_page_attachments(Db& db, std::string_view page_id,
                                     const std::map<std::string, AttachmentMeta>& atts);
// The page's attachment rows become `atts` (by attachment id).
Result<void> replace_page_attachments(Db& db, std::string_view page_id,
                                      const std::map<std::string, AttachmentMeta>& atts);
// Deletes the page's row, full-text entry, links, tags and attachment rows.
Result<void> delete_page_rows(Db& db, std::string_view page_id);
Result<void> set_page_space(Db& db, std::string_view page_id, std::string_view space_id);

// The favourites table becomes `page_ids`, in this order.
Result<void> replace_favorites(Db& db, const std::vector<std::string>& page_ids);

// The digests of the page's attachment rows.
Result<std::vector<std::string>> attachment_digests(Db& db, std::string_view page_id);
// How many attachment rows name the digest; none when the read fails.
std::optional<std::int64_t> attachment_users(Db& db, std::string_view sha256);

using IdSet = std::unordered_set<std::string>;
enum class AttachmentKind : std::uint8_t { file, audio };
// Pages with an attachment that is not an image (file), or is audio.
Result<IdSet> pages_with_attachment_kind(Db& db, AttachmentKind kind);
// Pages with at least one link out.
Result<IdSet> pages_with_links(Db& db);
// Pages whose full-text entry matches the MATCH expression; none when the
// query fails.
std::optional<IdSet> fts_match(Db& db, std::string_view expr);
// The docids of the full-text entries that match the MATCH expression (each
// the rowid of its page's row), in ascending order; none when the query
// fails.
std::optional<std::vector<std::int64_t>> fts_docids(Db& db, std::string_view expr);
// The id of the page whose row has this rowid; none when no row has it or
// the read fails.
std::optional<std::string> page_id_at(Db& db, std::int64_t rowid);
// The stored snippet of the page, whole; none when the read fails.
std::optional<std::string> page_snippet(Db& db, const PageRow& page);

// Calls `visit(page, tag)` for every (page, tag) row in table order; the
// views are valid during the call. Rows that do not read are left out.
template <class Visit>
Result<void> for_each_page_tag(Db& db, Visit&& visit) {
  auto q = PW_TRY(db.prepare("SELECT page_id, tag_id FROM page_tag"));
  while (PW_TRY(q.step())) {
    Row r = q.row();
    const std::string_view page = r.text_view(0), tag = r.text_view(1);
    if (r.ok()) visit(page, tag);
  }
  return {};
}
// Calls `visit(tag)` for the tag id of every row of the page, through its
// key index; the view is valid during the call. Rows that do not read are
// left out.
template <class Visit>
Result<void> for_each_tag_of_page(Db& db, std::string_view page_id, Visit&& visit) {
  auto q = PW_TRY(db.cached("SELECT tag_id FROM page_tag WHERE page_id = ?1"));
  PW_TRY(q.bind_all(page_id));
  while (PW_TRY(q.step())) {
    Row r = q.row();
    const std::string_view tag = r.text_view(0);
    if (r.ok()) visit(tag);
  }
  return {};
}
// Calls `visit(page, tag)` for every (page, tag) row whose page has a page
// row, in page id order. The keys of both tables are read in order side by
// side (each from its own key index), so no page is looked up on its own;
// the views are valid during the call. Rows that do not read are left out.
template <class Visit>
Result<void> for_each_page_tag_with_row(Db& db, Visit&& visit) {
  auto tags = PW_TRY(db.prepare("SELECT page_id, tag_id FROM page_tag ORDER BY page_id"));
  auto pages = PW_TRY(db.prepare("SELECT id FROM page ORDER BY id"));
  bool more_pages = PW_TRY(pages.step());
  while (more_pages && PW_TRY(tags.step())) {
    Row r = tags.row();
    const std::string_view page = r.text_view(0), tag = r.text_view(1);
    if (!r.ok()) continue;
    while (more_pages) {
      Row p = pages.row();
      const std::string_view id = p.text_view(0);
      if (p.ok() && id >= page) {
        if (id == page) visit(page, tag);
        break;
      }
      more_pages = PW_TRY(pages.step());
    }
  }
  return {};
}
// Pages carrying the tag (a failed read ends the list).
std::vector<std::string> pages_of_tag(Db& db, std::string_view tag_id);
// Distinct pages carrying the tag.
Result<std::vector<std::string>> distinct_pages_of_tag(Db& db, std::string_view tag_id);

// A link into a page: its source, block and kind.
struct LinkIn {
  std::string src, block_id, kind;
};
// Links into `dst`; rows that do not read are left out.
Result<std::vector<LinkIn>> links_into(Db& db, std::string_view dst);

}  // namespace plumwick::store
