// "setUsername" (claim or release the own user name) and "trustUsername"
// (the user a typed name is taken to mean from now on), with the rule of
// acceptable names.
#include "engine/sync/teamops/usernames.h"

#include <array>

#include "crdt/text_units.h"
#include "engine/crypto/team_signatures.h"
#include "engine/proto/codec.h"
#include "engine/proto/usernames.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/teamops/ops.h"
#include "engine/sync/teams/sync_kv.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::team_ops {

namespace username {

namespace {

// Decides which user names are acceptable and carries out claiming, releasing and pinning them. A
// typed name is normalized first and validated after that, since validation accepts small letters
// only. A claim is checked here before it is signed and sent; the server's answer is then kept in
// the account's store and returned as a view. Pinning writes a user id under the normalized name
// and asks no server.
constexpr std::array<std::string_view, 59> kReserved = {
    "admin",     "administrator", "root",     "system",   "sysadmin",  "support", "help",     "helpdesk", "info",
    "security",  "abuse",         "postmaster", "webmaster", "hostmaster", "noreply", "no_reply", "no.reply",
    "official",  "staff",         "team",     "teams",    "moderator", "mod",     "owner",    "billing",  "sales",
    "contact",   "privacy",       "legal",    "api",      "www",       "mail",    "email",    "ftp",      "null",
    "undefined", "none",          "nobody",   "everyone", "here",      "all",     "me",       "you",      "anonymous",
    "guest",     "user",          "users",    "test",     "server",    "bot",     "invite",   "invites",  "notes",
    "note",      "status",        "settings", "account",  "login",     "signup"};

// Plain ASCII ranges, independent of the locale; the bytes of an accented letter fall outside both
// and make the name invalid.
bool letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string normalize(std::string_view typed) { return crypto::username::normalize(typed); }

// Returns nothing for an acceptable name, otherwise the error code. The caller passes a normalized
// name: "Ana" would be invalid for its capital.
std::optional<std::string> validate(std::string_view n) {
  // The length is tested first because front() and back() must not be called on an empty view.
  // Checking both ends here leaves "_" and "." for the inside: "a1_b.c" passes, "_ana" and "ana."
  // do not.
  bool ok = n.size() >= 3 && n.size() <= 20 && letter_or_digit(n.front()) && letter_or_digit(n.back()) &&
            n.find("..") == std::string_view::npos;
  for (char c : n) ok = ok && (letter_or_digit(c) || c == '_' || c == '.');
  // The form is judged before the reserved list, so "me" is listed but reports username_invalid
  // for its two letters.
  if (!ok) return "username_invalid";
  // The whole name must match: "admin" is reserved, "admin1" is not. The array's declared size has
  // to follow the list, since a larger number would add empty entries and a smaller one would not
  // compile.
  for (std::string_view r : kReserved)
    if (n == r) return "username_reserved";
  // These two words are refused anywhere in a name, not only as the whole of it.
  if (n.find("plumwick") != std::string_view::npos || n.find("quorvex") != std::string_view::npos)
    return "username_reserved";
  return std::nullopt;
}

}  // namespace username

OpResult set_username_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string typed = args.opt_text("name").value_or("");
  const std::string name(utf::trim_white_space(typed));
  auto& server = server_of(account);
  proto::UsernameResponse answer;
  // An empty name, whether missing, not a string or only white space, asks for the release of the
  // current one.
  if (name.empty()) {
    auto call = transport::release_username(*server.transport(), server.token());
    auto released = co_await std::move(call);
    if (!released) co_return fail(std::move(released).error());
    answer = std::move(*released);
  } else {
    const std::string n = username::normalize(name);
    // A name refused here costs no signature and no request.
    if (auto code = username::validate(n)) co_return fail(from_code(*code));
    proto::UsernameClaimRequest body{crypto::sign_username_claim(server.user_keys(), n, now_ms())};
    auto call = transport::set_username(*server.transport(), server.token(), body);
    auto claimed = co_await std::move(call);
    if (!claimed) co_return fail(std::move(claimed).error());
    answer = std::move(*claimed);
  }
  // What is kept comes from the server's answer, so the stored name is the one it confirmed, or
  // none when the answer has no claim.
  proto::Mine mine{answer.claim ? std::optional(answer.claim->name) : std::nullopt, answer.next_change_at, true};
  (void)kv::set(store_of(account), "sync2.h2.me", proto::to_text(mine));
  raise_team_notice(account);
  json::Object view;
  // Missing values become null and keep their key in the view.
  view.insert("username", mine.username ? json::Value(*mine.username) : json::Value());
  view.insert("nextChangeAt", mine.next_change_at ? json::Value(*mine.next_change_at) : json::Value());
  view.insert("supported", true);
  co_return json::Value(std::move(view));
}

// Stores the given user under the normalized name, so "@Ana" and "ana" set the same pin, and a
// later call replaces an earlier one.
OpResult trust_username_op(OpEnv env, OpArgs args) {
  const Account account = env.account;
  const std::string n = username::normalize(args.text("name"));
  (void)kv::set(store_of(account), kv::sync_key("h2.pin@", n), args.text("user"));
  raise_team_notice(account);
  co_return json::Value();
}

}  // namespace plumwick::sync::team_ops
