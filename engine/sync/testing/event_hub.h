// The test server's live-event hub: the open live sockets, whose device each
// one is, the documents each one follows, and what is sent to them. Route
// handlers publish through it (a bare push to users, a stored change to a
// space's other devices); the live endpoint attaches and detaches sockets
// and hands it subscriptions and presence. Every socket has a bounded queue
// of outgoing frames: a socket whose queue is full (a slow or dead client)
// is dropped, and nobody else waits for it. Thread-safe; nothing here waits
// for a socket.
//
// Audiences are user ids (the members of the space concerned, read by the
// caller under the server's lock); a frame goes to every socket of those
// users' devices, never to the socket or device that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/proto/events.h"

namespace plumwick::sync_test {

// One live socket as the hub sees it. Both calls return at once.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Queues one text frame; false when the queue is full.
  virtual bool send(std::string frame) = 0;
  // Closes the socket once the frames already queued are written.
  virtual void close() = 0;
  // Closes the socket now, dropping what is queued.
  virtual void drop() = 0;
};

class EventHub {
 public:
  using SocketId = std::uint64_t;

  // ---- publishing (route handlers) ---------------------------------------

  // The bare push {"t": kind} ("inbox", "roster", "shares", "keys") to
  // every socket of these users.
  void notify(const std::vector<std::string>& users, std::string_view kind);
  void notify(const std::string& user, std::string_view kind);
  // A change stored at `change.seq` in `space`, pushed by `from_device`:
  // {"t":"change","space","seq","change","prev"} to the sockets of `users`
  // that follow the change's document, {"t":"seq","space","seq"} to their
  // other sockets; nothing to `from_device`.
  void change_stored(const std::vector<std::string>& users, const std::string& from_device, const std::string& space,
                     const proto::ChangeDto& change, std::int64_t prev);
  // {"t":"revoked"} to the device's sockets, which are then closed.
  void revoke(const std::string& device);

  // ---- sockets (the live endpoint) ---------------------------------------

  // Registers a socket of `device` (of `user`) and queues its greeting
  // {"t":"hello","id":N}, N > 0 being the returned id.
  SocketId attach(const std::string& user, const std::string& device, std::shared_ptr<EventSink> sink);
  // Forgets the socket; its device leaves the documents no other socket of
  // it follows.
  void detach(SocketId id);
  // Replaces the documents the socket follows and echoes them
  // ({"t":"sub","docs"}). `docs` are the ones the caller checked, each with
  // the users who may see presence on it. A document this device newly
  // follows is announced ({"t":"presence","doc","from","code":"join"}) to
  // the other devices following it; a document this socket newly follows
  // brings it the joins of those devices. One the device no longer follows
  // is announced as "leave".
  struct Followed {
    std::string doc;
    std::vector<std::string> users;
  };
  void follow(SocketId id, const std::vector<Followed>& docs);
  // Relays {"t":"presence","doc","from","data"} to the sockets of `users`
  // whose other devices follow `doc`; nothing when `id` does not follow it.
  void presence(SocketId id, const std::string& doc, const std::string& data, const std::vector<std::string>& users);
  // Queues one event to the socket itself (answers such as "ack").
  void reply(SocketId id, const proto::EventV2& event);
  // Closes every socket at once (the server is stopping).
  void close_all();

  std::size_t socket_count() const;

 private:
  struct Socket {
    std::string user;
    std::string device;
    std::shared_ptr<EventSink> sink;
    std::set<std::string> docs;
  };
  // Under `mu_`: queues `frame` to a socket, marking it for dropping when
  // its queue is full.
  void send_locked(SocketId id, Socket& s, const std::string& frame);
  // Under `mu_`: drops the sockets marked full, announcing their leaves.
  void drop_full_locked();
  // Under `mu_`: whether another socket of `device` than `except` follows `doc`.
  bool device_follows_locked(const std::string& device, const std::string& doc, SocketId except) const;
  // Under `mu_`: "leave" of `device` on `doc` to the other devices following it.
  void announce_leave_locked(const std::string& device, const std::string& doc);
  void remove_locked(SocketId id);

  mutable std::mutex mu_;
  std::map<SocketId, Socket> sockets_;
  std::vector<SocketId> full_;
  SocketId next_id_ = 1;
};

}  // namespace plumwick::sync_test
