// Page meta operations: the title and single meta keys of a page, each one
// edit through the page edit frame.
#include <array>

#include "crdt/sequence/rich_text.h"
#include "engine/repo/repo.h"

namespace plumwick::repo {

namespace {

// Keys that only the page tree, template and database operations write: an
// arbitrary value there would re-parent, hide or reshape the page.
constexpr std::array<std::string_view, 5> kStructuralKeys = {"parent", "sort", "template", "sticky_root", "db"};

}  // namespace

Result<void> Repo::set_title(const std::string& page_id, std::string_view title) {
  return edit(page_id, EditOptions::on_page(), [&](Editor& e) {
    const RichText current = e.state.refresh().title;
    if (current.size() <= 1 && rich_text::plain_text(current) == title) return;
    const Utf16Offset n = rich_text::utf16_len(current);
    if (n.value > 0) e.delete_text(EditTarget::title(), Utf16Offset(0), n);
    if (!title.empty()) e.insert_text(EditTarget::title(), Utf16Offset(0), title);
  });
}

Result<void> Repo::set_page_meta(const std::string& page_id, const std::string& key,
                                 std::optional<json::Value> value) {
  for (std::string_view k : kStructuralKeys)
    if (key == k) return err_code("invalid_field", fill("el campo «{}» no se puede cambiar así", key));
  if (key == "trashed" && !(value && value->as_i64()))
    return err_code("invalid_field", "«trashed» debe ser una hora en milisegundos");
  return edit(page_id, EditOptions::on_page(), [&](Editor& e) { e.push_op(Path{"m", key}, std::move(value)); });
}

}  // namespace plumwick::repo
