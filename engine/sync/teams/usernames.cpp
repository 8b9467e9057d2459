/*
 * Forwards to the shared normaliser and name rule, the rule uname_put applies to claimed names;
 * validate does not normalise first.
 */
#include "engine/sync/teams/usernames.h"

#include "engine/crypto/team_signatures.h"
#include "engine/proto/username_rule.h"

namespace plumwick::sync::team_ops::username {

std::string normalize(std::string_view typed) { return crypto::username::normalize(typed); }

std::optional<std::string> validate(std::string_view n) { return proto::username_fault(n); }

}  // namespace plumwick::sync::team_ops::username
