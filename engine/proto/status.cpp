/*
 * Turns a team event into a JSON object and compiles the codecs of two status records. The kind of
 * the event alone decides the tag under "t" and the members that follow it; fields the kind does
 * not use are left out, even when they are set.
 */
#include "engine/proto/status.h"

namespace plumwick::proto {

json::Value to_value(const SyncEvent& e) {
  using K = SyncEvent::Kind;
  json::Object o;
  const auto put = [&](const char* key, const std::string& v) { o.insert(key, v); };
  switch (e.kind) {
    case K::removed_from_space:
      o.insert("t", "removedFromSpace");
      put("space", e.space);
      put("name", e.name);
      break;
    case K::roster_invalid:
      o.insert("t", "rosterInvalid");
      put("space", e.space);
      put("why", e.why);
      break;
    case K::identity_changed:
      o.insert("t", "identityChanged");
      put("user", e.user);
      break;
    case K::page_unshared:
      o.insert("t", "pageUnshared");
      put("space", e.space);
      put("doc", e.doc);
      break;
    case K::page_shared_with_me:
      o.insert("t", "pageSharedWithMe");
      put("space", e.space);
      put("doc", e.doc);
      put("title", e.title);
      put("by", e.by);
      break;
    // Both kinds carry the same members, so they share a branch and differ only in the tag.
    case K::member_joined:
    case K::member_left:
      o.insert("t", e.kind == K::member_joined ? "memberJoined" : "memberLeft");
      put("space", e.space);
      put("user", e.user);
      break;
    case K::role_changed:
      o.insert("t", "roleChanged");
      put("space", e.space);
      put("user", e.user);
      put("role", e.role);
      break;
    case K::keys_rotated:
      o.insert("t", "keysRotated");
      put("space", e.space);
      // The epoch is a number, so it bypasses put, which takes texts.
      o.insert("epoch", e.epoch);
      break;
  }
  return o;
}


PW_PROTO_INSTANTIATE(RefusedPage);
PW_PROTO_INSTANTIATE(SyncStatus);

}  // namespace plumwick::proto
