// Page creation: the one frame every new page goes through, the meta seeds
// creators hand it, and the order keys that place a page among its siblings.
#include <algorithm>

#include "crdt/units/fractional.h"
#include "engine/repo/repo.h"

namespace plumwick::repo {

json::Value parent_json(const store::ParentRef& p) { return json::Value(path::target_to_json(p)); }

// A failed key calculation is not passed on: the page gets "a0" instead, so a caller always has
// some key to write.
std::string key_or_a0(Result<std::string> key) { return key ? std::move(*key) : std::string("a0"); }

json::Value icon_json(const store::Icon& icon) { return json::Value(path::icon_to_json(icon)); }

// None when the index has no valid key for the page; `child_sort_key` then treats that side as
// open.
std::optional<std::string> Repo::page_sort_key(std::string_view page_id) const {
  return store::valid_sort_key(page_index_, page_id);
}

// The key that puts a page right after `after`, or before the first child when `after` is none.
// `leave_out` is taken from the siblings first, so that page is never used as a neighbour. With
// children A, B, C and `after` = B the key falls between those of B and C; leaving out C makes it
// simply follow B.
std::string Repo::child_sort_key(const store::ParentRef& parent, const std::optional<std::string>& after,
                                 const std::optional<std::string>& leave_out) {
  std::vector<std::string> kids = page_index_.children(parent);
  if (leave_out) std::erase(kids, *leave_out);
  using Key = std::optional<std::string_view>;
  if (!after) {
    const std::optional<std::string> first = kids.empty() ? std::nullopt : page_sort_key(kids.front());
    return key_or_a0(fractional::key_between(std::nullopt, first ? Key(*first) : std::nullopt));
  }
  if (kids.empty()) return key_or_a0(fractional::key_between(std::nullopt, std::nullopt));
  auto at = std::find(kids.begin(), kids.end(), *after);
  // `after` may be no child of this parent, or may be the page just left out; the key then follows
  // the last sibling.
  if (at == kids.end()) {
    const std::optional<std::string> last = page_sort_key(kids.back());
    return key_or_a0(fractional::key_between(last ? Key(*last) : std::nullopt, std::nullopt));
  }
  const std::optional<std::string> left = page_sort_key(*after);
  std::optional<std::string> right;
  if (std::next(at) != kids.end()) right = page_sort_key(*std::next(at));
  const Key l = left ? Key(*left) : std::nullopt;
  // Two neighbours with equal or reversed keys leave no room between them. With "a1" on both sides
  // the right bound is dropped and the key only has to follow "a1", so the page also sorts after
  // the right neighbour.
  Result<std::string> key =
      (left && right && !(*left < *right)) ? fractional::key_between(l, std::nullopt)
                                           : fractional::key_between(l, right ? Key(*right) : std::nullopt);
  // If the pair is refused all the same, the right bound is given up before the left one.
  if (!key) key = fractional::key_between(l, std::nullopt);
  // A left key that cannot be followed: the place after the last sibling
  // still gives a valid key.
  if (!key) return store::append_sort_key(page_index_, parent);
  return std::move(*key);
}

Result<std::string> Repo::create_page_with(const store::ParentRef& parent, const std::optional<std::string>& page_id,
                                           const std::optional<std::string>& after,
                                           const std::optional<store::Icon>& icon, const std::string& title,
                                           const std::function<Result<void>(Editor&, const NewPageMeta&)>& seed,
                                           std::optional<std::int64_t> at) {
  // The conflict check and the sort keys below both read the index, so it has to be there first.
  PW_TRY(ensure_page_index());
  const std::string id = page_id ? *page_id : ids::new_uuid();
  if (page_index_.row(id) || doc_meta(id)) return err_code("conflict", fill("ya existe {}", id));
  NewPageMeta m;
  m.parent = parent;
  // No `after` means the end of the siblings here, whereas `child_sort_key` without one gives the
  // front.
  m.sort = after ? child_sort_key(parent, after, std::nullopt) : store::append_sort_key(page_index_, parent);
  m.created_at = now_ms();
  m.created_by = user_id_;
  m.icon = icon;
  m.title = title;
  // The row and the first state commit together: a failed seed or save
  // leaves no document row without a state behind.
  auto made = store::in_savepoint(conn_, [&]() -> Result<void> {
    return edit_core(id, EditOptions::creating(CreateDoc{space_of_parent(parent), "page"}, at), [&](Editor& e) { return seed(e, m); });
  });
  // The savepoint covers the database alone. What the attempt left in memory is removed by hand:
  // the cached document with its place in the queue, the index row and the held search rows. An
  // index row left behind would make a second try with the same id answer "conflict".
  if (!made) {
    doc_cache_.erase(id);
    std::erase(cache_fifo_, id);
    page_index_.remove_page(id);
    if (held_search_) std::erase_if(*held_search_, [&](const HeldSearchRow& r) { return r.page_id == id; });
    return std::unexpected(std::move(made).error());
  }
  return id;
}

// Runs inside the creating edit, on a document with no title yet, which is why the title goes in
// as text at offset 0. A missing icon or an empty title writes no operation at all.
void Repo::write_new_page_meta(Editor& e, const NewPageMeta& m) {
  e.push_op(Path{"m", "parent"}, parent_json(m.parent));
  e.push_op(Path{"m", "sort"}, json::Value(m.sort));
  e.push_op(Path{"m", "created"}, json::Value(json::Object().set("at", m.created_at).set("by", m.created_by)));
  if (m.icon) e.push_op(Path{"m", "icon"}, icon_json(*m.icon));
  if (!m.title.empty()) e.insert_text(EditTarget::title(), Utf16Offset(0), m.title);
}

void Repo::write_sticky_root_meta(Editor& e, const NewPageMeta& m) {
  write_new_page_meta(e, m);
  e.push_op(Path{"m", "sticky_root"}, json::Value(true));
}

// The id and the colour are one value under one key, written by a single operation after the
// ordinary meta.
void Repo::write_sticky_note_meta(Editor& e, const NewPageMeta& m, const std::string& sticky_id,
                                  const std::string& color) {
  write_new_page_meta(e, m);
  e.push_op(Path{"m", "sticky"}, json::Value(json::Object().set("id", sticky_id).set("color", color)));
}

// This seed cannot fail, so an error comes from the checks or the save in `create_page_with`.
Result<std::string> Repo::create_page_from_link(const store::ParentRef& parent, const std::string& title,
                                                const std::optional<store::Icon>& icon,
                                                const std::optional<std::string>& after,
                                                const std::optional<std::string>& page_id) {
  return create_page_with(parent, page_id, after, icon, title, [](Editor& e, const NewPageMeta& m) -> Result<void> {
    write_new_page_meta(e, m);
    return {};
  });
}

}  // namespace plumwick::repo
