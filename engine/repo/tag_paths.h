// Tag paths of many tags at once, for the tag listing and the search's tag
// filter.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/repo/page_types.h"

namespace plumwick::repo {

// The path of every row's tag, by id, as `Repo::tag_path_in` gives it, from
// one map of the rows.
std::unordered_map<std::string, std::string> tag_paths_in(const std::vector<TagRow>& rows);

}  // namespace plumwick::repo
