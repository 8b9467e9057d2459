// The transports the account code builds: a short-lived one for a code's or
// an address's servers, and an account's own from its credentials.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "engine/proto/credentials.h"
#include "engine/sync/transport/transport.h"

namespace plumwick::account {

// The servers with the pin (empty: the system's roots for all).
std::shared_ptr<transport::Transport> new_transport(boost::asio::any_io_executor executor,
                                                    std::vector<std::string> servers, std::string_view pin);
// From the credentials' endpoints when they hold any, else from their
// servers and pin.
std::shared_ptr<transport::Transport> transport_for(boost::asio::any_io_executor executor,
                                                    const proto::AccountCredentials& credentials);

// The limits and trust roots of every transport made here (tests shorten
// them or name their own authority).
void set_transport_options(transport::TransportOptions options);

}  // namespace plumwick::account
