// The interface's views of invitations, invitation codes, join requests and
// looked-up people, as team operations and commands answer them. Each view
// becomes a JSON object with every member in declaration order and null for
// none (`proto::to_value`); views are never read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crdt/json/json.h"
#include "engine/proto/codec.h"
#include "engine/proto/join_requests.h"
#include "engine/proto/users.h"

namespace plumwick::proto {

// Plain numbers start at 0 and optionals start empty, so the two kinds differ when left unset:
// `revoked_at` goes out as null, but `expires_at` goes out as 0. Code that builds this view has to
// fill each plain member itself.
struct InviteLinkView {
  std::string id;
  std::string space_id;
  std::optional<std::string> page_id;
  std::string role;
  std::string created_by;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  std::int64_t max_uses = 0;
  std::int64_t uses = 0;
  std::optional<std::int64_t> revoked_at;
  std::optional<std::string> label;
};

struct InviteCodeView {
  std::string code;
  std::string invite_id;
  std::int64_t expires_at = 0;
  std::string server;
};

// Holds the link and the code by value, so both structs must be defined above it. In the JSON they
// become nested objects under "invite" and "code", the latter null when there is no code.
struct InviteScreen {
  InviteLinkView invite;
  std::string app_text;
  std::optional<std::string> web_text;
  std::optional<InviteCodeView> code;
};

struct InvitePreview {
  std::string invite_id;
  std::string server;
  // Starts as the empty string, which is neither of the two values, so it has to be set before the
  // view is written.
  std::string kind;  // "space" or "page"
  std::string space_id;
  std::string title;
  std::optional<json::Value> icon;  // passed through as it is
  std::string role;
  std::string invited_by;
  std::string invited_by_name;
  std::optional<std::string> invited_by_username;
  std::int64_t expires_at = 0;
  bool has_account = false;
  bool already_joined = false;
  // Empty when there is no problem to report, which reaches the interface as null rather than as
  // an empty string.
  std::optional<std::string> problem;  // "invite_revoked", "invite_expired" or "invite_used"
  bool request_only = false;
  // The record was checked against a key this account already trusted for
  // the inviter, not only against the key the package itself names.
  bool invited_by_verified = false;
};

struct AccessRequestView {
  std::string space_id;
  std::optional<std::string> page_id;
  bool requested = false;
  std::optional<std::string> recovery_phrase;
};

// `person` is written through `Members<PersonView>` of users.h as a nested object, so its trust
// state appears there as text: `TrustState::verified` becomes "verified".
struct PersonLookupView {
  std::string username;
  PersonView person;
  std::optional<std::string> previous_user_id;
  bool known = false;
  bool already_member = false;
};

// A join request as the space's managers see it, and one the user sent: the
// stored records themselves, every member written.
using JoinRequestView = Req;
using MyJoinRequestView = MyReq;

// The tuple, not the struct, decides what is written: a member added to the struct alone still
// compiles but never reaches the JSON. The key strings are what the interface sees, so renaming
// `space_id` in C++ changes nothing there as long as "spaceId" stays.
template <>
struct Members<InviteLinkView> {
  static constexpr std::string_view name = "InviteLinkView";
  // The return type is deduced from the tuple, so the body has to be visible before any code that
  // calls it; it cannot move to views.cpp.
  static auto members() {
    using R = InviteLinkView;
    return std::tuple{req("id", &R::id),
                      req("spaceId", &R::space_id),
                      opt_null("pageId", &R::page_id),
                      req("role", &R::role),
                      req("createdBy", &R::created_by),
                      req("createdAt", &R::created_at),
                      req("expiresAt", &R::expires_at),
                      req("maxUses", &R::max_uses),
                      req("uses", &R::uses),
                      opt_null("revokedAt", &R::revoked_at),
                      opt_null("label", &R::label)};
  }
};

template <>
struct Members<InviteCodeView> {
  static constexpr std::string_view name = "InviteCodeView";
  static auto members() {
    using R = InviteCodeView;
    return std::tuple{req("code", &R::code), req("inviteId", &R::invite_id), req("expiresAt", &R::expires_at),
                      req("server", &R::server)};
  }
};

template <>
struct Members<InviteScreen> {
  static constexpr std::string_view name = "InviteScreen";
  static auto members() {
    using R = InviteScreen;
    return std::tuple{req("invite", &R::invite), req("appText", &R::app_text), opt_null("webText", &R::web_text),
                      opt_null("code", &R::code)};
  }
};

template <>
struct Members<InvitePreview> {
  static constexpr std::string_view name = "InvitePreview";
  static auto members() {
    using R = InvitePreview;
    // `opt_null` goes with the `std::optional` members and `req` with the others; making a member
    // optional means changing its entry here too. The order of the entries follows the struct and
    // should be kept in step with it.
    return std::tuple{req("inviteId", &R::invite_id),
                      req("server", &R::server),
                      req("kind", &R::kind),
                      req("spaceId", &R::space_id),
                      req("title", &R::title),
                      opt_null("icon", &R::icon),
                      req("role", &R::role),
                      req("invitedBy", &R::invited_by),
                      req("invitedByName", &R::invited_by_name),
                      opt_null("invitedByUsername", &R::invited_by_username),
                      req("expiresAt", &R::expires_at),
                      req("hasAccount", &R::has_account),
                      req("alreadyJoined", &R::already_joined),
                      opt_null("problem", &R::problem),
                      req("requestOnly", &R::request_only),
                      req("invitedByVerified", &R::invited_by_verified)};
  }
};

template <>
struct Members<AccessRequestView> {
  static constexpr std::string_view name = "AccessRequestView";
  static auto members() {
    using R = AccessRequestView;
    return std::tuple{req("spaceId", &R::space_id), opt_null("pageId", &R::page_id), req("requested", &R::requested),
                      opt_null("recoveryPhrase", &R::recovery_phrase)};
  }
};

template <>
struct Members<PersonLookupView> {
  static constexpr std::string_view name = "PersonLookupView";
  static auto members() {
    using R = PersonLookupView;
    // `previous_user_id` is the one member here that can be null; the two flags are written as
    // false when they were never set.
    return std::tuple{req("username", &R::username), req("person", &R::person),
                      opt_null("previousUserId", &R::previous_user_id), req("known", &R::known),
                      req("alreadyMember", &R::already_member)};
  }
};

// Each line here pairs with a `PW_PROTO_INSTANTIATE_WRITER` line in views.cpp, so a new view needs
// both. These stay below the `Members` specialisations, since a specialisation must be declared
// before anything instantiates it.
PW_PROTO_EXTERN_WRITER(InviteLinkView);
PW_PROTO_EXTERN_WRITER(InviteCodeView);
PW_PROTO_EXTERN_WRITER(InviteScreen);
PW_PROTO_EXTERN_WRITER(InvitePreview);
PW_PROTO_EXTERN_WRITER(AccessRequestView);
PW_PROTO_EXTERN_WRITER(PersonLookupView);

}  // namespace plumwick::proto
