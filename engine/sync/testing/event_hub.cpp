/*
 * Tracks the open sockets in one map and turns each publish, subscription or presence call into
 * frames queued on their sinks. Public methods that touch the map take `mu_` once and use the
 * `_locked` helpers, which expect it held. A refused send only marks the socket in `full_`, so
 * loops over `sockets_` can go on safely. Methods that send through `send_locked` therefore end
 * with `drop_full_locked`, which removes the marked sockets once no iteration is running.
 */
#include "engine/sync/testing/event_hub.h"

#include <algorithm>

namespace plumwick::sync_test {
namespace {

std::string frame_of(const proto::EventV2& e) { return proto::to_text(e); }

bool listed(const std::vector<std::string>& users, const std::string& user) {
  return std::find(users.begin(), users.end(), user) != users.end();
}

proto::EventV2 presence_event(const std::string& doc, const std::string& from) {
  proto::EventV2 e;
  e.t = "presence";
  e.doc = doc;
  e.from = from;
  return e;
}

}  // namespace

void EventHub::send_locked(SocketId id, Socket& s, const std::string& frame) {
  // A marked socket gets nothing more, and its id enters `full_` only once, so a single erase
  // later clears it.
  if (std::find(full_.begin(), full_.end(), id) != full_.end()) return;
  if (!s.sink->send(frame)) full_.push_back(id);
}

void EventHub::drop_full_locked() {
  // Dropping a socket announces its leaves, which may fill other queues.
  while (!full_.empty()) {
    // The id stays in `full_` while its socket is removed. Each pass takes one id out of the map
    // for good, so the loop ends even when leaves fill further queues.
    const SocketId id = full_.back();
    auto it = sockets_.find(id);
    if (it != sockets_.end()) {
      it->second.sink->drop();
      remove_locked(id);
    }
    // Found by value, because `remove_locked` may have appended ids. If `full_` was {7} and the
    // leaves of 7 filled socket 9, it is now {7, 9}, and popping the back would lose 9 without
    // dropping it.
    full_.erase(std::find(full_.begin(), full_.end(), id));
  }
}

bool EventHub::device_follows_locked(const std::string& device, const std::string& doc, SocketId except) const {
  for (const auto& [id, s] : sockets_)
    if (id != except && s.device == device && s.docs.contains(doc)) return true;
  return false;
}

void EventHub::announce_leave_locked(const std::string& device, const std::string& doc) {
  proto::EventV2 e = presence_event(doc, device);
  e.code = "leave";
  const std::string frame = frame_of(e);
  for (auto& [id, s] : sockets_)
    if (s.device != device && s.docs.contains(doc)) send_locked(id, s, frame);
}

void EventHub::remove_locked(SocketId id) {
  auto it = sockets_.find(id);
  if (it == sockets_.end()) return;
  // Taken out of the map before the follow checks, so the socket no longer counts as a follower.
  // That is why they pass 0 as the exception: ids start at 1, so 0 excludes no socket.
  Socket gone = std::move(it->second);
  sockets_.erase(it);
  for (const std::string& doc : gone.docs)
    if (!device_follows_locked(gone.device, doc, 0)) announce_leave_locked(gone.device, doc);
}

void EventHub::notify(const std::vector<std::string>& users, std::string_view kind) {
  proto::EventV2 e;
  e.t = std::string(kind);
  const std::string frame = frame_of(e);
  std::lock_guard lock(mu_);
  for (auto& [id, s] : sockets_)
    if (listed(users, s.user)) send_locked(id, s, frame);
  drop_full_locked();
}

void EventHub::notify(const std::string& user, std::string_view kind) { notify(std::vector<std::string>{user}, kind); }

void EventHub::change_stored(const std::vector<std::string>& users, const std::string& from_device,
                             const std::string& space, const proto::ChangeDto& change, std::int64_t prev) {
  proto::EventV2 seq;
  seq.t = "seq";
  seq.space = space;
  seq.seq = change.seq;
  // Copied while `seq` is complete but before `change` and `prev` are set, so the short frame
  // carries neither.
  proto::EventV2 full = seq;
  full.t = "change";
  full.change = change;
  full.prev = prev;
  const std::string seq_frame = frame_of(seq), change_frame = frame_of(full);
  std::lock_guard lock(mu_);
  for (auto& [id, s] : sockets_) {
    if (s.device == from_device || !listed(users, s.user)) continue;
    send_locked(id, s, s.docs.contains(change.doc) ? change_frame : seq_frame);
  }
  drop_full_locked();
}

void EventHub::revoke(const std::string& device) {
  proto::EventV2 e;
  e.t = "revoked";
  const std::string frame = frame_of(e);
  std::lock_guard lock(mu_);
  // Ids are collected first because `remove_locked` erases from the map being walked.
  std::vector<SocketId> ids;
  for (auto& [id, s] : sockets_)
    if (s.device == device) ids.push_back(id);
  for (SocketId id : ids) {
    Socket& s = sockets_.at(id);
    // Sent directly, not through `send_locked`: the socket is closed and removed next whatever the
    // result.
    s.sink->send(frame);
    s.sink->close();
    remove_locked(id);
  }
  drop_full_locked();
}

EventHub::SocketId EventHub::attach(const std::string& user, const std::string& device,
                                    std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(mu_);
  const SocketId id = next_id_++;
  Socket& s = sockets_[id] = Socket{user, device, std::move(sink), {}};
  proto::EventV2 hello;
  hello.t = "hello";
  hello.id = static_cast<std::int64_t>(id);
  // Queued under the same lock as the insertion, so no other frame can precede the greeting. If it
  // is refused, the socket is dropped at once and the returned id matches nothing; later calls
  // with it do nothing.
  send_locked(id, s, frame_of(hello));
  drop_full_locked();
  return id;
}

void EventHub::detach(SocketId id) {
  std::lock_guard lock(mu_);
  remove_locked(id);
  drop_full_locked();
}

void EventHub::follow(SocketId id, const std::vector<Followed>& docs) {
  std::lock_guard lock(mu_);
  auto it = sockets_.find(id);
  if (it == sockets_.end()) return;
  Socket& me = it->second;
  std::set<std::string> next;
  proto::EventV2 echo;
  echo.t = "sub";
  echo.docs.emplace();
  for (const Followed& f : docs)
    if (next.insert(f.doc).second) echo.docs->push_back(f.doc);
  // The new set is in place before any leave is checked, so `device_follows_locked` with 0 also
  // counts what this socket still follows.
  const std::set<std::string> before = std::exchange(me.docs, next);
  send_locked(id, me, frame_of(echo));

  for (const std::string& doc : before)
    if (!next.contains(doc) && !device_follows_locked(me.device, doc, 0)) announce_leave_locked(me.device, doc);
  for (const Followed& f : docs) {
    if (before.contains(f.doc)) continue;
    // Another socket of this device (one about to be noticed as gone,
    // say) may follow it already: the others heard of the device then, but
    // this socket still hears of them.
    const bool device_joins = !device_follows_locked(me.device, f.doc, id);
    proto::EventV2 join = presence_event(f.doc, me.device);
    join.code = "join";
    const std::string frame = frame_of(join);
    // Devices already reported to this socket for this document. If another device has two sockets
    // on it, both hear this device join, but this socket hears of that device once.
    std::set<std::string> present;
    for (auto& [other, s] : sockets_) {
      if (s.device == me.device || !s.docs.contains(f.doc) || !listed(f.users, s.user)) continue;
      if (device_joins) send_locked(other, s, frame);
      if (present.insert(s.device).second) {
        proto::EventV2 back = presence_event(f.doc, s.device);
        back.code = "join";
        send_locked(id, me, frame_of(back));
      }
    }
  }
  drop_full_locked();
}

void EventHub::presence(SocketId id, const std::string& doc, const std::string& data,
                        const std::vector<std::string>& users) {
  std::lock_guard lock(mu_);
  auto it = sockets_.find(id);
  // Also covers a socket dropped earlier for a full queue, whose id may still be in use by the
  // caller.
  if (it == sockets_.end() || !it->second.docs.contains(doc)) return;
  proto::EventV2 e = presence_event(doc, it->second.device);
  e.data = data;
  const std::string frame = frame_of(e);
  const std::string device = it->second.device;
  for (auto& [other, s] : sockets_)
    if (s.device != device && s.docs.contains(doc) && listed(users, s.user)) send_locked(other, s, frame);
  drop_full_locked();
}

void EventHub::reply(SocketId id, const proto::EventV2& event) {
  std::lock_guard lock(mu_);
  auto it = sockets_.find(id);
  if (it == sockets_.end()) return;
  send_locked(id, it->second, frame_of(event));
  drop_full_locked();
}

void EventHub::close_all() {
  std::lock_guard lock(mu_);
  for (auto& [id, s] : sockets_) s.sink->drop();
  sockets_.clear();
  // Marks would otherwise name sockets that are gone. No leaves are announced here, since nobody
  // remains to hear them.
  full_.clear();
}

std::size_t EventHub::socket_count() const {
  std::lock_guard lock(mu_);
  return sockets_.size();
}

}  // namespace plumwick::sync_test
