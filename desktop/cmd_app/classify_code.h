// What kind of code the user pasted, without using or storing it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plumwick::desktop {

// "invite" (an invitation link), "pair" (a device code carrying the account
// key), "bootstrap" (a code to create an account on a server), "recover" (a
// device code for an existing account, used with the recovery phrase), or
// none for anything else, version-1 pairing codes included.
std::optional<std::string> classify_code(std::string_view text);

}  // namespace plumwick::desktop
