/*
 * Builds transports with one process-wide set of options kept behind a mutex. Both factory
 * functions pass on a copy taken at the moment of the call, so a change reaches only transports
 * made afterwards.
 */
#include "engine/sync/account/transports.h"

#include <mutex>

namespace plumwick::account {

namespace {

std::mutex options_mu;
// The reference may be used only while options_mu is held; current_options() makes its copy before
// the lock is released.
transport::TransportOptions& options() {
  static transport::TransportOptions o;
  return o;
}
transport::TransportOptions current_options() {
  std::lock_guard lock(options_mu);
  return options();
}

}  // namespace

void set_transport_options(transport::TransportOptions o) {
  std::lock_guard lock(options_mu);
  options() = std::move(o);
}

std::shared_ptr<transport::Transport> new_transport(boost::asio::any_io_executor executor,
                                                    std::vector<std::string> servers, std::string_view pin) {
  return transport::Transport::create(std::move(executor), std::move(servers), pin, {}, current_options());
}

std::shared_ptr<transport::Transport> transport_for(boost::asio::any_io_executor executor,
                                                    const proto::AccountCredentials& c) {
  // An endpoint list that is present but empty counts as absent.
  if (c.endpoints && !c.endpoints->empty()) {
    return transport::Transport::from_endpoints(std::move(executor), *c.endpoints, current_options());
  }
  return new_transport(std::move(executor), c.servers, c.cert_sha256);
}

}  // namespace plumwick::account
