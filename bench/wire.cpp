// Benchmarks of the sync records. Each figure reads or writes one generated
// answer or body; beside it, measured in the same run, the project's JSON
// parser reads the same text into a plain value tree (the records layer's
// floor) and the ratio of the two. Run with: scripts/bench wire
#include <algorithm>
#include <string>
#include <vector>

#include "bench/figure.h"
#include "crdt/json.h"
#include "engine/proto/inbox.h"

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
  print_figure(figure, ms, "ms",
               "\"ref_ms\":" + std::to_string(ref) + ",\"ratio\":" + std::to_string(ref > 0 ? ms / ref : 0) +
                   ",\"bytes\":" + std::to_string(text.size()));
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

}  // namespace
}  // namespace plumwick::bench

int main() {
  plumwick::bench::decode_inbox_500();
  return 0;
}
