// Benchmarks of the sync records. Each figure reads or writes one generated
// answer or body; beside it, measured in the same run, the project's JSON
// parser reads the same text into a plain value tree (the records layer's
// floor) and the ratio of the two. Run with: scripts/bench wire
#include <algorithm>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "crdt/json/json.h"
#include "engine/proto/changes.h"
#include "engine/proto/inbox.h"
#include "engine/proto/json_body.h"
#include "engine/crypto/pairing.h"
#include "engine/proto/docs.h"
#include "engine/sync/testing/fixture.h"
#include "engine/sync/testing/test_accounts.h"

namespace plumwick::bench {
namespace {

// The median of `runs` timings of `f`, after one warm-up call.
template <class F>
double median_ms(int runs, F&& f) {
  f();
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) t.push_back(time_ms(f));
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Prints `figure` (reading `text` with `read`) with the plain parse of the
// same text as its reference.
template <class F>
void decode_figure(std::string_view figure, const std::string& text, F&& read) {
  bool ok = true;
  const double ms = median_ms(21, [&] { ok = ok && static_cast<bool>(read(text)); });
  const double ref = median_ms(21, [&] { ok = ok && static_cast<bool>(json::parse(text)); });
  if (!ok) std::fprintf(stderr, "%.*s: the text does not read\n", static_cast<int>(figure.size()), figure.data());
  print_figure(figure, ms, "ms", ref_members(ms, ref) + ",\"bytes\":" + std::to_string(text.size()));
}

// An inbox answer of 500 items, each with 2 KB of sealed text.
void decode_inbox_500() {
  proto::InboxResponse r;
  const std::string sealed(2048, 'Q');
  for (std::int64_t i = 0; i < 500; ++i)
    r.items.push_back({i, "0b9d5c8e-2f4a-4c1e-9a7d-3f6b8e1c2d4a", sealed, 1700000000000 + i});
  r.latest = 499;
  decode_figure("decode_inbox_500", proto::to_text(r),
                [](const std::string& text) { return proto::read<proto::InboxResponse>(text); });
}

// 500 changes, each with 2 KB of sealed data, as the pull or the push has them.
std::vector<proto::ChangeDto> changes_500() {
  std::vector<proto::ChangeDto> out;
  const std::string data(2048, 'Q');
  const std::string sig(88, 'S');
  for (std::int64_t i = 0; i < 500; ++i)
    out.push_back({"7c1f4e2a-9b3d-4a8e-b6c5-0d2e9f1a3b4c", "00000000000000ab", 3 * i + 1, 3, 2,
                   "5e2d8c1b-4a7f-4b9e-8d3c-6f1a2b9e0c7d", data, sig, 1000 + i, 40, 1700000000000 + i});
  return out;
}

void decode_changes_500() {
  proto::ChangesResponseV2 r{changes_500(), 1499, true};
  decode_figure("decode_changes_500", proto::to_text(r),
                [](const std::string& text) { return proto::read<proto::ChangesResponseV2>(text); });
}

// The push body of 500 changes through json_body, against the project's JSON
// writer on the same records already built as a value tree.
void encode_push_500() {
  proto::PushChangesRequest push;
  push.changes = changes_500();
  for (auto& c : push.changes) c.seq = c.roster_seq = c.at = std::nullopt;
  const json::Value tree = proto::to_value(push);
  std::size_t bytes = 0;
  const double ms = median_ms(21, [&] { bytes = transport::json_body(push).size(); });
  const double ref = median_ms(21, [&] { bytes = std::max(bytes, json::to_text(tree).size()); });
  print_figure("encode_push_500", ms, "ms", ref_members(ms, ref) + ",\"bytes\":" + std::to_string(bytes));
}

// One change pushed and its answer read, over TLS on a kept connection to
// the sync test server, against a GET /v2/info round trip on the same
// connection (the transport's floor).
void server_changes_roundtrip_p50() {
  using namespace sync_test;
  auto server = ServerProcess::start();
  if (!server) {
    std::fprintf(stderr, "server_changes_roundtrip_p50: %s\n", server.error().message.c_str());
    return;
  }
  TestClient client((*server)->port, (*server)->pin);
  const auto code = crypto::pairing::decode_pairing_code((*server)->bootstrap);
  const TestAccount a = create_account(client, code ? code->code : "", "bench-device");
  const std::string member = "{\"space\":\"s1\",\"user\":\"" + a.keys.user_id + "\",\"role\":\"owner\"}";
  bool ok = !a.token.empty() && client.call("POST", "/admin/members", member, (*server)->admin).has_value();
  proto::CreateDocsRequest docs{{{"d1", "page", {1, 1, "d3JhcHBlZA==", {}, {}}}}};
  ok = ok && client.call("POST", "/v2/spaces/s1/docs", transport::json_body(docs), a.token).has_value();

  const std::string data(2048, 'Q');
  std::int64_t ctr = 0;
  auto push = [&] {
    proto::PushChangesRequest req{{{"d1", "00000000000000ab", ctr, 1, 1, "bench-device", data, std::string(88, 'S'),
                                    {}, {}, {}}}};
    ctr += 1;
    auto r = client.call("POST", "/v2/spaces/s1/changes", transport::json_body(req), a.token);
    if (!r) {
      ok = false;
      return;
    }
    auto answer = proto::read<proto::PushChangesResponse>(std::string_view(r->body));
    ok = ok && answer && answer->results.size() == 1 && answer->results[0].status == "ok";
  };
  auto info = [&] { ok = ok && client.call("GET", "/v2/info").has_value(); };
  const double ms = median_ms(201, push);
  const double ref = median_ms(201, info);
  if (!ok) std::fprintf(stderr, "server_changes_roundtrip_p50: a call failed\n");
  print_figure("server_changes_roundtrip_p50", ms, "ms", ref_members(ms, ref));
}

}  // namespace
}  // namespace plumwick::bench

int main() {
  plumwick::bench::decode_inbox_500();
  plumwick::bench::decode_changes_500();
  plumwick::bench::encode_push_500();
  plumwick::bench::server_changes_roundtrip_p50();
  return 0;
}
