// Server addresses as people type them.
#pragma once

#include <string>
#include <string_view>

namespace plumwick::invite_url {

// Surrounding white space and every trailing "/" removed, and "https://" put
// in front unless the text begins with "https://" or "http://" (any case).
std::string with_https(std::string_view text);

}  // namespace plumwick::invite_url
