// Sync transport and account figures against the sync test server:
//   build/bin/transport
#include <cstdio>

#include "bench/transport/figures.h"
#include "engine/sync/testing/fixture.h"

int main() {
  auto server = plumwick::sync_test::ServerProcess::start();
  if (!server) {
    std::fprintf(stderr, "sync test server: %s\n", server.error().message.c_str());
    return 1;
  }
  const int requests = plumwick::bench::request_figures(**server);
  return plumwick::bench::create_account_figure(**server, 5) || requests;
}
