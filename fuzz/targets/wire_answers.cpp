// The server's answers about spaces, rosters, invitations, join requests,
// documents, changes and snapshots, the live event frames and the stored
// join-request lists, read by the sync record reader. What reads writes a
// text that reads back to the same record; a fault names its position and
// never quotes a text of the input.
#include <string>
#include <string_view>
#include <vector>

#include "engine/proto/changes.h"
#include "engine/proto/docs.h"
#include "engine/proto/events.h"
#include "engine/proto/invite_fetch.h"
#include "engine/proto/invites.h"
#include "engine/proto/join_requests.h"
#include "engine/proto/members.h"
#include "engine/proto/roster.h"
#include "engine/proto/snapshots.h"
#include "engine/proto/space_keys.h"
#include "engine/proto/spaces.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;

namespace {

template <class T>
void check(std::string_view data) {
  auto r = proto::read<T>(data);
  if (!r) {
    const std::string& fault = r.error().message;
    PW_FUZZ_CHECK(fault.find(" at line ") != std::string::npos, "a fault names its position");
    PW_FUZZ_CHECK(fault.find('"') == std::string::npos, "a fault quotes no text of the input");
    return;
  }
  const std::string text = proto::to_text(*r);
  auto back = proto::read<T>(text);
  PW_FUZZ_CHECK(back.has_value(), "a written record reads");
  PW_FUZZ_CHECK(*back == *r, "a written record reads back the same");
  PW_FUZZ_CHECK(proto::to_text(*back) == text, "writing is stable");
}

}  // namespace

PLUMWICK_FUZZ_TARGET(wire_answers) {
  check<proto::EventV2>(data);
  check<proto::ChangesResponseV2>(data);
  check<proto::PushChangesResponse>(data);
  check<proto::SnapshotsResponse>(data);
  check<proto::DocsResponse>(data);
  check<proto::CreateDocsResponse>(data);
  check<proto::RosterResponse>(data);
  check<proto::SpaceKeysResponse>(data);
  check<proto::SpaceInfo>(data);
  check<proto::MembersResponse>(data);
  check<proto::InviteListResponse>(data);
  check<proto::InviteFetchResponse>(data);
  check<proto::InviteCodeResponse>(data);
  check<proto::JoinRequestsResponse>(data);
  check<proto::MyJoinRequestsResponse>(data);
  check<std::vector<proto::Req>>(data);
  check<std::vector<proto::SharedDoc>>(data);
}
