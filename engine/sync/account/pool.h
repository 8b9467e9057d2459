// The executor of the runtime's blocking pool, where the account tasks run
// their Argon2id work.
#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace plumwick::account {

using Pool = boost::asio::any_io_executor;

}  // namespace plumwick::account
