// Space roles and the rights they give: "own" only to "owner"; "manage" to
// "admin" and above; "write", "create_doc" and "delete_doc" to "editor" and
// above; "comment" to "commenter" and above; "read" to "reader" and above.
// Any other role (a guest's among them) or right gives nothing.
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

constexpr bool allows(std::string_view role, std::string_view right) {
  const int r = rank(role);
  if (right == "own") return r >= 5;
  if (right == "manage") return r >= 4;
  if (right == "write" || right == "create_doc" || right == "delete_doc") return r >= 3;
  if (right == "comment") return r >= 2;
  if (right == "read") return r >= 1;
  return false;
}

}  // namespace plumwick::sync::role
