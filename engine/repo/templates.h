// Templates: the listing, saving a page as a template, pages made from a
// template, and deleting one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "engine/repo/page_types.h"

namespace plumwick {
class Editor;
}  // namespace plumwick

namespace plumwick::repo {

class Repo;

// The templates of every listed space whose page the index holds, by name
// in lower case.
Result<std::vector<TemplateEntry>> templates(Repo& repo);
// A template page (a copy without children, reminder or trash time) at the
// top of the page's space, and its entry; gives the template id.
Result<std::string> save_as_template(Repo& repo, const std::string& page_id, const std::string& name);
// A page copied from the template, last under `parent` or after `after`.
Result<std::string> create_from_template(Repo& repo, const std::string& template_id, const store::ParentRef& parent,
                                         const std::optional<std::string>& after);
// Clears the entry and deletes its page for good, when that page is a
// template of the entry's space.
Result<void> delete_template(Repo& repo, const std::string& template_id);
void write_template_meta(Editor& e, const NewPageMeta& meta);

}  // namespace plumwick::repo
