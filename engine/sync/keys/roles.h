// Space roles, strongest first: "owner", "admin", "editor", "commenter",
// "reader". Roles are compared byte for byte; any other text (another case,
// spaces around it, a guest's "guest", the empty text) is no role and ranks
// nowhere. Every question about who may do what in a space goes through the
// comparisons here.
#pragma once

#include <string_view>

namespace plumwick::sync::role {

// 5 owner, 4 admin, 3 editor, 2 commenter, 1 reader, 0 anything else.
constexpr int rank(std::string_view role) {
  if (role == "owner") return 5;
  if (role == "admin") return 4;
  if (role == "editor") return 3;
  if (role == "commenter") return 2;
  if (role == "reader") return 1;
  return 0;
}

// Both are roles and `role` is `minimum` or stronger.
constexpr bool at_least(std::string_view role, std::string_view minimum) {
  const int r = rank(role);
  const int m = rank(minimum);
  return r > 0 && m > 0 && r >= m;
}

// "own" needs "owner"; "manage" "admin"; "write", "create_doc" and
// "delete_doc" "editor"; "comment" "commenter"; "read" "reader". Any other
// right is refused.
constexpr bool allows(std::string_view role, std::string_view right) {
  if (right == "own") return at_least(role, "owner");
  if (right == "manage") return at_least(role, "admin");
  if (right == "write" || right == "create_doc" || right == "delete_doc") return at_least(role, "editor");
  if (right == "comment") return at_least(role, "commenter");
  if (right == "read") return at_least(role, "reader");
  return false;
}

// A role that can be given to a member: never "owner".
constexpr bool is_grantable(std::string_view role) {
  return role == "admin" || role == "editor" || role == "commenter" || role == "reader";
}

// The kinds of a page share.
constexpr bool is_share_kind(std::string_view kind) { return kind == "edit" || kind == "comment" || kind == "read"; }

constexpr bool can_grant(std::string_view actor, std::string_view role) {
  return at_least(actor, "admin") && is_grantable(role);
}

constexpr bool can_manage(std::string_view actor, std::string_view other) {
  return at_least(actor, "admin") && other != "owner";
}

// Whether a role may give `role` as a member role or, for a page share, as
// a share kind.
constexpr bool can_assign(std::string_view actor, std::string_view role, bool page_share) {
  if (!at_least(actor, "admin")) return false;
  return page_share ? is_share_kind(role) : is_grantable(role);
}

// Which roster entry types an author of `author_role` may append.
constexpr bool may_append(std::string_view type, std::string_view author_role, bool author_is_target) {
  if (type == "add" || type == "role" || type == "rotate") return at_least(author_role, "admin");
  if (type == "remove")
    return author_is_target ? rank(author_role) > 0 && author_role != "owner" : at_least(author_role, "admin");
  if (type == "profile") return author_is_target;
  return false;
}

}  // namespace plumwick::sync::role

namespace plumwick::sync {

// "write" needs "edit"; "comment" "edit" or "comment"; "read" any kind.
constexpr bool share_kind_covers(std::string_view kind, std::string_view right) {
  if (right == "write") return kind == "edit";
  if (right == "comment") return kind == "edit" || kind == "comment";
  if (right == "read") return role::is_share_kind(kind);
  return false;
}

}  // namespace plumwick::sync
