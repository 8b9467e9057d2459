// Tags: definitions in space documents (read back through the tag table),
// tag paths, the tags a page carries, and the tag listings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "engine/repo/page_types.h"

namespace plumwick::repo {

class Repo;

// Rows of the tag table in table order; unreadable rows are skipped.
std::vector<TagRow> list_tags(Repo& repo);
// Names from the top tag down joined with "/" (at most 50); empty for an
// unknown id.
std::string tag_path(Repo& repo, std::string_view tag_id);
std::string tag_path_in(const std::vector<TagRow>& rows, std::string_view tag_id);
// A new tag in the space of its parent tag, else the personal space.
Result<std::string> create_tag(Repo& repo, const std::string& name, const std::optional<std::string>& parent);
// Renaming or deleting an unknown id changes nothing. Deleting moves the
// tag's children in its space up one level, then takes the tag off every
// page that carries it (a page that cannot be edited keeps it).
Result<void> rename_tag(Repo& repo, const std::string& tag_id, const std::string& name);
Result<void> delete_tag(Repo& repo, const std::string& tag_id);
Result<void> set_page_tags(Repo& repo, const std::string& page_id, const std::vector<std::string>& tag_ids);
// Every tag with its path, colour and count of live pages, by path in
// lower case.
Result<std::vector<TagInfo>> tags(Repo& repo);
// Live pages carrying the tag, newest update first.
Result<std::vector<store::PageSummary>> pages_with_tag(Repo& repo, const std::string& tag_id);

}  // namespace plumwick::repo
