/*
 * Turns each typed call of the sync API into one HTTP request and names the record its answer is
 * read as. A function builds a ServerRequest with the local `call` and passes it to `request`,
 * `request_empty`, `request_status` or `request_bytes`, according to whether the answer is a
 * record, nothing, a yes or no, or raw bytes. No state is kept here; the Transport and the token
 * come from the caller. What differs from route to route, and needs care when one is added, is
 * whether the request may be repeated and how large its answer may grow.
 */
#include "engine/sync/transport/api.h"

#include "engine/proto/json_body.h"
#include "engine/sync/transport/paths.h"

namespace plumwick::transport {
namespace {

// Names for the `retryable` argument of `call`. A request is marked kOnce where a repeat could act
// a second time, or meet a changed state, after the first one arrived but its answer was lost.
constexpr bool kRetry = true;
constexpr bool kOnce = false;

// Every answer is read within the bound of its route (kSmallAnswer unless
// the call names another), checked while it arrives.
ServerRequest call(std::string method, std::string path, std::optional<std::string> token, bool retryable,
                   RequestBody body = {}, std::size_t max_body = kSmallAnswer) {
  // The values go by position, so their order must follow the fields of ServerRequest. `extra`,
  // `lane` and `answer_room` get nothing from the arguments; the calls that need them set them on
  // the returned request.
  return ServerRequest{std::move(method), std::move(path), std::move(body), std::move(token), {}, retryable, max_body};
}

template <class B>
RequestBody json(const B& record) {
  // The record is turned into text here, before the request is sent, so the request does not
  // depend on the caller's record.
  return RequestBody::json(json_body(record));
}

// Only the id is escaped. Callers append fixed parts such as `/keys` afterwards, so those keep
// their slash.
std::string user_path(std::string_view user) { return "/v2/users/" + escape_id(user); }
std::string device_path(std::string_view device) { return "/v2/devices/" + escape_id(device); }
std::string invite_path(std::string_view invite) { return "/v2/invites/" + escape_id(invite); }

}  // namespace

// ---- Server and account ----

Call<proto::TokenResponse> create_account(Transport& t, const proto::CreateAccountRequest& body) {
  // There is no token yet: the answer brings the first one. Sent once, because a repeat could
  // create a second account.
  return request<proto::TokenResponse>(t, call("POST", "/v2/accounts", std::nullopt, kOnce, json(body)));
}

Call<proto::MeResponse> get_me(Transport& t, const std::string& token) {
  // The empty braces stand for no body; they are needed to reach the answer limit, which comes
  // after it.
  return request<proto::MeResponse>(t, call("GET", "/v2/me", token, kRetry, {}, kListAnswer));
}

Call<proto::RecoveryBlob> get_recovery(Transport& t, const std::string& token) {
  return request<proto::RecoveryBlob>(t, call("GET", "/v2/me/recovery", token, kRetry));
}

Call<void> put_recovery(Transport& t, const std::string& token, const proto::RecoveryBlob& body) {
  // A PUT carries the whole new value, so sending it twice leaves the same state as sending it
  // once.
  return request_empty(t, call("PUT", "/v2/me/recovery", token, kRetry, json(body)));
}

// ---- Devices ----

Call<proto::DeviceListResponseV2> get_devices(Transport& t, const std::string& token) {
  return request<proto::DeviceListResponseV2>(t, call("GET", "/v2/devices", token, kRetry, {}, kListAnswer));
}

Call<void> update_device(Transport& t, const std::string& token, std::string_view device,
                         const proto::DeviceUpdateRequest& body) {
  // HTTP does not promise that a PATCH can be repeated. As this one is marked retryable, its body
  // must mean the same when applied twice.
  return request_empty(t, call("PATCH", device_path(device), token, kRetry, json(body)));
}

Call<void> delete_device(Transport& t, const std::string& token, std::string_view device) {
  // Repeating a DELETE has the same effect, though the second answer may differ from the first
  // because the device is already gone.
  return request_empty(t, call("DELETE", device_path(device), token, kRetry));
}

Call<proto::EnrollCodeResponseV2> create_enroll_code(Transport& t, const std::string& token) {
  // Sent once, since a repeat could make another code while the first is lost to the caller.
  return request<proto::EnrollCodeResponseV2>(t, call("POST", "/v2/devices/enroll-codes", token, kOnce));
}

Call<proto::TokenResponse> enroll_device(Transport& t, const proto::EnrollDeviceRequest& body) {
  // A device that is being enrolled has no token of its own; the answer carries it. A repeat could
  // enrol it twice or meet a code that is already used, hence kOnce.
  return request<proto::TokenResponse>(t, call("POST", "/v2/devices/enroll", std::nullopt, kOnce, json(body)));
}

Call<proto::RecoveryFetchResponse> fetch_recovery(Transport& t, const proto::EnrollLookupRequest& body) {
  // Tokenless like enroll_device, but marked retryable. The lookup record travels in a POST body,
  // which keeps it out of the URL.
  return request<proto::RecoveryFetchResponse>(
      t, call("POST", "/v2/devices/recovery", std::nullopt, kRetry, json(body)));
}

// ---- Users, user names and inbox ----

Call<proto::UserKeysResponse> get_user_keys(Transport& t, const std::string& token, std::string_view user) {
  return request<proto::UserKeysResponse>(t, call("GET", user_path(user) + "/keys", token, kRetry));
}

Call<void> post_inbox(Transport& t, const std::string& token, std::string_view user,
                      const proto::InboxPostRequest& body) {
  // Sent once: a repeat could put the same notice into the inbox twice.
  return request_empty(t, call("POST", user_path(user) + "/inbox", token, kOnce, json(body)));
}

Call<proto::InboxResponse> get_inbox(Transport& t, const std::string& token, std::int64_t since) {
  // The number goes into the query in plain decimal and needs no escaping: 42 gives
  // `/v2/me/inbox?since=42`.
  return request<proto::InboxResponse>(t, call("GET", "/v2/me/inbox?since=" + std::to_string(since), token, kRetry, {}, kListAnswer));
}

Call<proto::UsernameResponse> set_username(Transport& t, const std::string& token,
                                           const proto::UsernameClaimRequest& body) {
  // Claiming, releasing and reading the name share one path and one answer type; only the method
  // tells them apart.
  return request<proto::UsernameResponse>(t, call("PUT", "/v2/me/username", token, kRetry, json(body)));
}

Call<proto::UsernameResponse> release_username(Transport& t, const std::string& token) {
  // Reads a record from the answer, unlike the other DELETE calls here, which expect none.
  return request<proto::UsernameResponse>(t, call("DELETE", "/v2/me/username", token, kRetry));
}

Call<proto::UsernameResponse> get_username(Transport& t, const std::string& token) {
  return request<proto::UsernameResponse>(t, call("GET", "/v2/me/username", token, kRetry));
}

Call<proto::UserLookupResponse> lookup_username(Transport& t, const std::string& token, std::string_view name) {
  // A name goes through escape_strict, as an invitation code does; user, device and invitation ids
  // go through escape_id.
  return request<proto::UserLookupResponse>(t, call("GET", "/v2/usernames/" + escape_strict(name), token, kRetry));
}

// ---- Spaces, rosters, keys and members ----

Call<proto::SpaceInfo> create_space(Transport& t, const std::string& token, const proto::CreateSpaceRequest& body) {
  // Retryable although it is a POST: the caller puts the space's id into the body, so a repeat
  // names the same space and does not ask for another one.
  return request<proto::SpaceInfo>(t, call("POST", "/v2/spaces", token, kRetry, json(body)));
}

Call<void> update_space(Transport& t, const std::string& token, std::string_view space,
                        const proto::SpaceMetaRequest& body) {
  return request_empty(t, call("PATCH", urls::space(space), token, kRetry, json(body)));
}

Call<void> delete_space(Transport& t, const std::string& token, std::string_view space) {
  return request_empty(t, call("DELETE", urls::space(space), token, kRetry));
}

Call<proto::RosterResponse> get_roster(Transport& t, const std::string& token, std::string_view space,
                                       std::int64_t since) {
  return request<proto::RosterResponse>(t, call("GET", urls::space_roster_since(space, since), token, kRetry, {}, kListAnswer));
}

Call<proto::RosterResponse> post_roster(Transport& t, const std::string& token, std::string_view space,
                                        const proto::RosterEntryDto& body) {
  // Sent once because each roster entry names the one before it by hash: an entry that was already
  // added no longer follows the roster's end. The answer is a roster and so gets the list limit,
  // which the GET above uses too.
  return request<proto::RosterResponse>(t, call("POST", urls::space(space) + "/roster", token, kOnce, json(body), kListAnswer));
}

Call<proto::SpaceKeysResponse> get_space_keys(Transport& t, const std::string& token, std::string_view space) {
  return request<proto::SpaceKeysResponse>(t, call("GET", urls::space(space) + "/keys", token, kRetry, {}, kListAnswer));
}

Call<proto::SpaceKeysResponse> rotate_space_keys(Transport& t, const std::string& token, std::string_view space,
                                                 const proto::KeyRotationRequest& body) {
  // Sent once: a repeat could ask for a second rotation on top of one that already took place.
  return request<proto::SpaceKeysResponse>(t, call("POST", urls::space_keys_rotate(space), token, kOnce, json(body), kListAnswer));
}

Call<proto::MembersResponse> members(Transport& t, const std::string& token, std::string_view space) {
  return request<proto::MembersResponse>(t, call("GET", urls::space(space) + "/members", token, kRetry, {}, kListAnswer));
}

// ---- Documents, changes and snapshots ----

Call<proto::DocsResponse> list_docs(Transport& t, const std::string& token, std::string_view space,
                                    std::int64_t since) {
  return request<proto::DocsResponse>(t, call("GET", urls::space_docs_since(space, since), token, kRetry, {}, kListAnswer));
}

Call<proto::CreateDocsResponse> create_docs(Transport& t, const std::string& token, std::string_view space,
                                            const proto::CreateDocsRequest& body) {
  // One request can carry several documents, and the answer grows with them, so the small limit
  // would not do.
  return request<proto::CreateDocsResponse>(t, call("POST", urls::space(space) + "/docs", token, kRetry, json(body), kListAnswer));
}

Call<void> delete_doc(Transport& t, const std::string& token, std::string_view space, std::string_view doc) {
  return request_empty(t, call("DELETE", urls::space_doc(space, doc), token, kRetry));
}

Call<void> post_doc_key(Transport& t, const std::string& token, std::string_view space, std::string_view doc,
                        const proto::KeyRecord& body) {
  return request_empty(t, call("POST", urls::space_doc(space, doc) + "/keys", token, kRetry, json(body)));
}

Call<proto::DocInfo> move_doc(Transport& t, const std::string& token, std::string_view space, std::string_view doc,
                              const proto::DocMoveRequest& body) {
  // Sent once: after a move that went through, the document may no longer be found under `space`,
  // and a repeat would address the old place.
  return request<proto::DocInfo>(t, call("POST", urls::space_doc(space, doc) + "/move", token, kOnce, json(body)));
}

Call<proto::ChangesResponseV2> get_changes(Transport& t, const std::string& token, std::string_view space,
                                           std::int64_t since, std::int64_t limit) {
  // `limit` goes to the server in the URL, while kChangesAnswer bounds the bytes accepted here.
  // The two are independent, so a larger `limit` does not raise the byte bound.
  return request<proto::ChangesResponseV2>(t, call("GET", urls::space_changes(space, since, limit), token, kRetry, {}, kChangesAnswer));
}

Call<proto::PushChangesResponse> push_changes(Transport& t, const std::string& token, std::string_view space,
                                              const proto::PushChangesRequest& body) {
  // Being retryable, the same changes can reach the server twice, so the route has to cope with
  // changes it already holds.
  return request<proto::PushChangesResponse>(
      t, call("POST", urls::space(space) + "/changes", token, kRetry, json(body), kListAnswer));
}

Call<proto::SnapshotsResponse> get_snapshots(Transport& t, const std::string& token, std::string_view space,
                                             const std::vector<std::string>& docs, std::string_view kind) {
  // Asks for one kind of snapshot over several documents; doc_snapshots is the reverse, several
  // kinds for one document. Both use the larger snapshot limit.
  return request<proto::SnapshotsResponse>(t, call("GET", urls::space_snapshots_of(space, docs, kind), token, kRetry, {}, kSnapshotAnswer));
}

Call<proto::SnapshotsResponse> doc_snapshots(Transport& t, const std::string& token, std::string_view space,
                                             std::string_view doc, const std::vector<std::string>& kinds) {
  return request<proto::SnapshotsResponse>(t, call("GET", urls::space_snapshots(space, doc, kinds), token, kRetry, {}, kSnapshotAnswer));
}

Call<proto::SnapshotDto> put_snapshot(Transport& t, const std::string& token, std::string_view space,
                                      std::string_view doc, const proto::SnapshotDto& body) {
  // Sent once although it is a PUT, unlike put_recovery and put_blob_refs. A caller that loses the
  // answer has to find out for itself whether the snapshot was stored. The answer is a snapshot
  // again, hence its limit.
  return request<proto::SnapshotDto>(
      t, call("PUT", urls::space_doc(space, doc) + "/snapshots", token, kOnce, json(body), kSnapshotAnswer));
}

Call<void> put_blob_refs(Transport& t, const std::string& token, std::string_view space,
                         const proto::BlobRefsRequest& body) {
  return request_empty(t, call("PUT", urls::space(space) + "/blob-refs", token, kRetry, json(body)));
}

// ---- Blob chunks ----

Call<bool> has_blob(Transport& t, const std::string& token, std::string_view space, std::string_view blob,
                    std::int64_t chunk) {
  // An answer to HEAD has no body, so the result can only come from the status.
  return request_status(t, call("HEAD", urls::space_blob(space, blob, chunk), token, kRetry));
}

Call<void> put_blob(Transport& t, const std::string& token, std::string_view space, std::string_view blob,
                    std::int64_t chunk, std::string bytes) {
  // Moves the string into shared ownership and calls the overload below, so the chunk's bytes are
  // not copied.
  return put_blob(t, token, space, blob, chunk, std::make_shared<const std::string>(std::move(bytes)));
}

Call<void> put_blob(Transport& t, const std::string& token, std::string_view space, std::string_view blob,
                    std::int64_t chunk, std::shared_ptr<const std::string> bytes) {
  // The body shares ownership of the chunk, so the bytes stay alive for a repeated send even when
  // the caller has dropped its own pointer.
  ServerRequest r =
      call("PUT", urls::space_blob(space, blob, chunk), token, kRetry, RequestBody::bytes(std::move(bytes)));
  // The lane depends on the chunk number alone, by the same rule as in get_blob. It has to be set
  // before the request is moved away.
  r.lane = bulk_lane(chunk);
  return request_empty(t, std::move(r));
}

Call<std::string> get_blob(Transport& t, const std::string& token, std::string_view space, std::string_view blob,
                           std::int64_t chunk, std::size_t max_bytes, std::string room) {
  ServerRequest r = call("GET", urls::space_blob(space, blob, chunk), token, kRetry);
  // Zero asks for the default: 0 gives kChunkAnswer, 4096 gives 4096. Either one replaces the
  // kSmallAnswer that `call` filled in.
  r.max_body = max_bytes != 0 ? max_bytes : kChunkAnswer;
  // The caller's string is moved in rather than copied, so storage it has already allocated goes
  // along with the request.
  r.answer_room = std::move(room);
  r.lane = bulk_lane(chunk);
  // The answer is the chunk itself, not JSON, so it is handed back unparsed.
  return request_bytes(t, std::move(r));
}

// ---- Shares ----

Call<void> post_grants(Transport& t, const std::string& token, std::string_view space,
                       const proto::GrantsRequest& body) {
  return request_empty(t, call("POST", urls::space(space) + "/shares", token, kRetry, json(body)));
}

Call<void> delete_share(Transport& t, const std::string& token, std::string_view space, std::string_view doc,
                        std::string_view user) {
  // Space, document and user all stand in the URL, so the request needs no body.
  return request_empty(t, call("DELETE", urls::doc_shares(space, doc, user), token, kRetry));
}

// ---- Invitations and join requests ----

Call<proto::InviteInfo> create_invite(Transport& t, const std::string& token, std::string_view space,
                                      const proto::InviteCreateRequest& body) {
  // Sent once: a repeat could create a second invitation that the caller never learns of.
  return request<proto::InviteInfo>(t, call("POST", urls::space(space) + "/invites", token, kOnce, json(body)));
}

Call<proto::InviteListResponse> list_invites(Transport& t, const std::string& token, std::string_view space) {
  return request<proto::InviteListResponse>(t, call("GET", urls::space(space) + "/invites", token, kRetry, {}, kListAnswer));
}

Call<void> revoke_invite(Transport& t, const std::string& token, std::string_view space, std::string_view invite) {
  return request_empty(t, call("DELETE", urls::space_invite(space, invite), token, kRetry));
}

Call<proto::InviteCodeInfo> create_invite_code(Transport& t, const std::string& token, std::string_view space,
                                               std::string_view invite, const proto::InviteCodeCreateRequest& body) {
  // Retryable, unlike create_invite: the path names an invitation that exists already, so a repeat
  // concerns the same one.
  return request<proto::InviteCodeInfo>(
      t, call("POST", urls::space_invite(space, invite) + "/code", token, kRetry, json(body)));
}

Call<proto::InviteFetchResponse> fetch_invite(Transport& t, std::string_view invite, const std::string& invite_auth) {
  ServerRequest r = call("GET", invite_path(invite), std::nullopt, kRetry);
  // Takes the place of the account token, which this route does not send. As a header it stays out
  // of the URL.
  r.extra.emplace_back("X-Plumwick-Invite-Auth", invite_auth);
  return request<proto::InviteFetchResponse>(t, std::move(r));
}

Call<proto::AcceptInviteResponse> accept_invite(Transport& t, const std::string& token, std::string_view invite,
                                                const proto::InviteAcceptRequest& body) {
  // Sent once: if the first request was accepted and its answer lost, a repeat could be refused
  // although the user has joined.
  return request<proto::AcceptInviteResponse>(
      t, call("POST", invite_path(invite) + "/accept", token, kOnce, json(body)));
}

Call<proto::MyJoinRequestDto> request_join(Transport& t, const std::string& token, std::string_view invite,
                                           const proto::InviteClaimRequest& body) {
  // Marked retryable, unlike accept_invite on the same invitation, so a claim must be able to
  // arrive twice.
  return request<proto::MyJoinRequestDto>(
      t, call("POST", invite_path(invite) + "/requests", token, kRetry, json(body)));
}

Call<proto::InviteCodeResponse> resolve_invite_code(Transport& t, std::string_view code) {
  // Sends neither a token nor the invitation header: the code in the path is all the server gets.
  return request<proto::InviteCodeResponse>(
      t, call("GET", "/v2/invite-codes/" + escape_strict(code), std::nullopt, kRetry));
}

Call<proto::JoinRequestsResponse> space_requests(Transport& t, const std::string& token, std::string_view space) {
  return request<proto::JoinRequestsResponse>(t, call("GET", urls::space(space) + "/requests", token, kRetry, {}, kListAnswer));
}

Call<void> decide_request(Transport& t, const std::string& token, std::string_view space, std::string_view user,
                          const proto::JoinDecisionRequest& body) {
  // The escaped user id is the last path segment and picks out the join request; the body carries
  // only the decision.
  return request_empty(
      t, call("POST", urls::space(space) + "/requests/" + escape_id(user), token, kRetry, json(body)));
}

Call<proto::MyJoinRequestsResponse> my_requests(Transport& t, const std::string& token) {
  // The path holds no user id: as on the other `/v2/me` routes, the token alone tells whose
  // requests are meant.
  return request<proto::MyJoinRequestsResponse>(t, call("GET", "/v2/me/requests", token, kRetry, {}, kListAnswer));
}

}  // namespace plumwick::transport
