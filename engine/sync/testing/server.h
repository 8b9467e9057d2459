// The protocol-2 sync test server: the state, the route table and the
// listener, started together. It keeps the sealed bytes it is given and
// decrypts and signs nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/error.h"

namespace plumwick::sync_test {

struct ServerOptions {
  std::uint16_t port = 0;         // 0: a free port
  std::string state_file;         // empty: memory only
  std::filesystem::path ca_dir;   // empty: a self-signed certificate
  bool expired = false;           // the self-signed certificate's validity has ended
};

class SyncTestServer {
 public:
  static Result<std::unique_ptr<SyncTestServer>> start(const ServerOptions& options);
  ~SyncTestServer();

  const std::string& url() const;
  const std::string& pin() const;
  const std::string& admin_token() const;
  // The pairing text that names this server and its pin.
  const std::string& bootstrap() const;
  // {"url":...,"pin":...,"bootstrap":...,"admin":...}
  std::string start_line() const;
  void stop();

 private:
  struct Impl;
  explicit SyncTestServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace plumwick::sync_test
