// Page records: a page (with its live children) read into a self-contained
// value, and new pages made from one.
#include <algorithm>
#include <fstream>
#include <istream>
#include <streambuf>
#include <unordered_map>
#include <unordered_set>

#include "engine/repo/attachments.h"
#include "engine/repo/repo.h"
#include "engine/repo/tags.h"

namespace plumwick::repo {

namespace {

// Reads a byte buffer as a stream without copying it.
struct ByteStream : std::streambuf {
  explicit ByteStream(const std::vector<std::uint8_t>& bytes) {
    char* b = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    setg(b, b, b + bytes.size());
  }
};

std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<PageRecord> Repo::page_blocks(const std::string& page_id, bool with_children) {
  std::unordered_set<std::string> seen;
  return read_record(page_id, with_children, seen);
}

std::optional<PageRecord> Repo::read_record(const std::string& page_id, bool with_children,
                                            std::unordered_set<std::string>& seen) {
  // Without the index the page's children are unknown: no partial record.
  if (auto loaded = ensure_page_index(); !loaded) {
    warn("plumwick_engine::repo", loaded.error().message);
    return std::nullopt;
  }
  if (!seen.insert(page_id).second) return std::nullopt;  // a parent loop
  const DocState* state = load_doc_state(page_id);
  if (!state || !state->page()) return std::nullopt;
  const PageMeta page = *state->page();  // later reads may evict the cached state
  PageRecord r;
  r.id = page_id;
  r.title = rich_text::plain_text(page.title);
  r.icon = page.icon;
  r.cover = page.cover;
  r.source_url = page.source_url;
  if (page.created) r.created = page.created->at;
  r.reminder = page.reminder;
  const std::vector<TagRow> rows = list_tags(*this);
  std::unordered_map<std::string_view, std::string_view> names;
  for (const TagRow& t : rows) names.emplace(t.id, t.name);
  for (const std::string& t : page.tags)
    if (auto n = names.find(t); n != names.end()) r.tags.emplace_back(n->second);
  for (const auto& [id, a] : page.atts) {
    PageRecordAttachment att{a.w, a.h, id, a.name, a.mime, std::nullopt, a};
    if (auto file = attachment_path(*this, a.sha256)) att.content = read_file(*file);
    r.attachments.push_back(std::move(att));
  }
  r.blocks = rich_text::block_records(page.roots, page);
  if (with_children) r.children = child_page_records(page_index_.children(store::ParentRef::page(page_id)), seen);
  return r;
}

std::vector<PageRecord> Repo::child_page_records(const std::vector<std::string>& ids,
                                                 std::unordered_set<std::string>& seen) {
  std::vector<PageRecord> out;
  for (const std::string& id : ids)
    if (auto r = read_record(id, true, seen)) out.push_back(std::move(*r));
  return out;
}

Result<void> Repo::copy_page_meta(Editor& e, const NewPageMeta& m, bool is_template, const PageRecord& record,
                          const std::vector<std::string>& tag_ids,
                          const std::map<std::string, StoredContent>& stored, std::int64_t now) {
  write_new_page_meta(e, m);
  if (is_template) e.push_op(Path{"m", "template"}, json::Value(true));
  if (record.cover) e.push_op(Path{"m", "cover"}, json::Value(path::cover_to_json(*record.cover)));
  if (record.created)
    e.push_op(Path{"m", "created"}, json::Value(json::Object().set("at", *record.created).set("by", m.created_by)));
  if (record.source_url) e.push_op(Path{"m", "source_url"}, json::Value(*record.source_url));
  if (record.reminder)
    e.push_op(Path{"m", "reminder"},
              json::Value(json::Object().set("at", record.reminder->at).set("done", record.reminder->done)));
  if (record.trashed) e.push_op(Path{"m", "trashed"}, json::Value(*record.trashed));
  for (const std::string& t : tag_ids) e.push_op(Path{"tag", t}, json::Value(true));
  for (const PageRecordAttachment& a : record.attachments) {
    AttachmentMeta rec;
    if (auto s = stored.find(a.id); s != stored.end()) {
      rec.sha256 = s->second.sha256;
      rec.size = s->second.size;
    } else if (a.source) {
      // The content is not on this device: the copy points at the same
      // content, which the sync side can still fetch.
      rec = *a.source;
    }
    rec.name = a.name;
    rec.mime = a.mime;
    rec.w = a.w;
    rec.h = a.h;
    rec.created = now;
    e.push_op(Path{"att", a.id}, json::Value(path::attachment_meta(rec)));
  }
  if (!record.blocks.empty()) PW_TRY(e.insert_blocks(std::nullopt, std::nullopt, record.blocks));
  return {};
}

Result<std::string> Repo::create_page_from_record(const store::ParentRef& parent, const PageRecord& record,
                                                  bool is_template) {
  std::map<std::string, StoredContent> stored;
  for (const PageRecordAttachment& a : record.attachments) {
    if (!a.content && a.source) continue;  // kept by reference
    static const std::vector<std::uint8_t> kEmpty;
    ByteStream buf(a.content ? *a.content : kEmpty);
    std::istream in(&buf);
    stored.insert_or_assign(a.id, PW_TRY(store_attachment_content(*this, in)));
  }
  std::vector<std::string> tag_ids;
  for (const std::string& name : record.tags) {
    std::optional<std::string> found;
    for (const TagRow& t : list_tags(*this))
      if (ascii_iequal(t.name, name)) {
        found = t.id;
        break;
      }
    if (!found) found = PW_TRY(create_tag(*this, name, std::nullopt));
    if (std::find(tag_ids.begin(), tag_ids.end(), *found) == tag_ids.end()) tag_ids.push_back(*found);
  }
  const std::int64_t now = now_ms();
  const std::string id = PW_TRY(create_page_with(
      parent, record.id, std::nullopt, record.icon, record.title,
      [&](Editor& e, const NewPageMeta& m) -> Result<void> {
        return copy_page_meta(e, m, is_template, record, tag_ids, stored, now);
      },
      record.updated));
  for (const PageRecord& child : record.children) PW_TRY(create_page_from_record(store::ParentRef::page(id), child, false));
  return id;
}

}  // namespace plumwick::repo
