// One running copy per data folder: a second start hands its arguments to
// the running one and ends.
//
// The running copy listens on a Unix domain socket in the data folder (a
// folder only this user can enter). A second start connects, sends its
// arguments and waits for the acknowledgement. Connections from another
// user are refused (the peer's credentials are checked), and a message
// larger than 64 KiB or malformed is dropped.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/error.h"

namespace plumwick::desktop::platform {

class SingleInstance {
 public:
  // The arguments were handed to the running copy.
  struct HandedOver {};
  using Claim = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;

  // Becomes the running copy, or hands `args` over to the one already
  // running. An error when the socket can be neither reached nor made.
  static Result<Claim> claim(const std::filesystem::path& socket_path, const std::vector<std::string>& args);

  ~SingleInstance();  // stops listening and removes the socket
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Receives the arguments of each later start, on the listener's thread.
  // Arguments that arrived before a handler was set are handed to it at once.
  void set_handler(std::function<void(std::vector<std::string>)> handler);

  struct State;

 private:
  explicit SingleInstance(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The socket's place: DATA/"instance.sock".
std::filesystem::path instance_socket(const std::filesystem::path& data_dir);

}  // namespace plumwick::desktop::platform
