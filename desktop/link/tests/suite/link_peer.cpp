// A stand-in for another suite application (the mail application, the
// dock), for the tests that run the real executable beside it. It speaks
// the link as those applications do, through the link library:
//
//   link_peer manifest APP          publishes APP's manifest naming this program
//   link_peer serve APP DELAY_MS    publishes it and answers APP's actions,
//                                   each after DELAY_MS, until it is ended;
//                                   prints "ready", then "got ACTION PAYLOAD"
//                                   for every request it answers
//   link_peer call FROM ACTION JSON sends one request to "note" claiming to
//                                   be FROM; prints the reply line, or
//                                   "error CODE: TEXT"
//
// The link folder and the sockets' folder come from the environment
// ($QUORVEX_LINK_DIR, $XDG_RUNTIME_DIR), as for the applications themselves.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "crdt/json/json.h"
#include "link/manifest.h"
#include "link/suite_apps.h"
#include "link/transport/client.h"
#include "link/transport/server.h"

namespace {

using namespace plumwick;
namespace fs = std::filesystem;

int usage() {
  std::cerr << "link_peer manifest APP | serve APP DELAY_MS | call FROM ACTION JSON\n";
  return 2;
}

bool publish(const std::string& app) {
  const link::SuiteApp* row = link::suite_app_by_id(app);
  auto folder = link::apps_dir();
  if (!row || !folder) return false;
  link::Manifest m;
  m.app = app;
  m.version = "9.9.9";
  m.actions.assign(row->actions.begin(), row->actions.end());
  m.pipe = "quorvex-" + app;
  m.exe = fs::canonical("/proc/self/exe").string();
  std::error_code ec;
  fs::create_directories(*folder, ec);
  return link::write_manifest(m, *folder).has_value();
}

// The unread count for "mail.unread"; every other action the application's
// row lists (opening it, a page handed to it) is taken as shown.
link::Reply answer(const std::string& app, const link::Message& m) {
  const link::SuiteApp* row = link::suite_app_by_id(app);
  if (!row || !row->serves(m.action)) return link::Reply::failure(m.id, link::LinkError::not_served(m.action));
  std::cout << "got " << m.action << " " << json::to_text(m.payload) << std::endl;
  if (m.action == "mail.unread") return link::Reply::success(m.id, json::Object{{"count", 7}});
  return link::Reply::success(m.id, json::Object{{"shown", true}});
}

int serve(const std::string& app, int delay_ms) {
  if (!publish(app)) return 3;
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  auto handler = [app, delay_ms](const link::Message& m, const link::CallerInfo&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    return answer(app, m);
  };
  // Every request on a thread of its own: a slow answer holds nothing else.
  auto blocking = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  auto server = link::serve(io, app, handler, blocking);
  if (!server) {
    std::cout << "error " << server.error().fmt() << std::endl;
    return 4;
  }
  std::thread runner([&io] { io.run(); });
  std::cout << "ready" << std::endl;
  runner.join();  // serves until the test ends this process
  return 0;
}

int call(const std::string& from, const std::string& action, const std::string& payload) {
  auto value = json::parse(payload);
  if (!value) return usage();
  link::Message m;
  m.id = "peer-" + std::to_string(::getpid()) + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  m.from = from;
  m.action = action;
  m.payload = std::move(*value);
  auto reply = link::client_request("note", m);
  if (!reply) {
    std::cout << "error " << reply.error().code() << ": " << reply.error().fmt() << std::endl;
    return 0;
  }
  std::cout << reply->to_json() << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  if (mode == "manifest" && argc == 3) return publish(argv[2]) ? 0 : 3;
  if (mode == "serve" && argc == 4) return serve(argv[2], std::stoi(argv[3]));
  if (mode == "call" && argc == 5) return call(argv[2], argv[3], argv[4]);
  return usage();
}
