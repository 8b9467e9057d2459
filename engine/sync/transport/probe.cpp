/*
 * Asks one server for its "/v2/info", refuses it unless it lists protocol 2, and adds the
 * addresses it advertises to the transport's server lists. Those lists are changed under
 * `state_mu_`, and the change is announced once, after the lock is released.
 */
#include <algorithm>

#include "engine/proto/server_info.h"
#include "engine/sync/base/server_urls.h"
#include "engine/sync/transport/text.h"
#include "engine/sync/transport/transport.h"

namespace plumwick::transport {
namespace {

ExchangeFailure unsupported() {
  return SyncError::server("unsupported_protocol", "server does not speak protocol 2");
}

}  // namespace

boost::asio::awaitable<ExchangeResult<proto::ServerInfoV2>> Transport::probe(std::string base) {
  Checked<Response, SendError> sent = co_await send(base, "GET", "/v2/info", std::nullopt, {}, RequestBody::none(), false, kSmallAnswer);
  if (!sent) co_return std::unexpected(ExchangeFailure(std::move(sent).error()));
  const Response& res = *sent;
  if (res.status == 404) co_return std::unexpected(unsupported());
  if (!res.ok()) co_return std::unexpected(ExchangeFailure(read_error(res)));
  if (res.body_error) co_return std::unexpected(ExchangeFailure(SendError{SendError::Kind::network, *res.body_error}));
  Result<proto::ServerInfoV2> info = proto::read<proto::ServerInfoV2>(lossy_utf8(res.body));
  if (!info) co_return std::unexpected(ExchangeFailure(SyncError::internal("bad /v2/info: " + info.error().message)));
  // The 2 may stand anywhere: [3,2] passes, [1,3] does not.
  if (std::ranges::find(info->protocols, 2) == info->protocols.end()) co_return std::unexpected(unsupported());

  bool learned = false;
  {
    std::lock_guard lock(state_mu_);
    std::vector<std::string> urls = new_server_urls(info->urls, servers_);
    // The public address is compared with the addresses learned just above too, so one named in
    // both places is added once.
    std::vector<std::string> known = servers_;
    known.insert(known.end(), urls.begin(), urls.end());
    std::vector<std::string> public_url;
    if (info->public_url) public_url = new_server_urls({*info->public_url}, known);
    learned = !urls.empty() || !public_url.empty();
    servers_.insert(servers_.end(), urls.begin(), urls.end());
    for (const std::string& p : public_url) {
      servers_.push_back(p);
      // Only the public address also joins the system-roots list, whose servers are checked by an
      // authority instead of the pin.
      system_roots_.push_back(p);
    }
  }
  if (learned) notify_servers_changed();
  co_return std::move(*info);
}

}  // namespace plumwick::transport
