// "requestToJoin", "decideRequest" and "openToRequests": the two sides of a
// join request. The space's request link is one invitation of request mode
// (30 days, 100 uses) whose package holds no space key, so its secret opens
// nothing of the space; its id is kept under "sync2.h2.reqlink." + space.
#include "engine/sync/team_commands/join_requests.h"

#include "common/clock.h"
#include "common/log.h"
#include "crdt/units/text_units.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/sign.h"
#include "engine/crypto/team_signatures.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/spaces.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/teams/directory_records.h"
#include "engine/sync/directory/join_requests.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/sync_log.h"
#include "engine/sync/team_commands/invites.h"
#include "engine/sync/team_commands/notify_inbox.h"
#include "engine/sync/team_commands/ops.h"
#include "engine/sync/team_commands/prepare.h"
#include "engine/sync/teams/remember_user.h"
#include "engine/sync/keys/sync_kv.h"
#include "engine/sync/keys/tofu.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops {

namespace {

using boost::asio::awaitable;

// Seven days in milliseconds: 7 × 86,400,000. Used for the invitation granted on approval and for
// the short code of a request link.
inline constexpr std::int64_t kGrantTtl = 604'800'000;
// Thirty days in milliseconds: 30 × 86,400,000. The link thus outlives its seven-day code, which
// open_to_requests_op replaces when it is gone.
inline constexpr std::int64_t kRequestLinkTtl = 2'592'000'000;
inline constexpr std::int64_t kRequestLinkUses = 100;

std::string reqlink_key(std::string_view space) { return kv::sync_key("h2.reqlink.", space); }

// The member "key" of an object as text; "" otherwise.
std::string text_at(const json::Value& v, std::string_view key) {
  const json::Object* o = v.as_object();
  const json::Value* m = o ? o->find(key) : nullptr;
  return m && m->is_string() ? std::string(*m->as_string()) : std::string();
}

// Builds the argument object for calling another command from within this file, so that it runs
// through the same entry point as a request from outside.
json::Value args_of(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.insert(std::string(k), v);
  return json::Value(std::move(o));
}

// "@" and the verified user name, else the first member name that is not
// blank, else none.
std::optional<std::string> member_label(const Account& account, const std::string& user) {
  return store_of(account)
      .with_repo([&](repo::Repo& repo) -> std::optional<std::string> {
        if (auto name = plumwick::directory::uname_get(repo, user)) return "@" + *name;
        // Trimming serves only the test for blankness; the name is returned as it was stored.
        for (const store::MemberRow& r : repo::rows::member_rows_of_user(repo, user))
          if (r.name && !utf::trim_white_space(*r.name).empty()) return *r.name;
        return std::nullopt;
      })
      .value_or(std::nullopt);
}

}  // namespace

// The asking side: checks the invitation, pins the inviter's identity, sends a signed request and
// notes it locally. Both references have to outlive the awaited call.
awaitable<SyncResult<proto::MyReq>> request_join(const Account& account, const ParsedInvite& parsed) {
  const crypto::InviteRecordDto& record = parsed.fetch.record;
  // A missing mode also differs from "request", so ordinary invitations are turned away here.
  if (record.mode != std::optional<std::string>("request"))
    co_return fail(SyncError::server("bad_request", "this invitation is accepted, not requested"));
  if (auto problem = invite_status(account, parsed).problem) co_return fail(from_code(*problem));
  auto& server = server_of(account);
  const crypto::UserKeys& me = server.user_keys();
  // Comes before anything is saved or sent: if the inviter's key differs from the one pinned for
  // that user, neither the name below is stored nor the server contacted.
  if (!tofu::observe_user(store_of(account), me.user_id, me.sign.public_b64(), record.by, parsed.inviter_key))
    co_return fail(SyncError::server("tampered", "inviter identity differs from the pinned one"));
  if (parsed.package.by_name && !utf::trim_white_space(*parsed.package.by_name).empty())
    (void)kv::set(store_of(account), kv::sync_key("name.", record.by), *parsed.package.by_name);

  proto::InviteClaimRequest body;
  body.invite_auth = parsed.keys.auth_b64();
  body.invite_sig = crypto::sign_invite_accept(parsed.keys, me);
  // The same timestamp goes into the body and into the signed text. Reading the clock twice could
  // give two values, and the signature would no longer match.
  body.t = wall_ms();
  // Signed with the account's own key over the invitation id, the user id and the time, whereas
  // invite_sig also draws on the invitation's keys.
  body.sig = crypto::b64_std(
      crypto::sign_detached(me.sign, sync::directory::join_request_text(record.invite_id, me.user_id, body.t)));
  auto call = transport::request_join(*server.transport(), server.token(), record.invite_id, body);
  auto answer = co_await std::move(call);
  if (!answer) co_return fail(std::move(answer).error());

  proto::MyReq mine{record.invite_id, record.space, parsed.package.title.value_or(""), answer->at, answer->state};
  // The server has already accepted the request, so a failure to note it locally does not turn the
  // answer into an error.
  auto stored = store_of(account).with_repo([&](repo::Repo& repo) -> Result<void> {
    // The new entry goes first and replaces an older one for the same invitation: a stored list A,
    // B and a new request for B give B, A. Asking twice therefore leaves a single entry.
    std::vector<proto::MyReq> list{mine};
    for (proto::MyReq& r : plumwick::directory::my_requests_get(repo))
      if (r.request_id != record.invite_id) list.push_back(std::move(r));
    (void)plumwick::directory::my_request_put(repo, list);
    repo.notify_change(repo::RepoChange::team());
    return {};
  });
  (void)stored;
  co_return mine;
}

// Reads the text first, then requires that the invitation belongs to the server of this account,
// because request_join sends through that account's transport.
awaitable<SyncResult<proto::MyReq>> request_join_text(const OpEnv& env, std::string text) {
  auto parse = parse_invite_text(env, std::move(text));
  auto parsed = co_await std::move(parse);
  if (!parsed) co_return fail(std::move(parsed).error());
  if (!parsed->has_account) co_return fail(SyncError::server("unsupported", "the invitation is for another server"));
  auto request = request_join(env.account, *parsed);
  co_return co_await std::move(request);
}

OpResult request_to_join_op(OpEnv env, OpArgs args) {
  auto request = request_join_text(env, args.text("text"));
  auto mine = co_await std::move(request);
  if (!mine) co_return fail(std::move(mine).error());
  co_return proto::to_value(*mine);
}

// The deciding side. A rejection goes straight to the server; an approval first verifies the
// person, creates a one-use invitation and delivers it to their inbox. The decision is sent last,
// so if an earlier step fails the server has not been told of an approval.
OpResult decide_request_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string space = args.text("space");
  const std::string user = args.text("user");
  const bool approve = args.flag_off("approve");
  auto& server = server_of(account);
  auto listing = transport::space_requests(*server.transport(), server.token(), space);
  auto requests = co_await std::move(listing);
  if (!requests) co_return fail(std::move(requests).error());
  // Points into the listing, which has to stay alive and unchanged until the last use of the
  // pointer, further down after several awaits.
  const proto::JoinRequestDto* request = nullptr;
  for (const proto::JoinRequestDto& r : requests->requests)
    if (r.user_id == user && r.state == "pending") {
      // Only pending requests count; the first match wins if a person has asked through more than
      // one invitation.
      request = &r;
      break;
    }
  if (!request) co_return fail(SyncError::server("not_found", "no pending request from " + user));

  proto::JoinDecisionRequest decision{request->invite_id, approve, std::nullopt};
  if (approve) {
    // The request has to verify before its keys are remembered, otherwise an unproven identity
    // could become the pinned one.
    auto check = sync::directory::verify_join_request(context_of(account), *request);
    if (!co_await std::move(check)) co_return fail(SyncError::server("tampered", "the request does not verify"));
    // Refuses when the keys conflict with what is already known of this user, before an invitation
    // is created for them.
    if (!sync::directory::remember_user(context_of(account), user, *request->keys))
      co_return fail(SyncError::server("tampered", "the identity of " + user + " changed: verify it first"));
    (void)kv::set(store_of(account), kv::sync_key("h2.box.", user), request->keys->box_pub);
    const std::string label = member_label(account, user).value_or(user);
    // The role comes from the record of the invitation the person answered, not from the arguments
    // of this command. The label is their name if one is known, else the user id.
    auto create = create_invite_op(env, OpArgs(args_of({{"space", json::Value(space)},
                                                        {"role", json::Value(request->record.role)},
                                                        {"label", json::Value(label)},
                                                        {"ttl", json::Value(kGrantTtl)},
                                                        {"maxUses", json::Value(std::int64_t{1})}})));
    auto screen = co_await std::move(create);
    if (!screen) co_return fail(std::move(screen).error());
    const json::Value* invite = screen->as_object() ? screen->as_object()->find("invite") : nullptr;
    const std::string grant = invite ? text_at(*invite, "id") : std::string();
    auto key = crypto::decode_b64_std(request->keys->box_pub);
    // Two failures share this exit: text that does not decode keeps its own error, while a key
    // that decodes to something other than 32 bytes gets one made here.
    if (!key || key->size() != 32)
      co_return fail(from_crypto(key ? crypto::CryptoError{crypto::CryptoErrorKind::Auth, "bad encoding"} : key.error()));
    // Only the id and the app link are filled in; the rest of the screen keeps its defaults for
    // the notice.
    proto::InviteScreen granted;
    granted.invite.id = grant;
    granted.app_text = text_at(*screen, "appText");
    const std::string title = space_name(account, space);
    auto notify = notify_inbox(account, user, std::move(*key), std::move(granted), space, std::nullopt,
                               title.empty() ? std::nullopt : std::optional(title), request->invite_id);
    auto notified = co_await std::move(notify);
    if (!notified) co_return fail(std::move(notified).error());
    // Set only once the notice has gone out. For a rejection the field stays empty.
    decision.grant_invite_id = grant;
  }
  auto deciding = transport::decide_request(*server.transport(), server.token(), space, user, decision);
  auto decided = co_await std::move(deciding);
  if (!decided) co_return fail(std::move(decided).error());
  // Written after the server has accepted the decision, and only for an approval.
  if (approve) (void)kv::set(store_of(account), kv::sync_key("h2.contact.", user), std::string("1"));

  const std::string invite_id = request->invite_id;
  // The server has decided; a failed local note of it is mended by the next
  // pass's poll of the requests.
  log::warn_if_failed(kSyncTarget, "join request decision not kept", store_of(account).with_repo([&](repo::Repo& repo) -> Result<void> {
    // Matching both user and invitation leaves other requests by the same person, made through
    // another invitation, in their earlier state.
    std::vector<proto::Req> list = plumwick::directory::join_requests_get(repo, space);
    for (proto::Req& r : list)
      if (r.user_id == user && r.request_id == invite_id) r.state = approve ? "approved" : "rejected";
    PW_TRY(plumwick::directory::requests_put(repo, space, list));
    repo.notify_change(repo::RepoChange::team());
    return {};
  }));
  // Reached even when the local note failed, so the pass that mends it need not wait.
  context_of(account).wake.notify();
  co_return json::Value();
}

// Closing revokes the link and forgets it. Opening reuses the stored link where it can still be
// shown, renewing only its code, and otherwise issues a new one.
OpResult open_to_requests_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string space = args.text("space");
  const std::string role = args.text("role");
  const bool open = args.flag_on("open");
  const std::optional<std::string> stored = kv::get(store_of(account), reqlink_key(space));

  if (!open) {
    // Closing a space that has no link succeeds without doing anything.
    if (!stored) co_return json::Value();
    auto revoke = revoke_invite_op(env, OpArgs(args_of({{"space", json::Value(space)}, {"invite", json::Value(*stored)}})));
    auto revoked = co_await std::move(revoke);
    // Being offline is the one failure that keeps the stored id, so that closing can be tried
    // again. After other errors the link is forgotten locally all the same.
    if (!revoked && revoked.error().kind() == SyncError::Kind::offline) co_return fail(std::move(revoked).error());
    auto forgotten = store_of(account).with_repo([&](repo::Repo& repo) -> Result<void> {
      // An empty value removes the entry. The link's id and its code go together, so no code
      // remains for a link that is no longer known.
      PW_TRY(repo::kv::put(repo, "h2.reqlink." + space, std::nullopt));
      PW_TRY(plumwick::directory::code_put(repo, *stored, std::nullopt));
      repo.notify_change(repo::RepoChange::team());
      return {};
    });
    if (!forgotten) co_return fail(from_store(forgotten.error()));
    co_return json::Value();
  }

  // The lambda is itself a coroutine and captures by reference, so it and the variables it uses
  // have to outlive the awaitable it returns. Each call here is awaited inside this function,
  // which keeps them alive. The screen passed in must be an object, as the code is set on it.
  auto with_code = [&](json::Value screen, const std::string& invite) -> awaitable<SyncResult<json::Value>> {
    auto make = create_code_op(env, OpArgs(args_of({{"space", json::Value(space)},
                                                    {"invite", json::Value(invite)},
                                                    {"ttl", json::Value(kGrantTtl)}})));
    auto code = co_await std::move(make);
    if (!code) co_return fail(std::move(code).error());
    screen.as_object()->set("code", std::move(*code));
    co_return screen;
  };

  if (stored) {
    auto show = invite_links_op(env, OpArgs(args_of({{"space", json::Value(space)}, {"invite", json::Value(*stored)}})));
    auto screen = co_await std::move(show);
    if (screen && screen->as_object()) {
      const json::Value* code = screen->as_object()->find("code");
      // A code still on the screen has not expired, because invite_screen leaves out those that
      // have; the link is then returned as it is.
      if (code && !code->is_null()) co_return std::move(*screen);
      auto coded = with_code(std::move(*screen), *stored);
      co_return co_await std::move(coded);
    }
  }

  // Reached when no link is stored or the stored one could not be shown. In the second case the
  // new id replaces the old one below.
  if (auto limits = check_invite_limits(kRequestLinkTtl, kRequestLinkUses); !limits) co_return fail(std::move(limits).error());
  auto load = load_roster_to_grant(account, space, role);
  auto loaded = co_await std::move(load);
  if (!loaded) co_return fail(std::move(loaded).error());
  IssueRequest request;
  request.space = space;
  request.role = role;
  request.ttl = kRequestLinkTtl;
  request.max_uses = kRequestLinkUses;
  // This mode is what request_join insists on. Unlike create_invite, the package gets neither
  // epoch nor key.
  request.mode = "request";
  request.package.space = space;
  auto issue = issue_invite(account, std::move(request));
  auto screen = co_await std::move(issue);
  if (!screen) co_return fail(std::move(screen).error());
  // The id is stored before the code is made. If making the code fails, the next attempt finds the
  // link and only has to add a code, instead of issuing a second link.
  const std::string id = screen->invite.id;
  (void)kv::set(store_of(account), reqlink_key(space), id);
  auto coded = with_code(proto::to_value(*screen), id);
  auto answer = co_await std::move(coded);
  // The team notice is raised only for a link that has its code as well.
  if (!answer) co_return answer;
  raise_team_notice(account);
  co_return answer;
}

}  // namespace plumwick::sync::team_ops
