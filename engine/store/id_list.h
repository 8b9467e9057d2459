// Many ids bound as one statement parameter: a JSON array of texts that the
// statement reads with json_each, so that one prepared statement reads the
// rows of thousands of documents by their index ("WHERE id IN (SELECT value
// FROM json_each(?1))") instead of one statement per document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plumwick::store {

// The JSON array text of `ids`, in order.
std::string id_list(const std::vector<std::string>& ids);
std::string id_list(const std::vector<std::string_view>& ids);

}  // namespace plumwick::store
