// Ids that arrive from the server (spaces, documents, devices) become key-value
// keys, row keys and URL segments only after this check: 1 to 64 ASCII
// letters, digits, "-" or "_". Nothing else (no ".", "/", "\", spaces or
// control characters) can reach a key family or a path.
#pragma once

#include <string_view>

namespace plumwick::sync {

bool valid_server_id(std::string_view id);

}  // namespace plumwick::sync
