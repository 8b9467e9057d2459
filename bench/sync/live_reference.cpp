/*
 * Times a stored change record as it passes through the test server from one socket to another.
 * The record text comes out of the server's database, is parsed once, and is sent again under a
 * document made for the measurement. Accounts, memberships, document and subscriptions are set up
 * in that order before the first push. Failures in the timed path go to standard error and come
 * back as an empty result.
 */
#include "bench/sync/live_reference.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>

#include "engine/crypto/pairing.h"
#include "engine/proto/changes.h"
#include "engine/proto/docs.h"
#include "engine/proto/events.h"
#include "engine/store/sqlite.h"
#include "engine/sync/testing/live_client.h"
#include "engine/sync/testing/test_accounts.h"

namespace plumwick::bench::sync {

namespace {

constexpr const char *kSpace = "benchref";
constexpr const char *kDoc = "benchref-doc";

void say(const std::string &why) {
  std::fprintf(stderr, "live socket reference: %s\n", why.c_str());
}

// An open socket that has read its greeting and follows the document.
std::unique_ptr<sync_test::TestSocket>
follower(sync_test::ServerProcess &server, const std::string &token) {
  auto s = sync_test::TestSocket::open(server.port, server.pin, token);
  if (!s) {
    say(s.error().message);
    return nullptr;
  }
  // The greeting is taken off the socket first, so that the next event read can be checked as the
  // answer to the subscription.
  auto hello = (*s)->next();
  if (!hello || hello->t != "hello") {
    say("no greeting");
    return nullptr;
  }
  proto::EventV2 sub;
  sub.t = "sub";
  sub.docs = std::vector<std::string>{kDoc};
  if (!(*s)->send(sub)) {
    say("sub not sent");
    return nullptr;
  }
  // Waiting for the echo keeps a push from being timed before the server has answered the
  // subscription.
  auto echo = (*s)->next();
  if (!echo || echo->t != "sub") {
    say("sub not echoed");
    return nullptr;
  }
  return std::move(*s);
}

} // namespace

// A file that does not open, a failed query and an empty table all give nullopt. Rows with equal
// `at` are ordered by `seq`.
std::optional<std::string> last_stored_change(const std::string &state_file) {
  auto db = store::Db::open(state_file, SQLITE_OPEN_READONLY);
  if (!db)
    return std::nullopt;
  auto q = db->prepare(
      "SELECT body FROM changes ORDER BY at DESC, seq DESC LIMIT 1");
  if (!q || !q->step().value_or(false))
    return std::nullopt;
  return q->row().text(0);
}

std::vector<double> live_socket_rounds(sync_test::ServerProcess &server,
                                       const std::string &record, int rounds) {
  auto dto = proto::read<proto::ChangeDto>(record);
  if (!dto) {
    say("the change record does not read: " + dto.error().message);
    return {};
  }
  sync_test::TestClient client(server.port, server.pin);
  const auto code = crypto::pairing::decode_pairing_code(server.bootstrap);
  if (!code) {
    say("bootstrap code");
    return {};
  }
  const sync_test::TestAccount a =
      sync_test::create_account(client, code->code, "benchref-a");
  const sync_test::TestAccount b =
      sync_test::create_account(client, code->code, "benchref-b");
  if (a.token.empty() || b.token.empty()) {
    say("accounts");
    return {};
  }
  for (const auto &[who, role] :
       {std::pair{&a, "owner"}, std::pair{&b, "editor"}}) {
    json::Object o{
        {"space", kSpace}, {"user", who->keys.user_id}, {"role", role}};
    auto joined =
        client.call("POST", "/admin/members",
                    json::to_text(json::Value(std::move(o))), server.admin);
    if (!joined || joined->status != 204) {
      say("members");
      return {};
    }
  }
  proto::CreateDocsRequest docs;
  docs.docs.push_back({kDoc, "page", {1, 1, "d3JhcHBlZA==", {}, {}}});
  auto created =
      client.call("POST", std::string("/v2/spaces/") + kSpace + "/docs",
                  transport::json_body(docs), a.token);
  if (!created || created->status != 200) {
    say("document");
    return {};
  }
  // The sender follows the document too, so its socket may carry events other than the answer to
  // its push.
  auto from = follower(server, a.token), to = follower(server, b.token);
  if (!from || !to)
    return {};

  std::vector<double> out;
  // The parsed record still names the document it was stored under; that and its optional stored
  // values are replaced or cleared once, for all rounds.
  dto->doc = kDoc;
  dto->seq.reset();
  dto->at.reset();
  dto->roster_seq.reset();
  for (int i = 0; i < rounds; ++i) {
    // Counter and push id both start at 1: with 60 rounds they run from 1 to 60.
    dto->ctr = i + 1;
    proto::EventV2 push;
    push.t = "push";
    push.space = kSpace;
    push.change = *dto;
    push.id = i + 1;
    // The clock starts before the send, so writing out the push counts towards the delay.
    const auto sent = std::chrono::steady_clock::now();
    if (!from->send(push)) {
      say("push not sent");
      return {};
    }
    for (;;) {
      auto e = to->next();
      if (!e) {
        say("no change: " + e.error().message);
        // Rounds already measured are dropped, so the caller gets either one value per round or
        // none.
        return {};
      }
      if (e->t == "change")
        break;
    }
    // Taken before the sender's answer is awaited, which keeps that wait out of the figure.
    out.push_back(std::chrono::duration<double, std::milli>(
                      std::chrono::steady_clock::now() - sent)
                      .count());
    // The answer is read off before the next push, so rounds never overlap; a nack ends the wait
    // as an ack does.
    for (;;) {
      auto e = from->next();
      if (!e) {
        say("no ack: " + e.error().message);
        return {};
      }
      if (e->t == "ack" || e->t == "nack")
        break;
    }
  }
  return out;
}

} // namespace plumwick::bench::sync
