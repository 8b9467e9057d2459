// The figures of bench/transport, each in its own file; main.cpp starts the
// sync test server once and runs them.
#pragma once

namespace plumwick::sync_test {
class ServerProcess;
}

namespace plumwick::bench {

// create_account_ms (median of `runs`), with the Argon2id seal as reference.
int create_account_figure(const sync_test::ServerProcess& server, int runs);
// me_1000_sequential_p50 and list_docs_200_concurrent, each against the same
// requests on one kept raw TLS connection.
int request_figures(const sync_test::ServerProcess& server);

}  // namespace plumwick::bench
