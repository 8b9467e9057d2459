// Profile photos between devices and members, as one step of every sync
// pass. The own photo (or its removal) is published through the member
// profile of the signed roster, in the personal space first, then in every
// team space; a photo another device of the user published is taken over;
// the large photos of other members are downloaded, at most 40 a pass.
//
// The repository lock is taken for single calls only, never across a
// request. "pending" of the own record is cleared only when its "at" is
// still the one read before the publish, so a photo set meanwhile is
// published by the next pass.
#pragma once

#include <optional>
#include <string>

#include "engine/avatar/avatar_ref.h"
#include "engine/crypto/sealed_texts.h"
#include "engine/sync/base/steps.h"

namespace plumwick::sync {

namespace team {
struct Roster;
}

// Uploads the large photo as a blob of the space; none without the file.
Step<std::optional<avatar::AvatarBlob>> avatar_seal(SyncContext& ctx, std::string space, std::string h);
// Posts a new profile entry when the space's "avatarAtt" differs from the
// reference's text; true when one was posted.
Step<bool> avatar_publish(SyncContext& ctx, std::string space, std::optional<avatar::AvatarRef> ref);
// Downloads and stores the large photo; false when the reference has no
// blob part or a legacy key.
Step<bool> avatar_fetch(SyncContext& ctx, std::string space, avatar::AvatarRef ref);
// The user's own profile in a verified roster (empty when there is none or
// it does not open).
crypto::MemberProfile own_profile_in_space(SyncContext& ctx, const std::string& space, const team::Roster& roster);

}  // namespace plumwick::sync
