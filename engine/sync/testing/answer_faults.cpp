/*
 * Spoils answers as a `Fault` asks, so that a client meets changes that are missing, swapped,
 * repeated or damaged, a shortened roster or an oversized body. alter_answer parses the finished
 * body, edits the JSON tree in place and writes it back; only padding works on the raw text. A
 * body that doesn't parse is left as it was. rejected_changes stands apart: it builds its answer
 * from the request alone.
 */
#include "engine/sync/testing/answer_faults.h"

#include <array>
#include <utility>

#include "crdt/json/json.h"
#include "engine/proto/changes.h"

namespace plumwick::sync_test {
namespace {

// A new kind must be added here as well as where it is handled, or is_answer_fault won't recognize
// it.
constexpr std::array<std::string_view, 6> kAnswerKinds = {"drop_change", "reorder_changes", "flip_byte",
                                                          "replay_change", "withhold_roster", "oversize"};

json::Array* array_of(json::Value& v, std::string_view key) {
  json::Object* o = v.as_object();
  json::Value* m = o ? o->find(key) : nullptr;
  return m ? m->as_array() : nullptr;
}

void alter_changes(const Fault& f, json::Array& changes) {
  if (changes.empty()) return;
  if (f.kind == "drop_change") {
    changes.erase(changes.begin());
  } else if (f.kind == "reorder_changes" && changes.size() >= 2) {
    std::swap(changes[0], changes[1]);
  } else if (f.kind == "replay_change") {
    changes.push_back(changes.front());
  } else if (f.kind == "flip_byte") {
    json::Object* c = changes.front().as_object();
    json::Value* data = c ? c->find("data") : nullptr;
    if (!data || !data->is_string() || data->string_ptr()->empty()) return;
    std::string text = *data->string_ptr();
    char& mid = text[text.size() / 2];
    // Swaps in a different letter, so the text always changes but keeps its length: "QUJD" becomes
    // "QUAD".
    mid = mid == 'A' ? 'B' : 'A';
    *data = json::Value(std::move(text));
  }
}

void withhold_last_entry(json::Value& v) {
  json::Array* entries = array_of(v, "entries");
  if (!entries || entries->empty()) return;
  entries->pop_back();
  // Hashes shrink along with the entries, so the shorter roster still looks complete.
  if (json::Array* hashes = array_of(v, "hashes"); hashes && !hashes->empty()) hashes->pop_back();
  // Entries numbered 1, 2, 3 give latest 2; a single entry leaves an empty list and 0.
  std::int64_t latest = 0;
  if (!entries->empty())
    if (const json::Object* last = entries->back().as_object())
      if (const json::Value* n = last->find("n")) latest = n->as_i64().value_or(0);
  if (json::Value* l = v.as_object()->find("latest")) *l = json::Value(latest);
}

}  // namespace

bool is_answer_fault(std::string_view kind) {
  for (std::string_view k : kAnswerKinds)
    if (k == kind) return true;
  return false;
}

std::string rejection_code(const Fault& f) { return f.code.empty() ? std::string("role_forbidden") : f.code; }

Response rejected_changes(const Fault& f, const Request& req) {
  auto body = proto::read<proto::PushChangesRequest>(std::string_view(req.body));
  if (!body) return Response::error(400, "bad_request", body.error().message);
  proto::PushChangesResponse out;
  for (const proto::ChangeDto& c : body->changes)
    out.results.push_back({c.doc, c.actor, c.ctr, "rejected", {}, rejection_code(f), "role does not allow this"});
  return Response::json(proto::to_text(out));
}

void alter_answer(const Fault& f, Response& res) {
  if (f.kind == "oversize") {
    // Trailing spaces keep JSON valid: a 10-byte body with bytes 64 gains 54.
    if (f.bytes > 0 && res.body.size() < static_cast<std::size_t>(f.bytes))
      res.body.append(static_cast<std::size_t>(f.bytes) - res.body.size(), ' ');
    return;
  }
  auto parsed = json::parse(res.body);
  if (!parsed) return;
  if (f.kind == "withhold_roster") {
    withhold_last_entry(*parsed);
  } else if (json::Array* changes = array_of(*parsed, "changes")) {
    alter_changes(f, *changes);
  } else {
    return;
  }
  res.body = json::to_text(*parsed);
}

}  // namespace plumwick::sync_test
