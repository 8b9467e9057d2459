// Sync between two application processes of one account, against the sync
// test server (build/bin/sync_test_server), each on a data folder of its own
// and driven over its loopback shell:
//
//   first_pull_5000_docs      a new device paired to an account whose space
//                             holds 5,000 pages (about 20 MB of text) until
//                             its first pass ended, with its peak memory;
//                             reference: the server's own time answering the
//                             same requests with nothing else running: once
//                             the pull ended, its reads (GET and HEAD, all
//                             but a few requests) are answered again inside
//                             the server one after another (POST
//                             /admin/replay), the median of five replays,
//                             plus the logged time of its other requests
//                             (the time logged for the reads during the
//                             pull itself shares the cores with the device
//                             and follows what it does at that moment);
//                             with full_text_ms: the same pages' search
//                             texts inserted into the full-text table of a
//                             new workspace file in one transaction, as the
//                             pull's one write inserts them (SQLite's own
//                             part of that write), and full_text_ratio, it
//                             against the same reference
//   yjs_first_pull, first_pull_vs_yjs  the same pages pulled by a Yjs client
//                             from a Yjs server on the loopback
//                             (bench/peers/first_pull_peer.mjs, run when the
//                             peers' packages are installed: scripts/bench
//                             crdt_peers), against that server's own time;
//                             then our first pull against the Yjs one
//   push_10000_changes        10,000 edits waiting in the outbox from the
//                             start of the device until none is pending;
//                             reference: the server's own time answering the
//                             same change pushes
//   attachment_64mib_roundtrip  a 64 MiB attachment added on one device until
//                             the other fetched and verified it, in MB/s;
//                             reference: SHA-256, AES-256-GCM and the same
//                             writes of the same bytes (each device's copy,
//                             the server's chunk files) through OpenSSL alone
//   keystroke_to_peer_p95     a character typed on one device until the
//                             other's page_open shows it, live connection up;
//                             reference: an empty command's round trip over
//                             the same loopback shell
//   keystroke_to_remote_p95   the same keystrokes: from the page_edit call on
//                             one device until the other's back end holds the
//                             character in its open page (applied there, its
//                             change notice for the page queued; seen by a
//                             page_open polled every millisecond); reference:
//                             the same change record pushed by one raw client
//                             through the test server's live socket until a
//                             second client following the document received it
//
// Figure names given as arguments measure those figures alone (without
// first_pull_5000_docs the account holds 100 pages). A figure whose set-up
// does not finish in time is left out with a line on standard error; the
// others are still measured.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "bench/figure.h"
#include "bench/sync/crypto_reference.h"
#include "bench/sync/full_text_reference.h"
#include "bench/sync/live_reference.h"
#include "bench/sync/workspace.h"
#include "desktop/testing/app_process.h"
#include "desktop/tests/http_client.h"
#include "engine/crypto/primitives.h"
#include "engine/sync/testing/fixture.h"

using namespace plumwick;
using desktop::testing::AppProcess;
using desktop::testing::eventually;
using bench::must;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr int kPages = 5000;
constexpr std::size_t kPageBytes = 4000;
constexpr int kChanges = 10'000;
constexpr std::size_t kAttachment = 64u << 20;
constexpr int kKeystrokes = 60;

std::string text_of(const json::Value& v) { return v.string_ptr() ? *v.string_ptr() : std::string(); }

void skipped(const char* figure, const std::string& why) {
  std::fprintf(stderr, "%s not measured: %s\n", figure, why.c_str());
}

std::unique_ptr<AppProcess> start_app(const fs::path& data) {
  std::string why;
  auto app = AppProcess::start(data, {}, &why);
  must(app != nullptr, why.c_str());
  return app;
}

json::Value call_ok(AppProcess& app, const std::string& name, json::Object args = {}) {
  auto a = app.call(name, std::move(args));
  if (!a.ok) {
    std::fprintf(stderr, "bench setup failed: %s: %s\n", name.c_str(), a.error_text().c_str());
    std::exit(1);
  }
  return a.value;
}

json::Value status(AppProcess& app) { return call_ok(app, "sync_status")["status"]; }

// Waits until the device has nothing pending and is idle; gives up when
// the pending count has not gone down for a minute.
bool drains(AppProcess& app) {
  std::int64_t least = -1;
  auto moved = std::chrono::steady_clock::now();
  while (true) {
    const json::Value s = call_ok(app, "sync_status");
    const std::int64_t pending = s["pending"].as_i64().value_or(-1);
    if (pending == 0 && s["status"]["state"] == json::Value("idle")) return true;
    if (least < 0 || pending < least) {
      least = pending;
      moved = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - moved > seconds(60)) {
      return false;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
}

// The server's own time answering the logged requests of `route` (all
// routes when empty; "GET|HEAD": the reads), in ms, and how many there were.
std::pair<double, int> server_time(sync_test::ServerProcess& server, std::string_view route = {}) {
  sync_test::TestClient admin(server.port, server.pin);
  auto log = admin.call("GET", "/admin/requests", {}, server.admin);
  must(log && log->status == 200, "request log");
  auto v = json::parse(log->body);
  must(bool(v), "request log text");
  double us = 0;
  int n = 0;
  if (const json::Array* list = (*v)["requests"].as_array())
    for (const json::Value& r : *list) {
      const std::string method = text_of(r["method"]);
      if (route == "GET|HEAD" ? method != "GET" && method != "HEAD" : !route.empty() && text_of(r["route"]) != route)
        continue;
      us += static_cast<double>(r["answerUs"].as_i64().value_or(0));
      ++n;
    }
  return {us / 1000.0, n};
}

// The server's own time answering the logged GET and HEAD requests again,
// replayed inside it one after another with nothing else running
// (POST /admin/replay), in ms, how many there were and how many of them
// were answered with an error.
struct Replay {
  double ms;
  int requests, failed;
};
Replay replayed_time(sync_test::ServerProcess& server) {
  sync_test::TestClient admin(server.port, server.pin);
  auto r = admin.call("POST", "/admin/replay", {}, server.admin);
  must(r && r->status == 200, "request replay");
  auto v = json::parse(r->body);
  must(bool(v), "request replay text");
  return {static_cast<double>((*v)["answerUs"].as_i64().value_or(0)) / 1000.0,
          static_cast<int>((*v)["requests"].as_i64().value_or(0)), static_cast<int>((*v)["failed"].as_i64().value_or(0))};
}

void clear_log(sync_test::ServerProcess& server) {
  sync_test::TestClient admin(server.port, server.pin);
  auto r = admin.call("DELETE", "/admin/requests", {}, server.admin);
  must(r && r->status < 300, "clear request log");
}

// The peak resident size of a process, in MB (VmHWM).
double peak_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// As `eventually`, polling every millisecond (for latencies) or `every`.
template <class F>
bool poll_until(F condition, std::chrono::milliseconds limit, std::chrono::milliseconds every = milliseconds(1)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition())
    if (std::chrono::steady_clock::now() >= end) return false;
    else std::this_thread::sleep_for(every);
  return true;
}

// The Yjs client's first pull of the same pages (first_pull_peer.mjs): its
// figure line, or none (with a line on standard error) when it cannot run.
std::optional<std::string> yjs_first_pull(const fs::path& root, int pages, std::size_t bytes_each) {
  const fs::path script = fs::path(PLUMWICK_PEERS_DIR) / "first_pull_peer.mjs";
  if (!fs::exists(fs::path(PLUMWICK_PEERS_DIR) / "node_modules" / "yjs")) {
    skipped("yjs_first_pull", "the peers' packages are not installed (scripts/bench crdt_peers installs them)");
    return std::nullopt;
  }
  json::Array list;
  const auto texts = bench::sync::page_paragraphs(pages, bytes_each);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    json::Array paragraphs;
    for (const std::string& p : texts[i]) paragraphs.emplace_back(p);
    list.emplace_back(json::Object{{"title", "Nota " + std::to_string(i)}, {"paragraphs", std::move(paragraphs)}});
  }
  const fs::path file = root / "pages.json";
  std::ofstream(file) << json::to_text(json::Value(json::Object{{"pages", std::move(list)}}));
  const std::string command = std::string("'") + PLUMWICK_NODE + "' '" + script.string() + "' '" + file.string() + "'";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) {
    skipped("yjs_first_pull", "node does not start");
    return std::nullopt;
  }
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, out)) text += buf;
  const int status = ::pclose(out);
  const std::size_t at = text.find("{\"figure\":\"yjs_first_pull\"");
  if (status != 0 || at == std::string::npos) {
    skipped("yjs_first_pull", "the peer failed: " + text);
    return std::nullopt;
  }
  return text.substr(at, text.find('\n', at) - at);
}

// Whether a status event of the device's event stream says its first pass
// ended: "idle" with the time of its last sync.
bool first_pass_ended(const std::string& event) {
  auto v = json::parse(event);
  if (!v || (*v)["event"] != json::Value("sync")) return false;
  const json::Value& s = (*v)["payload"]["status"];
  return s["state"] == json::Value("idle") && s["lastSyncAt"].is_number();
}

// Waits for the device's first pass to end, seen on its event stream as
// the interface sees it (`events`, connected before the pass began); should
// the stream fail or stay quiet, the status is polled instead.
bool first_pass_ends(AppProcess& app, desktop::testing::WsClient* events, seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (events && std::chrono::steady_clock::now() < end) {
    const std::optional<std::string> event = events->read();
    if (!event) break;
    if (first_pass_ended(*event)) return true;
  }
  const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
  return eventually(
      [&] {
        const json::Value s = status(app);
        return s["state"] == json::Value("idle") && s["lastSyncAt"].is_number();
      },
      std::max(left, milliseconds(0)));
}

std::string paragraph(AppProcess& app, const std::string& page) {
  const json::Value v = call_ok(app, "page_open", {{"id", page}});
  std::string out;
  if (const json::Array* roots = v["roots"].as_array(); roots && !roots->empty())
    if (const json::Array* runs = v["blocks"][text_of(roots->front())]["text"].as_array())
      for (const json::Value& run : *runs) out += text_of(run["t"]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::set<std::string> asked(argv + 1, argv + argc);
  const auto wanted = [&](const char* figure) { return asked.empty() || asked.contains(figure); };
  const bool pull_wanted = wanted("first_pull_5000_docs");
  const fs::path root = fs::temp_directory_path() / ("plumwick-bench-sync-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path dir_a = root / "a", dir_b = root / "b";
  {
    auto started = sync_test::ServerProcess::start({"--state", (root / "server.db").string()});
    must(bool(started), "sync test server");
    auto& server = **started;

    // The first device: 5,000 pages written before it has an account on
    // the server, then created there and pushed.
    const std::vector<std::string> pages = bench::sync::make_data_folder(dir_a, pull_wanted ? kPages : 100, kPageBytes);
    auto a = start_app(dir_a);
    call_ok(*a, "create_account", {{"text", server.bootstrap}, {"name", "Escritorio"}});
    const bool pushed = drains(*a);
    const std::string pairing = text_of(call_ok(*a, "pairing_payload")["text"]);
    if (!pushed && pull_wanted) skipped("first_pull_5000_docs", "the first device did not push its pages: " + json::to_text(status(*a)));

    // first_pull_5000_docs: the first device is stopped, so the log holds
    // the new device's requests alone.
    a->quit();
    a.reset();
    clear_log(server);
    auto b = start_app(dir_b);
    auto events = std::make_unique<desktop::testing::WsClient>();
    if (!events->connect(b->port(), "/events?t=" + b->token())) events.reset();
    const auto pull_began = std::chrono::steady_clock::now();
    call_ok(*b, "pair", {{"text", pairing}, {"name", "Portátil"}});
    const bool pulled = first_pass_ends(*b, events.get(), seconds(600));
    const double pull_ms = elapsed_ms(pull_began);
    events.reset();  // nothing reads it from here on
    const std::string space = text_of(call_ok(*b, "spaces").as_array()->front()["id"]);
    const auto listed = call_ok(*b, "children", {{"parent", json::Object{{"t", "space"}, {"id", space}}}});
    const std::size_t pages_b = listed.as_array() ? listed.as_array()->size() : 0;
    if (pull_wanted && pushed && pulled && pages_b >= static_cast<std::size_t>(kPages)) {
      // The reference: the server's own time for the pull's requests. Logged
      // while the device pulls on the same cores, it follows what the device
      // does at that moment; so the reads (all but a few requests) are
      // answered again with nothing else running, five times, and their
      // median time is taken with the logged time of the others.
      const auto [logged, requests] = server_time(server);
      const double logged_reads = server_time(server, "GET|HEAD").first;
      std::vector<double> replays;
      Replay replay{};
      for (int i = 0; i < 5; ++i) {
        replay = replayed_time(server);
        replays.push_back(replay.ms);
      }
      const double ref = percentile(replays, 0.5) + (logged - logged_reads);
      // Beside it, what SQLite's full-text insert of the same texts takes
      // alone: a part of the pull's one write, against the same reference.
      const double full_text = bench::sync::full_text_insert_ms(root, kPages, kPageBytes);
      char extra[300];
      std::snprintf(extra, sizeof extra,
                    ",\"peak_mb\":%.1f,\"requests\":%d,\"replayed\":%d,\"replay_failed\":%d,\"pages\":%zu"
                    ",\"full_text_ms\":%.1f,\"full_text_ratio\":%.3f",
                    peak_mb(b->process().pid()), requests, replay.requests, replay.failed, pages_b, full_text,
                    ref > 0 ? full_text / ref : 0.0);
      bench::print_figure("first_pull_5000_docs", pull_ms, "ms", bench::ref_members(pull_ms, ref) + extra);
      if (const std::optional<std::string> yjs = yjs_first_pull(root, kPages, kPageBytes)) {
        std::printf("%s\n", yjs->c_str());
        auto line = json::parse(*yjs);
        const double yjs_ms = line ? (*line)["value"].as_f64().value_or(0) : 0;
        bench::print_figure("first_pull_vs_yjs", pull_ms, "ms", bench::ref_members(pull_ms, yjs_ms));
      }
    } else if (pull_wanted && pushed) {
      skipped("first_pull_5000_docs", "the new device holds " + std::to_string(pages_b) + " pages");
    }

    // push_10000_changes: edits made while the first device was stopped,
    // pushed by its first pass after it starts again.
    const bool push_wanted = wanted("push_10000_changes");
    if (push_wanted) bench::sync::add_title_changes(dir_a, pages, 100, kChanges);
    clear_log(server);
    const auto push_began = std::chrono::steady_clock::now();
    a = start_app(dir_a);
    const bool drained = drains(*a);
    const double push_ms = elapsed_ms(push_began);
    if (push_wanted && drained) {
      const auto [ref, requests] = server_time(server, "POST /v2/spaces/{space}/changes");
      char extra[64];
      std::snprintf(extra, sizeof extra, ",\"requests\":%d", requests);
      bench::print_figure("push_10000_changes", push_ms, "ms", bench::ref_members(push_ms, ref) + extra);
    } else if (push_wanted) {
      skipped("push_10000_changes", "still pending: " + json::to_text(call_ok(*a, "sync_status")));
    }

    // attachment_64mib_roundtrip: added on the first device while it runs
    // (from a file inside its data folder, which the command takes as it
    // takes a picked one), uploaded by the pass the addition wakes, fetched
    // and verified by the other. The other device learns of the page by
    // itself (its live connection wakes its pass), as a user's would. Three
    // rounds of different bytes (so each is a new blob), each followed by a
    // run of the reference, so that both see the machine alike; the medians.
    // The round and each run of the reference start on a settled disk, so
    // neither pays for the writeback of what the step before it wrote.
    const bool att_wanted = wanted("attachment_64mib_roundtrip");
    if (att_wanted) {
      const json::Object parent{{"t", "space"}, {"id", space}};
      const std::string att_page = text_of(call_ok(*a, "create_page", {{"parent", parent}, {"title", "Vídeo"}}));
      must(drains(*a), "the attachment's page pushed");
      struct Round {
        double ms, ref_ms, server_ms;
      };
      std::vector<Round> rounds;
      std::string content(kAttachment, '\0');
      for (std::uint32_t round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < content.size(); ++i)
          content[i] = static_cast<char>(((i + round) * 2654435761u) >> 13);
        const fs::path film = dir_a / ("film-" + std::to_string(round) + ".mp4");
        {
          std::ofstream out(film, std::ios::binary);
          out.write(content.data(), static_cast<std::streamsize>(content.size()));
          must(bool(out.flush()), "the attachment's file");
        }
        bench::sync::settle_disk(root);
        clear_log(server);
        const auto round_began = std::chrono::steady_clock::now();
        const json::Value added =
            call_ok(*a, "add_attachment", {{"page", att_page}, {"path", film.string()}, {"mime", "video/mp4"}});
        const std::string att = text_of(added["id"]);
        std::string fetched;
        const bool arrived = poll_until(
            [&] {
              auto f = b->call("fetch_attachment", {{"page", att_page}, {"att", att}});
              if (f.ok && f.value.is_string()) fetched = text_of(f.value);
              return !fetched.empty();
            },
            seconds(180), milliseconds(5));
        const double round_ms = elapsed_ms(round_began);
        if (!arrived) break;
        {
          std::ifstream in(fetched, std::ios::binary);
          std::string got(content.size() + 1, '\0');
          in.read(got.data(), static_cast<std::streamsize>(got.size()));
          got.resize(static_cast<std::size_t>(in.gcount()));
          must(got == content, "the fetched attachment holds the added bytes");
        }
        // The server's own time storing and reading the chunks, which the
        // figure includes.
        double server_ms = 0;
        for (const char* method : {"HEAD", "PUT", "GET"})
          server_ms += server_time(server, std::string(method) + " /v2/spaces/{space}/blobs/{blob}/{chunk}").first;
        rounds.push_back({round_ms, bench::sync::crypto_roundtrip_ms(content, root), server_ms});
      }
      if (rounds.size() == 3) {
        const auto median = [&](double Round::*field) {
          std::vector<double> v;
          for (const Round& r : rounds) v.push_back(r.*field);
          std::sort(v.begin(), v.end());
          return v[1];
        };
        const double round_ms = median(&Round::ms), ref_ms = median(&Round::ref_ms);
        const double mb = static_cast<double>(kAttachment) / (1024.0 * 1024.0);
        const double value = mb / (round_ms / 1000.0), ref = mb / (ref_ms / 1000.0);
        char extra[96];
        std::snprintf(extra, sizeof extra, ",\"ms\":%.1f,\"server_ms\":%.1f", round_ms, median(&Round::server_ms));
        bench::print_figure("attachment_64mib_roundtrip", value, "MB/s", bench::ref_members(value, ref, "ref_mbps") + extra);
      } else {
        skipped("attachment_64mib_roundtrip", "the other device never fetched it");
      }
    }

    // keystroke_to_peer_p95 and keystroke_to_remote_p95: both on the same
    // page with the live connection up; each character is typed once the
    // one before it arrived. An open live page is saved 100 ms after its
    // last edit (its quiet window), so about 100 ms of each delay is that
    // window.
    const std::string page = pages.back();
    const bool peer_wanted = wanted("keystroke_to_peer_p95"), remote_wanted = wanted("keystroke_to_remote_p95");
    if (peer_wanted || remote_wanted) {
      call_ok(*a, "page_open", {{"id", page}});
      call_ok(*b, "page_open", {{"id", page}});
      const bool live = eventually(
          [&] { return status(*a)["live"] == json::Value(true) && status(*b)["live"] == json::Value(true); },
          seconds(30));
      if (live) {
        const json::Value opened = call_ok(*a, "page_open", {{"id", page}});
        const std::string block = text_of(opened["roots"].as_array()->front());
        std::size_t at = 0;
        for (unsigned char c : paragraph(*a, page)) at += (c & 0xC0) != 0x80;
        std::vector<double> delays, empty;
        bool lost = false;
        for (int i = 0; i < kKeystrokes && !lost; ++i) {
          const std::string mark(1, static_cast<char>('A' + i % 26));
          const std::string before = paragraph(*b, page);
          const auto typed = std::chrono::steady_clock::now();
          call_ok(*a, "page_edit",
                  {{"id", page},
                   {"ops", json::Array{json::Object{
                               {"op", "ins"}, {"r", json::Object{{"b", block}}}, {"at", at++}, {"text", mark}}}}});
          lost = !poll_until([&] { return paragraph(*b, page).size() > before.size(); }, seconds(10));
          delays.push_back(elapsed_ms(typed));
          empty.push_back(bench::time_ms([&] { (void)a->call("no_such_command"); }));
        }
        const double p95 = lost ? 0 : percentile(delays, 0.95);
        char extra[64];
        std::snprintf(extra, sizeof extra, ",\"p50_ms\":%.2f,\"keys\":%d", lost ? 0 : percentile(delays, 0.5),
                      kKeystrokes);
        if (lost) {
          for (const char* f : {"keystroke_to_peer_p95", "keystroke_to_remote_p95"})
            if (wanted(f)) skipped(f, "a character did not reach the other device within 10 s");
        }
        if (!lost && peer_wanted)
          bench::print_figure("keystroke_to_peer_p95", p95, "ms", bench::ref_members(p95, percentile(empty, 0.95)) + extra);
        if (!lost && remote_wanted) {
          const std::optional<std::string> record = bench::sync::last_stored_change((root / "server.db").string());
          const std::vector<double> socket =
              record ? bench::sync::live_socket_rounds(server, *record, kKeystrokes) : std::vector<double>{};
          if (!socket.empty()) {
            char more[96];
            std::snprintf(more, sizeof more, ",\"ref_p50_ms\":%.2f,\"record_bytes\":%zu", percentile(socket, 0.5),
                          record->size());
            bench::print_figure("keystroke_to_remote_p95", p95, "ms",
                                bench::ref_members(p95, percentile(socket, 0.95)) + extra + more);
          } else {
            skipped("keystroke_to_remote_p95", "the live socket reference did not run");
          }
        }
      } else {
        for (const char* f : {"keystroke_to_peer_p95", "keystroke_to_remote_p95"})
          if (wanted(f)) skipped(f, "no live connection: " + json::to_text(status(*b)));
      }
    }
    a->quit();
    b->quit();
  }
  fs::remove_all(root);
  return 0;
}
