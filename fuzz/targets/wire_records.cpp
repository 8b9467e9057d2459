// The sync record reader over records of every member kind: required,
// optional, defaulted, optional written as null, nested records, lists and
// maps, in the object and the array form. What reads writes a text that
// reads back to the same record; a fault names its position and never
// quotes a text of the input (texts can hold tokens and keys).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/proto/account_entry.h"
#include "engine/proto/avatar.h"
#include "engine/proto/changes.h"
#include "engine/proto/credentials.h"
#include "engine/proto/device_cert.h"
#include "engine/proto/devices.h"
#include "engine/proto/doc_keys.h"
#include "engine/proto/docs.h"
#include "engine/proto/enrolment.h"
#include "engine/proto/events.h"
#include "engine/proto/inbox.h"
#include "engine/proto/invite_fetch.h"
#include "engine/proto/invite_record.h"
#include "engine/proto/invites.h"
#include "engine/proto/join_requests.h"
#include "engine/proto/local_records.h"
#include "engine/proto/me.h"
#include "engine/proto/members.h"
#include "engine/proto/recovery.h"
#include "engine/proto/roster.h"
#include "engine/proto/server_info.h"
#include "engine/proto/snapshots.h"
#include "engine/proto/space_keys.h"
#include "engine/proto/spaces.h"
#include "engine/proto/usernames.h"
#include "engine/proto/users.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;

namespace {

template <class T>
void check(std::string_view data) {
  auto r = proto::read<T>(data);
  // The one-pass read takes only texts the located tree reads, to the same
  // record; the tree names the fault of any other.
  const std::optional<T> scanned = proto::detail::scan_text<T>(data);
  if (scanned) {
    auto tree = proto::detail::read_document<T>(data);
    PW_FUZZ_CHECK(tree.has_value() && *tree == *scanned, "the one-pass read agrees with the tree");
  }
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
  PW_FUZZ_CHECK(json::to_text(proto::to_value(*r)) == text, "the value tree has the compact text");
}

}  // namespace

PLUMWICK_FUZZ_TARGET(wire_records) {
  check<proto::InboxPayload>(data);
  check<proto::InboxResponse>(data);
  check<proto::AccountCredentials>(data);
  check<proto::DeviceListResponseV2>(data);
  check<proto::UserLookupResponse>(data);
  check<proto::ServerInfoV2>(data);
  check<proto::MyAvatar>(data);
  check<std::vector<proto::Notice>>(data);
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
  check<proto::TokenResponse>(data);
  check<proto::EnrollCodeResponseV2>(data);
  check<proto::RecoveryFetchResponse>(data);
  check<proto::MeResponse>(data);
  check<proto::UsernameResponse>(data);
  check<proto::DeviceCertDto>(data);
  check<proto::AccountEntry>(data);
  check<proto::MemberProfile>(data);
  check<proto::InviteRecordDto>(data);
  check<proto::AcceptInviteResponse>(data);
  check<std::vector<proto::KeyRecord>>(data);
  check<std::vector<proto::ShareKeyDto>>(data);
  check<std::vector<proto::MyReq>>(data);
  if (auto q = proto::read_queued_notice(data); !q)
    PW_FUZZ_CHECK(q.error().message.find('"') == std::string::npos, "a fault quotes no text of the input");
}
