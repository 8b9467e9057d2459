/*
 * Builds the JSON text of an invitation notice, seals it to the recipient's key and posts it to
 * their inbox. The text builder reads the sender's names in one pass over the store, then fills
 * the object. The posting coroutine takes that text, binds it to both user ids while sealing, and
 * sends the base64 form next to the invitation's id. Each step runs only if the one before it
 * succeeded, so nothing is posted when the store cannot be read or the key does not seal.
 */
#include "engine/sync/team_commands/notify_inbox.h"

#include "common/clock.h"
#include "crdt/json/json.h"
#include "engine/crypto/hpke.h"
#include "engine/crypto/primitives.h"
#include "engine/proto/inbox.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/kv.h"
#include "engine/store/spaces.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/teams/directory_records.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops {

namespace {

// Only an absent value becomes null; an empty string stays an empty string.
json::Value or_null(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }

}  // namespace

SyncResult<std::string> inbox_notice_text(const Account& account, const proto::InviteScreen& invitation,
                              const std::string& space, const std::optional<std::string>& page,
                              const std::optional<std::string>& text, const std::optional<std::string>& request) {
  const std::string me = own_user(account);
  std::optional<std::string> member_name, user_name, claimed;
  auto named = store_of(account).with_repo([&](repo::Repo& repo) {
    for (const store::MemberRow& m : repo::rows::list_members(repo, space))
      if (m.user_id == me) {
        member_name = m.name;
        break;
      }
    user_name = repo::rows::kv_user_name(repo);
    if (auto mine = plumwick::directory::me_state(repo)) claimed = mine->username;
  });
  if (!named) return fail(from_store(named.error()));
  json::Object notice;
  notice.insert("t", "invite");
  notice.insert("from", me);
  notice.insert("at", wall_ms());
  notice.insert("link", invitation.app_text);
  notice.insert("space", space);
  notice.insert("doc", or_null(page));
  notice.insert("block", json::Value());
  notice.insert("text", or_null(text));
  notice.insert("thread", json::Value());
  // The fallback goes by presence, not by content: an empty member name that is present still wins
  // over the account's user name.
  notice.insert("name", or_null(member_name ? member_name : user_name));
  notice.insert("username", or_null(claimed));
  notice.insert("request", or_null(request));
  return json::to_text(json::Value(std::move(notice)));
}

boost::asio::awaitable<SyncResult<void>> notify_inbox(Account account, std::string recipient, crypto::Bytes key,
                                                      proto::InviteScreen invitation, std::string space,
                                                      std::optional<std::string> page,
                                                      std::optional<std::string> text,
                                                      std::optional<std::string> request) {
  SyncResult<std::string> plain = inbox_notice_text(account, invitation, space, page, text, request);
  if (!plain) co_return fail(std::move(plain).error());
  // Opening needs the very same bytes, order included: for recipient "u2" and sender "u1" this is
  // "u2|u1". A notice moved to another inbox or credited to another sender does not open.
  const std::string aad = recipient + "|" + own_user(account);
  auto sealed = crypto::hpke_seal(key, "plumwick/v2/inbox", aad, crypto::as_bytes(*plain));
  if (!sealed) co_return fail(from_crypto(sealed.error()));
  // The invitation's id travels outside the sealed text, where the server can read it.
  proto::InboxPostRequest body{crypto::b64_std(*sealed), invitation.invite.id};
  auto& server = server_of(account);
  auto call = transport::post_inbox(*server.transport(), server.token(), recipient, body);
  auto posted = co_await std::move(call);
  if (!posted) co_return fail(std::move(posted).error());
  co_return SyncResult<void>{};
}

}  // namespace plumwick::sync::team_ops
