// The sync HTTP API, protocol 2: one call per endpoint, each forming its
// path (ids escaped, paths.h) and body once and handing them to the driver
// (request.h) with its token, extra header and retry flag. The transport
// must outlive the returned awaitable (co_await it at once).
//
// Not retried (never sent twice): create_account, create_enroll_code,
// enroll_device, post_inbox, post_roster, rotate_space_keys, move_doc,
// put_snapshot, create_invite, accept_invite. The unauthenticated calls
// (create_account, enroll_device, fetch_recovery, fetch_invite,
// resolve_invite_code) send no "Authorization" header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/proto/changes.h"
#include "engine/proto/devices.h"
#include "engine/proto/doc_keys.h"
#include "engine/proto/docs.h"
#include "engine/proto/enrolment.h"
#include "engine/proto/inbox.h"
#include "engine/proto/invite_fetch.h"
#include "engine/proto/invites.h"
#include "engine/proto/join_requests.h"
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
#include "engine/sync/transport/request.h"

namespace plumwick::transport {

template <class T>
using Call = boost::asio::awaitable<SyncResult<T>>;

// ---- Server and account ----
Call<proto::TokenResponse> create_account(Transport& t, const proto::CreateAccountRequest& body);
Call<proto::MeResponse> get_me(Transport& t, const std::string& token);
Call<proto::RecoveryBlob> get_recovery(Transport& t, const std::string& token);
Call<void> put_recovery(Transport& t, const std::string& token, const proto::RecoveryBlob& body);

// ---- Devices ----
Call<proto::DeviceListResponseV2> get_devices(Transport& t, const std::string& token);
Call<void> update_device(Transport& t, const std::string& token, std::string_view device,
                         const proto::DeviceUpdateRequest& body);
Call<void> delete_device(Transport& t, const std::string& token, std::string_view device);
Call<proto::EnrollCodeResponseV2> create_enroll_code(Transport& t, const std::string& token);
Call<proto::TokenResponse> enroll_device(Transport& t, const proto::EnrollDeviceRequest& body);
Call<proto::RecoveryFetchResponse> fetch_recovery(Transport& t, const proto::EnrollLookupRequest& body);

// ---- Users, user names and inbox ----
Call<proto::UserKeysResponse> get_user_keys(Transport& t, const std::string& token, std::string_view user);
Call<void> post_inbox(Transport& t, const std::string& token, std::string_view user,
                      const proto::InboxPostRequest& body);
Call<proto::InboxResponse> get_inbox(Transport& t, const std::string& token, std::int64_t since);
Call<proto::UsernameResponse> set_username(Transport& t, const std::string& token,
                                           const proto::UsernameClaimRequest& body);
Call<proto::UsernameResponse> release_username(Transport& t, const std::string& token);
Call<proto::UsernameResponse> get_username(Transport& t, const std::string& token);
Call<proto::UserLookupResponse> lookup_username(Transport& t, const std::string& token, std::string_view name);

// ---- Spaces, rosters, keys and members ----
Call<proto::SpaceInfo> create_space(Transport& t, const std::string& token, const proto::CreateSpaceRequest& body);
Call<void> update_space(Transport& t, const std::string& token, std::string_view space,
                        const proto::SpaceMetaRequest& body);
Call<void> delete_space(Transport& t, const std::string& token, std::string_view space);
Call<proto::RosterResponse> get_roster(Transport& t, const std::string& token, std::string_view space,
                                       std::int64_t since);
Call<proto::RosterResponse> post_roster(Transport& t, const std::string& token, std::string_view space,
                                        const proto::RosterEntryDto& body);
Call<proto::SpaceKeysResponse> get_space_keys(Transport& t, const std::string& token, std::string_view space);
Call<proto::SpaceKeysResponse> rotate_space_keys(Transport& t, const std::string& token, std::string_view space,
                                                 const proto::KeyRotationRequest& body);
Call<proto::MembersResponse> members(Transport& t, const std::string& token, std::string_view space);

// ---- Documents, changes and snapshots ----
Call<proto::DocsResponse> list_docs(Transport& t, const std::string& token, std::string_view space,
                                    std::int64_t since);
Call<proto::CreateDocsResponse> create_docs(Transport& t, const std::string& token, std::string_view space,
                                            const proto::CreateDocsRequest& body);
Call<void> delete_doc(Transport& t, const std::string& token, std::string_view space, std::string_view doc);
Call<void> post_doc_key(Transport& t, const std::string& token, std::string_view space, std::string_view doc,
                        const proto::KeyRecord& body);
Call<proto::DocInfo> move_doc(Transport& t, const std::string& token, std::string_view space, std::string_view doc,
                              const proto::DocMoveRequest& body);
// limit: the callers pass 500.
Call<proto::ChangesResponseV2> get_changes(Transport& t, const std::string& token, std::string_view space,
                                           std::int64_t since, std::int64_t limit);
Call<proto::PushChangesResponse> push_changes(Transport& t, const std::string& token, std::string_view space,
                                              const proto::PushChangesRequest& body);
Call<proto::SnapshotsResponse> get_snapshots(Transport& t, const std::string& token, std::string_view space,
                                             const std::vector<std::string>& docs, std::string_view kind);
Call<proto::SnapshotsResponse> doc_snapshots(Transport& t, const std::string& token, std::string_view space,
                                             std::string_view doc, const std::vector<std::string>& kinds);
Call<proto::SnapshotDto> put_snapshot(Transport& t, const std::string& token, std::string_view space,
                                      std::string_view doc, const proto::SnapshotDto& body);
Call<void> put_blob_refs(Transport& t, const std::string& token, std::string_view space,
                         const proto::BlobRefsRequest& body);

// ---- Blob chunks ----
// HEAD: true when the server holds the chunk (200), false on 404.
Call<bool> has_blob(Transport& t, const std::string& token, std::string_view space, std::string_view blob,
                    std::int64_t chunk);
// PUT of raw bytes (from 262,144 bytes through the chunk's bulk client,
// `bulk_lane`).
Call<void> put_blob(Transport& t, const std::string& token, std::string_view space, std::string_view blob,
                    std::int64_t chunk, std::string bytes);
// The same with a body the caller keeps a share of (a buffer it uses again).
Call<void> put_blob(Transport& t, const std::string& token, std::string_view space, std::string_view blob,
                    std::int64_t chunk, std::shared_ptr<const std::string> bytes);
// `max_bytes` bounds the chunk (0: kChunkAnswer); a longer answer is an
// integrity failure and is not fetched again. The chunk is received into
// `room` when it is a buffer with room; through the chunk's bulk client.
Call<std::string> get_blob(Transport& t, const std::string& token, std::string_view space, std::string_view blob,
                           std::int64_t chunk, std::size_t max_bytes = 0, std::string room = {});

// ---- Shares ----
Call<void> post_grants(Transport& t, const std::string& token, std::string_view space,
                       const proto::GrantsRequest& body);
Call<void> delete_share(Transport& t, const std::string& token, std::string_view space, std::string_view doc,
                        std::string_view user);

// ---- Invitations and join requests ----
Call<proto::InviteInfo> create_invite(Transport& t, const std::string& token, std::string_view space,
                                      const proto::InviteCreateRequest& body);
Call<proto::InviteListResponse> list_invites(Transport& t, const std::string& token, std::string_view space);
Call<void> revoke_invite(Transport& t, const std::string& token, std::string_view space, std::string_view invite);
Call<proto::InviteCodeInfo> create_invite_code(Transport& t, const std::string& token, std::string_view space,
                                               std::string_view invite, const proto::InviteCodeCreateRequest& body);
// No token; `invite_auth` goes in "X-Plumwick-Invite-Auth" (sent even empty).
Call<proto::InviteFetchResponse> fetch_invite(Transport& t, std::string_view invite, const std::string& invite_auth);
Call<proto::AcceptInviteResponse> accept_invite(Transport& t, const std::string& token, std::string_view invite,
                                                const proto::InviteAcceptRequest& body);
Call<proto::MyJoinRequestDto> request_join(Transport& t, const std::string& token, std::string_view invite,
                                           const proto::InviteClaimRequest& body);
Call<proto::InviteCodeResponse> resolve_invite_code(Transport& t, std::string_view code);
Call<proto::JoinRequestsResponse> space_requests(Transport& t, const std::string& token, std::string_view space);
Call<void> decide_request(Transport& t, const std::string& token, std::string_view space, std::string_view user,
                          const proto::JoinDecisionRequest& body);
Call<proto::MyJoinRequestsResponse> my_requests(Transport& t, const std::string& token);

}  // namespace plumwick::transport
