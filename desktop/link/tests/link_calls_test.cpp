/*
 * Checks the blocking client calls of the link, first against a real server in the same process,
 * then without a peer. The fixture points the link's folders into a temporary directory and runs
 * the server's io_context on a thread of its own, so `mail_unread` can block the test thread while
 * the answer is made elsewhere. A test first installs a manifest and then sets the answer; either
 * step can be left out to check the case without it.
 */
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <stdexcept>
#include <thread>

#include "common/testing/env_var.h"
#include "common/testing/temp_dir.h"
#include "desktop/link/link_calls.h"
#include "link/manifest.h"
#include "link/transport/server.h"

namespace plumwick::desktop {
namespace link_calls_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using plumwick::testing::EnvVar;
using plumwick::testing::TempDir;

// The runtime directory must be open to its owner alone, so permissions left by the creation mask
// are replaced.
fs::path private_dir(const fs::path& p) {
  fs::create_directories(p);
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// A stand-in mail application on a socket of its own, answering
// "mail.unread" with whatever the case says.
class MailPeer : public ::testing::Test {
 protected:
  MailPeer() {
    // Started in the constructor's body, when all members exist. The work guard keeps `run` from
    // returning while there is nothing to do yet.
    thread_ = std::thread([this] { io_.run(); });
  }
  ~MailPeer() override {
    // The order matters: the server stops, then the guard is released so that `run` can return,
    // then the thread is joined. The pool comes last because a handler still running on the thread
    // may post a job to it.
    server_.stop();
    work_.reset();
    thread_.join();
    pool_.join();
  }
  void install(std::vector<std::string> actions) {
    link::Manifest m;
    m.app = "mail";
    m.version = "1";
    m.exe = "/bin/sh";
    m.actions = std::move(actions);
    ASSERT_TRUE(link::write_manifest(m, *link::apps_dir()));
  }
  void answer(std::function<link::Reply(const link::Message&)> fn) {
    // Answers are made on the pool, so a slow one does not hold up the thread that does the socket
    // work.
    auto s = link::serve(
        io_, "mail", [fn](const link::Message& m, const link::CallerInfo&) { return fn(m); },
        [this](std::function<void()> job) { asio::post(pool_, std::move(job)); });
    ASSERT_TRUE(s) << s.error().fmt();
    server_ = *s;
  }

  // Stays first: the variables below take their paths from it, and members are destroyed in
  // reverse order, so the directory outlives the server and the threads.
  TempDir tmp_;
  EnvVar runtime_{"XDG_RUNTIME_DIR", private_dir(tmp_.path() / "run").string()};
  EnvVar link_{"QUORVEX_LINK_DIR", (tmp_.path() / "link").string()};
  EnvVar local_{"LOCALAPPDATA", std::nullopt};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  asio::thread_pool pool_{2};
  std::thread thread_;
  link::ServerHandle server_;
};

TEST_F(MailPeer, UnreadCountOnlyFromAPlainCount) {
  EXPECT_EQ(mail_unread(), std::nullopt);  // not installed
  install({"mail.compose"});
  EXPECT_EQ(mail_unread(), std::nullopt);  // does not list the action: no call

  install({"mail.unread", "mail.compose", "app.open"});
  std::atomic<int> asked{0};
  // The handler reads `result` and `fails` by reference from another thread. They are changed only
  // between calls, and `mail_unread` blocks until its call is over.
  json::Value result;
  bool fails = false;
  answer([&](const link::Message& m) {
    ++asked;
    if (fails) return link::Reply::failure(m.id, link::LinkError::disabled());
    return link::Reply::success(m.id, result);
  });
  struct Case {
    json::Value result;
    bool fails;
    std::optional<std::uint64_t> count;
  };
  // Only a non-negative whole number under "count" is taken; 0 is a count and not the same as
  // none. In the last case the peer answers with an error, so its 7 is not sent at all.
  const Case cases[] = {
      {json::Object{{"count", 7}}, false, 7},
      {json::Object{{"count", 0}}, false, 0},
      {json::Object{{"count", -1}}, false, std::nullopt},
      {json::Object{{"count", 2.5}}, false, std::nullopt},
      {json::Object{{"count", "3"}}, false, std::nullopt},
      {json::Object{}, false, std::nullopt},
      {json::Value(4), false, std::nullopt},
      {json::Object{{"count", 7}}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    result = c.result;
    fails = c.fails;
    EXPECT_EQ(mail_unread(), c.count) << json::to_text(c.result);
  }
  // Eight cases, one question each: no answer is reused and no failed call is repeated.
  EXPECT_EQ(asked.load(), 8);
}

TEST(LinkCalls, OutcomesOfTheCallThread) {
  const std::thread::id caller = std::this_thread::get_id();
  CallOutcome ran = blocking_call([&]() -> CallOutcome {
    EXPECT_NE(std::this_thread::get_id(), caller);
    return link::Reply::success("abcdefgh", nullptr);
  });
  EXPECT_TRUE(std::holds_alternative<link::Reply>(ran));
  // An exception does not reach the caller; it comes back as the text alternative, which
  // `SuiteLink::request` turns into an io error.
  CallOutcome broke = blocking_call([]() -> CallOutcome { throw std::runtime_error("x"); });
  EXPECT_EQ(std::get<std::string>(broke), "link: hilo caído");

  TempDir tmp;
  // An empty folder holds no manifest, so the call below ends at "not installed" and not at a
  // failed connection.
  EnvVar link_dir("QUORVEX_LINK_DIR", tmp.path().string());
  const link::Message m{1, new_message_id(), "note", "mail.unread", json::Object{}};
  EXPECT_EQ(m.id.size(), 32u);
  EXPECT_NE(m.id, new_message_id());
  CallOutcome absent = call_app("mail", m);
  EXPECT_EQ(std::get<link::LinkError>(absent).fmt(), "no instalada: mail");
}

}  // namespace link_calls_test
}  // namespace plumwick::desktop
