// sync_test_server [--port N] [--state FILE] [--ca DIR] [--expired]
//
// Prints one JSON line ({"url","pin","bootstrap","admin"}) and serves until
// SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/sync/testing/server.h"

int main(int argc, char** argv) {
  using namespace plumwick::sync_test;
  ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--expired") {
      options.expired = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "usage: sync_test_server [--port N] [--state FILE] [--ca DIR] [--expired]\n");
      return 2;
    }
    const std::string value = argv[++i];
    if (a == "--port") {
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (!end || *end || port < 0 || port > 65535) {
        std::fprintf(stderr, "sync_test_server: bad port %s\n", value.c_str());
        return 2;
      }
      options.port = static_cast<std::uint16_t>(port);
    } else if (a == "--state") {
      options.state_file = value;
    } else if (a == "--ca") {
      options.ca_dir = value;
    } else {
      std::fprintf(stderr, "usage: sync_test_server [--port N] [--state FILE] [--ca DIR] [--expired]\n");
      return 2;
    }
  }

  // Block the stop signals in every thread; this one waits for them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto server = SyncTestServer::start(options);
  if (!server) {
    std::fprintf(stderr, "sync_test_server: %s\n", server.error().message.c_str());
    return 1;
  }
  std::printf("%s\n", (*server)->start_line().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop_signals, &sig);
  // Connection threads may still hold the server: stop it (this waits for a
  // handler in progress and lets no other start) and leave without
  // destroying it.
  (*server)->stop();
  (void)server->release();
  std::_Exit(0);
}
