// A sync side for tests: it records what the desktop tells it and answers
// what the test put in.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "desktop/state/sync_side.h"

namespace plumwick::desktop::testing {

// The test fills the public fields with answers and reads the counters back. Only the counters
// (atomic) and `published` (under `mu`) are made for use across threads, so the other fields
// should be set before another thread can call in.
class FakeSync final : public SyncSide {
 public:
  // As a real side, one that goes away unstopped closes its channels (their
  // forwarders end).
  ~FakeSync() override {
    status_channel.close();
    team_channel.close();
  }
  // Counts each call, so a test can tell one stop from two. The destructor closes the same
  // channels but leaves this count alone.
  void stop() override {
    ++stops;
    status_channel.close();
    team_channel.close();
  }
  bool doc_is_live(std::string_view) override { return false; }

  std::optional<SyncCredentialsView> credentials() override { return creds; }
  // Reads from the same channel that subscribers listen to, so a test has one place to put a
  // status for both.
  json::Value status() override { return status_channel.current(); }
  std::optional<StatusChannel::Receiver> subscribe_status() override { return status_channel.subscribe(); }
  std::optional<TeamEventChannel::Receiver> subscribe_team_events() override { return team_channel.subscribe(); }
  Result<void> revoke_device() override {
    // Counted before the failure check, so a refused attempt counts as well.
    ++revokes;
    if (revoke_fails) return err("sin conexión");
    return {};
  }
  std::optional<json::Value> person_view(std::string_view user_id) override {
    // The map is keyed by std::string and its default ordering has no lookup by view, hence the
    // temporary string.
    auto it = people.find(std::string(user_id));
    if (it == people.end()) return std::nullopt;
    return it->second;
  }
  Result<std::vector<ServerVersion>> fetch_history(const std::string& page_id) override {
    // The page is noted before the delay and the finish is counted after it, but ahead of the
    // failure check. A fetch that fails therefore still raises history_finished.
    history_asked = page_id;
    if (history_delay.count() > 0) std::this_thread::sleep_for(history_delay);
    ++history_finished;
    if (history_fails) return err("sin conexión");
    return versions;
  }
  void open_pages_changed() override { ++open_signals; }
  void sync_now() override { ++sync_nows; }
  std::vector<PeerEntry> peers_of(std::string_view) override { return peers; }
  void local_state(std::string_view page_id, std::optional<LocalSelection> selection, bool typing) override {
    std::lock_guard lock(mu);
    // The page id is copied into a string because the view need not outlive this call.
    published.push_back({std::string(page_id), std::move(selection), typing});
  }

  struct Published {
    std::string page;
    std::optional<LocalSelection> selection;
    bool typing = false;
  };

  std::optional<SyncCredentialsView> creds;
  StatusChannel status_channel;
  TeamEventChannel team_channel{kTeamEventCapacity};
  std::map<std::string, json::Value> people;
  std::vector<ServerVersion> versions;
  std::vector<PeerEntry> peers;
  bool revoke_fails = false;
  bool history_fails = false;
  std::chrono::milliseconds history_delay{0};
  std::string history_asked;
  std::atomic<int> stops{0}, revokes{0}, open_signals{0}, history_finished{0}, sync_nows{0};
  // Guards `published`; a test holds it while reading the list if local_state() may still be
  // called.
  std::mutex mu;
  std::vector<Published> published;
};

}  // namespace plumwick::desktop::testing
