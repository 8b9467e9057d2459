// The one fold of database texts for sorting, filtering and search:
// compatibility decomposition, nonspacing marks dropped, full lower case.
#pragma once

#include <string>
#include <string_view>

namespace plumwick::db::values {

std::string fold(std::string_view text);

}  // namespace plumwick::db::values
