/*
 * Reads a page's state into a view: the page itself is put in place first, by copy or by move, and
 * fill_read_view then adds the parent stamp, cover, attachments and flat block list. The block
 * pointers lead into the view's own page, so that page must be there before the walk and must not
 * be replaced while they are in use. Values of the wrong shape are left out rather than reported
 * as errors.
 */
#include "engine/repo/page_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "crdt/doc/path.h"

namespace plumwick::repo {

namespace {

// A missing register and one holding null both give a null pointer, so a cleared value reads as
// unset. The pointer leads into the state's register and lasts no longer than it.
const json::Value* meta(const DocState& s, std::string_view key) {
  const Register* r = s.register_at("m", key);
  return r && !r->value.is_null() ? &r->value : nullptr;
}

std::optional<std::string> text_or_none(const json::Value* v) {
  if (!v) return std::nullopt;
  auto s = v->as_string();
  return s ? std::optional<std::string>(std::string(*s)) : std::nullopt;
}

// Every block under `ids`, depth first, a block before its children. The
// nesting comes from the document, which peers and imports shape: the walk
// keeps its own stack, and takes no more blocks than the page holds, so that
// a tree whose children lists met again could never make it run on.
void walk(const PageMeta& page, const std::vector<std::string>& ids, std::vector<const BlockView*>& out) {
  // Each entry is a list and the index of its next id. Roots [A, B], with C under A, come out as
  // A, C, B.
  std::vector<std::pair<const std::vector<std::string>*, std::size_t>> open{{&ids, 0}};
  const std::size_t most = out.size() + page.blocks.size();
  while (!open.empty() && out.size() < most) {
    auto& [list, next] = open.back();
    if (next == list->size()) {
      open.pop_back();
      continue;
    }
    // `next` refers into `open`, so it is advanced before the emplace_back below, which may move
    // the entries. An id without a block is skipped.
    auto it = page.blocks.find((*list)[next++]);
    if (it == page.blocks.end()) continue;
    out.push_back(&it->second);
    if (!it->second.kids.empty()) open.emplace_back(&it->second.kids, 0);
  }
}

}  // namespace

std::optional<AttachmentMeta> attachment_record(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  auto name = text_or_none(v.find("name"));
  auto mime = text_or_none(v.find("mime"));
  auto sha = text_or_none(v.find("sha256"));
  const json::Value* size = v.find("size");
  auto size_v = size ? size->as_i64() : std::nullopt;
  if (!name || !mime || !sha || !size_v) return std::nullopt;
  AttachmentMeta r;
  r.name = *name;
  r.mime = *mime;
  r.sha256 = *sha;
  r.size = *size_v;
  r.blob = text_or_none(v.find("blob"));
  r.key = text_or_none(v.find("key"));
  r.store = text_or_none(v.find("store"));
  r.drive_file_id = text_or_none(v.find("driveFileId"));
  auto int_of = [&](std::string_view k) -> std::optional<std::int64_t> {
    const json::Value* x = v.find(k);
    return x ? x->as_i64() : std::nullopt;
  };
  r.w = int_of("w");
  r.h = int_of("h");
  r.created = int_of("created").value_or(0);
  if (auto c = int_of("chunks"); c && *c >= 0) r.chunks = *c;
  return r;
}

std::optional<std::int64_t> legacy_updated(const DocState& state) {
  const json::Value* legacy = meta(state, "legacy");
  if (!legacy || !legacy->is_object()) return std::nullopt;
  const json::Value* u = legacy->find("updated");
  return u ? u->as_i64() : std::nullopt;
}

PageReadView read_view(DocState& state) {
  state.refresh();
  return read_view(std::as_const(state));
}

namespace {

// The view's parts besides the page, and its blocks in order.
void fill_read_view(PageReadView& v, const DocState& state) {
  if (const Register* r = state.register_at("m", "parent"); r && r->ctr > 0)
    v.parent_stamp = Stamp{r->lamport, r->actor, r->ctr};
  if (const json::Value* c = meta(state, "cover"); c && c->is_object()) {
    if (auto preset = text_or_none(c->find("preset"))) {
      v.cover = Cover::preset(*preset);
    } else if (auto att = text_or_none(c->find("att"))) {
      const json::Value* y = c->find("y");
      // No "y" gives 0.5, a "y" of 0.3 stays 0.3, and a text gives NaN.
      double yy = 0.5;
      if (y) yy = y->as_f64().value_or(std::nan(""));
      v.cover = Cover::attachment(*att, yy);
    }
  }
  for (auto& [id, val] : path::entries_under(state.reg(), "att"))
    if (auto rec = attachment_record(val)) v.att.emplace(id, std::move(*rec));
  v.blocks.reserve(v.page.blocks.size());
  walk(v.page, v.page.roots, v.blocks);
}

}  // namespace

PageReadView read_view(const DocState& state) {
  PageReadView v;
  v.page = state.page() ? *state.page() : state.page_meta();
  fill_read_view(v, state);
  return v;
}

PageReadView take_view(DocState& state) {
  PageReadView v;
  // The page can leave the state first: fill_read_view takes the blocks from the view and the rest
  // from registers.
  v.page = state.take_page();
  fill_read_view(v, state);
  return v;
}

}  // namespace plumwick::repo
