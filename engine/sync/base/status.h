// The account's sync status as a latest-value channel: the scheduler, the
// outbox watcher and the live session change it, one modification at a
// time; its receivers (the status command, the shell's forwarder) read the
// newest value as JSON ({"state", "errorCode", "error", "lastSyncAt",
// "live", "pending"}) and can wait for the next change.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/channels.h"
#include "crdt/json/json.h"
#include "engine/proto/status.h"

namespace plumwick::sync {

using SyncStatus = proto::SyncStatus;
using StatusWatch = Watch<json::Value>;

class StatusCell {
 public:
  explicit StatusCell(SyncStatus initial);

  SyncStatus current() const;
  // Applies `change` under the cell's lock; receivers are told when the
  // value changed.
  void update(const std::function<void(SyncStatus&)>& change);
  StatusWatch::Receiver subscribe() const { return watch_.subscribe(); }
  // Wakes every receiver with "closed"; later updates are kept but no
  // longer published.
  void close() { watch_.close(); }

 private:
  mutable std::mutex mu_;
  SyncStatus value_;
  StatusWatch watch_;
};

// The last-sync entry's text as Unix milliseconds: decimal digits with an
// optional leading "+" or "-", within the signed 64-bit range; none for
// anything else.
std::optional<std::int64_t> parse_last_sync(const std::string& text);

}  // namespace plumwick::sync
