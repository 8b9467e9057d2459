/*
 * Parses scripted faults from JSON and keeps them in a list that the server's connection threads
 * draw from. take_if alone picks a fault and counts its use; the three public take methods differ
 * in the predicates they pass to it. One mutex guards the list, the release counter and the number
 * of held requests, and a condition variable wakes the threads waiting in hold.
 */
#include "engine/sync/testing/faults.h"

#include <array>
#include <string_view>

#include "engine/sync/testing/answer_faults.h"

namespace plumwick::sync_test {
namespace {

constexpr std::array<std::string_view, 15> kKinds = {"refuse",  "hang",    "drop",           "drop_after", "status",
                                                     "delay",   "late",    "html503",        "empty200",   "badutf8",
                                                     "info404", "info_v1", "reject_changes", "truncate",   "hold"};

bool is_connection_kind(std::string_view k) { return k == "refuse" || k == "hang"; }

}  // namespace

Result<Fault> fault_from_json(const json::Value& v) {
  const json::Object* o = v.as_object();
  if (!o) return err("a fault is a JSON object");
  Fault f;
  // A missing member leaves the default in `out`; only a present one of another type fails.
  // {"kind":"drop"} thus keeps route "*" and times -1.
  auto text = [&](std::string_view key, std::string& out) -> bool {
    const json::Value* m = o->find(key);
    if (!m) return true;
    if (!m->is_string()) return false;
    out = *m->string_ptr();
    return true;
  };
  auto number = [&](std::string_view key, std::int64_t& out) -> bool {
    const json::Value* m = o->find(key);
    if (!m) return true;
    auto n = m->as_i64();
    if (!n) return false;
    out = *n;
    return true;
  };
  // Kept in 64 bits until the range check: narrowed first, 4294967796 would pass as 500.
  std::int64_t status = f.status;
  if (!text("route", f.route) || !text("kind", f.kind) || !text("body", f.body) || !text("code", f.code) ||
      !text("retryAfter", f.retry_after) ||
      !text("contentType", f.content_type) || !number("status", status) || !number("delayMs", f.delay_ms) || !number("bytes", f.bytes) ||
      !number("times", f.times))
    return err("a fault member has the wrong type");
  bool known = false;
  for (std::string_view k : kKinds) known = known || k == f.kind;
  known = known || is_answer_fault(f.kind);
  if (!known) return err("unknown fault kind");
  // Connection faults are taken before any request is read, when there is no route to compare.
  if (is_connection_kind(f.kind) && f.route != "*") return err("connection faults apply to \"*\" only");
  if (status < 100 || status > 599) return err("status out of range");
  f.status = static_cast<int>(status);
  return f;
}

void FaultTable::add(Fault f) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(f));
}

void FaultTable::clear() {
  {
    std::lock_guard lock(mu_);
    faults_.clear();
    ++releases_;
  }
  released_.notify_all();
}

void FaultTable::release_holds() {
  {
    std::lock_guard lock(mu_);
    ++releases_;
  }
  released_.notify_all();
}

void FaultTable::hold(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // Waits for a change from this value, so an earlier release does not end a later hold: a hold
  // that saw 3 goes on at 4, and one starting then waits for 5.
  const std::uint64_t seen = releases_;
  ++held_;
  released_.wait_for(lock, limit, [&] { return releases_ != seen; });
  --held_;
}

int FaultTable::held() {
  std::lock_guard lock(mu_);
  return held_;
}

std::optional<Fault> FaultTable::take_if(bool (*want)(const Fault&, const std::string&), const std::string& key) {
  std::lock_guard lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!want(*it, key)) continue;
    Fault f = *it;
    // A fault with times 2 drops to 1 and stays, then reaches 0 and is erased, hence the copy
    // above. A negative count never changes, so that fault keeps hiding later matches.
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

std::optional<Fault> FaultTable::take_connection_fault() {
  return take_if([](const Fault& f, const std::string&) { return is_connection_kind(f.kind); }, {});
}

std::optional<Fault> FaultTable::take_route(const std::string& key) {
  return take_if([](const Fault& f, const std::string& k) { return !is_connection_kind(f.kind) && f.route == k; }, key);
}

std::optional<Fault> FaultTable::take(const std::string& key) {
  // Returning here leaves the count of a "*" fault unspent.
  if (auto f = take_route(key)) return f;
  return take_if([](const Fault& f, const std::string&) { return !is_connection_kind(f.kind) && f.route == "*"; },
                 key);
}

}  // namespace plumwick::sync_test
