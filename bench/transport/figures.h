// The figures of bench/transport, each in its own file; main.cpp starts the
// sync test server once and runs them.
#pragma once

namespace plumwick::sync_test {
class ServerProcess;
}

namespace plumwick::bench {

// create_account_ms (median of `runs`), with the Argon2id seal as reference.
int create_account_figure(const sync_test::ServerProcess& server, int runs);

}  // namespace plumwick::bench
