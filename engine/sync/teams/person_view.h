// What the interface shows of a person: a display name (the first member
// row with a name that is not blank, else the name learnt from an
// invitation, else, for the own user, the local user name), the colour of
// that row, the trust state of the person's identity key, the user name
// bound to the person and whether it is the account's own user.
#pragma once

#include <string>

#include "engine/proto/users.h"

namespace plumwick::sync {
struct SyncContext;
}

namespace plumwick::sync::kv {

proto::PersonView name_get(SyncContext& ctx, const std::string& user);

}  // namespace plumwick::sync::kv
