// Opening a fetched invitation: the record and the sealed package are checked
// against the link they came from and against what the account already
// trusts, before anything of them is used.
#pragma once

#include <string>
#include <string_view>

#include "engine/crypto/error.h"
#include "engine/crypto/invites.h"
#include "engine/crypto/trusted_keys.h"
#include "engine/proto/invite_fetch.h"

namespace plumwick::proto {

struct OpenedInvite {
  crypto::InvitePackage package;
  std::string inviter_key;  // the signing key (standard base64) that verified the record
};

// The checks, in order; the first failure is the result:
//  1. the record names the link's invitation ("invite record of another invite");
//  2. its invSignPub is the link's signing key ("invite record does not match the link");
//  3. the package opens under the link's package key (its error as it is);
//  4. a package naming its inviter names the record's ("invite package of another inviter");
//  5-6. the inviter's key is the one the account trusts for them (looked up only
//     with an account whose server this is), else the package's own claim
//     ("unknown inviter key");
//  7. the record verifies with that key ("bad invite record signature");
//  8. a package naming its space names the record's (an authentication
//     failure: "invite package of another space").
// Steps 1, 2, 4, 6 and 7 fail as bad signatures.
crypto::CryptoResult<OpenedInvite> open_invite(const crypto::InviteKeys& keys, std::string_view invite_id,
                                               const InviteFetchResponse& fetched,
                                               const crypto::TeamContext* account, bool own_server);

}  // namespace plumwick::proto
