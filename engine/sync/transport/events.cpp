#include "engine/sync/transport/events.h"

namespace plumwick::transport {

struct EventConnection::Impl {};

EventConnection::EventConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
EventConnection::~EventConnection() = default;

boost::asio::awaitable<SyncResult<std::string>> EventConnection::read() {
  co_return fail(SyncError::internal("not open"));
}
boost::asio::awaitable<SyncResult<void>> EventConnection::write(std::string) {
  co_return fail(SyncError::internal("not open"));
}
boost::asio::awaitable<void> EventConnection::close() { co_return; }

std::string events_url(std::string_view base) {
  std::string url(base);
  if (auto p = url.find("https://"); p != std::string::npos) url.replace(p, 8, "wss://");
  if (auto p = url.find("http://"); p != std::string::npos) url.replace(p, 7, "ws://");
  return url + "/v2/events";
}

boost::asio::awaitable<SyncResult<std::shared_ptr<EventConnection>>> open_events(std::shared_ptr<Transport>,
                                                                                std::string) {
  co_return fail(SyncError::internal("events not built yet"));
}

}  // namespace plumwick::transport
