/*
 * Lists the tag rows of all spaces, or replaces those of one space with a given list.
 */
#include "engine/store/tags.h"

namespace plumwick::store {

std::vector<TagRow> tag_rows(Db& db) {
  std::vector<TagRow> out;
  auto q = db.prepare("SELECT id, space_id, name, parent_id FROM tag");
  if (!q) return out;
  while (true) {
    auto has = q->step();
    if (!has || !*has) break;
    Row r = q->row();
    TagRow t{r.text(0), r.text(1), r.text(2), r.opt_text(3)};
    if (r.ok()) out.push_back(std::move(t));
  }
  return out;
}

Result<void> replace_space_tags(Db& db, std::string_view space_id, const std::vector<TagDef>& tags) {
  // Clearing first removes tags that are no longer in `tags`, so an empty list leaves the space
  // with none.
  PW_TRY(db.run("DELETE FROM tag WHERE space_id = ?1", space_id));
  for (const TagDef& t : tags)
    PW_TRY(db.run("INSERT OR REPLACE INTO tag(id, space_id, name, parent_id) VALUES (?1, ?2, ?3, ?4)", t.id,
                  space_id, t.name, t.parent));
  return {};
}

}  // namespace plumwick::store
