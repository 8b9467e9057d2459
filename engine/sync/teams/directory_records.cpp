/*
 * Translates the directory records between their C++ types and the text kept in the repository's
 * key-value table. Notices and the own user-name state are read by hand from JSON, through Fields,
 * which hides whether a record is an object or an array; the request lists go through the generic
 * list_get and list_put. Getters turn a missing or malformed value into an empty result, while the
 * put functions hand a failed write back to the caller. Two lists are cut to a fixed length on
 * writing, keeping the front, so the order in which callers pass them decides what survives.
 */
#include "engine/sync/teams/directory_records.h"

#include <algorithm>

#include "engine/proto/codec.h"
#include "engine/proto/usernames.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/store/kv.h"
#include "engine/sync/teams/usernames.h"

namespace plumwick::directory {

namespace {

constexpr std::string_view kInboxItems = "inbox.items";
constexpr std::string_view kMe = "h2.me";
constexpr std::string_view kMyRequests = "h2.myreq";

std::string named(std::string_view family, std::string_view id) {
  std::string key(family);
  key += id;
  return key;
}

// The stored list of records; empty when absent or unreadable.
template <class T>
std::vector<T> list_get(repo::Repo& repo, std::string_view name) {
  // Absent and unreadable text both end as an empty list, so a caller that reads, appends and
  // writes back replaces an unreadable value with its new list.
  auto text = repo::rows::sync_kv_get(repo, name);
  if (!text) return {};
  auto list = proto::read<std::vector<T>>(*text);
  return list ? std::move(*list) : std::vector<T>{};
}

template <class T>
Result<void> list_put(repo::Repo& repo, std::string_view name, const std::vector<T>& list) {
  // The key is deleted for an empty list, and list_get reads the missing key back as the same
  // empty list.
  if (list.empty()) return repo::kv::put(repo, name, std::nullopt);
  return repo::kv::put(repo, name, proto::to_text(list));
}

// A record read either as an object (keys in any order, unknown keys
// skipped) or as an array (values by position).
struct Fields {
  // This is a reference, so the parsed JSON must outlive the Fields made from it. is_array has to
  // match the value's real type, because get dereferences as_array() without a check.
  const json::Value& record;
  bool is_array;
  const json::Value* get(std::string_view key, std::size_t position) const {
    if (is_array) {
      const json::Array& a = *record.as_array();
      // A short array means that its trailing fields are absent, not that it is invalid. In
      // [7,"u1",1000,{}] position 4 gives a null pointer, and read_notice then leaves `read` at
      // false.
      return position < a.size() ? &a[position] : nullptr;
    }
    return record.find(key);
  }
};

// An array may be shorter than `positions` but not longer: with 6 positions, one of 7 values is
// refused. An object passes whatever its keys are, and any other JSON value gives none.
std::optional<Fields> fields(const json::Value& v, std::size_t positions) {
  if (v.is_object()) return Fields{v, false};
  if (v.is_array() && v.as_array()->size() <= positions) return Fields{v, true};
  return std::nullopt;
}

// The first four fields are required; the last two may be missing, but a present one must be a
// boolean. The position numbers are part of the stored array form, so changing them would misread
// records already written that way.
std::optional<Notice> read_notice(const json::Value& v) {
  auto f = fields(v, 6);
  if (!f) return std::nullopt;
  const json::Value* id = f->get("id", 0);
  const json::Value* from = f->get("from", 1);
  const json::Value* at = f->get("at", 2);
  const json::Value* payload = f->get("payload", 3);
  const json::Value* read = f->get("read", 4);
  const json::Value* verified = f->get("verified", 5);
  if (!id || !from || !at || !payload || payload->is_null()) return std::nullopt;
  Notice n;
  auto id_v = id->as_i64();
  auto from_v = from->as_string();
  auto at_v = at->as_i64();
  // Both tests must pass, so a number that as_i64 would convert but that is not an integer is
  // still refused.
  if (!id_v || !from_v || !at_v || !id->is_integer() || !at->is_integer()) return std::nullopt;
  n.id = *id_v;
  n.from = std::string(*from_v);
  n.at = *at_v;
  n.payload = *payload;
  if (read) {
    auto b = read->as_bool();
    if (!b) return std::nullopt;
    n.read = *b;
  }
  if (verified) {
    auto b = verified->as_bool();
    if (!b) return std::nullopt;
    n.verified = *b;
  }
  return n;
}

}  // namespace

// One bad notice rejects the whole text, and inbox_items then shows an empty inbox. An empty array
// is valid and gives an empty list, which is different from none.
std::optional<std::vector<Notice>> read_notices(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<Notice> out;
  for (const json::Value& v : *parsed->as_array()) {
    auto n = read_notice(v);
    if (!n) return std::nullopt;
    out.push_back(std::move(*n));
  }
  return out;
}

// The list is cut at its end: of 305 notices, indexes 0 to 299 are written and the last five are
// dropped. Callers must put first the notices they want kept.
std::string write_notices(const std::vector<Notice>& notices) {
  json::Array list;
  const std::size_t n = std::min(notices.size(), kStoredNotices);
  list.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Notice& x = notices[i];
    list.emplace_back(json::Object{{"id", x.id}, {"from", x.from}, {"at", x.at}, {"payload", x.payload}, {"read", x.read},
                                   {"verified", x.verified}});
  }
  return json::to_text(json::Value(std::move(list)));
}

// For the name and the change time, null means the same as a missing field, but a value of the
// wrong type rejects the record. An empty object is valid and gives no name, no change time and
// `supported` true.
std::optional<Mine> read_mine(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  auto f = fields(*parsed, 3);
  if (!f) return std::nullopt;
  Mine m;
  if (const json::Value* u = f->get("username", 0); u && !u->is_null()) {
    auto s = u->as_string();
    if (!s) return std::nullopt;
    m.username = std::string(*s);
  }
  if (const json::Value* t = f->get("nextChangeAt", 1); t && !t->is_null()) {
    auto i = t->as_i64();
    if (!i || !t->is_integer()) return std::nullopt;
    m.next_change_at = *i;
  }
  if (const json::Value* s = f->get("supported", 2)) {
    auto b = s->as_bool();
    if (!b) return std::nullopt;
    m.supported = *b;
  }
  return m;
}

std::vector<Notice> inbox_items(repo::Repo& repo) {
  auto text = repo::rows::sync_kv_get(repo, kInboxItems);
  if (!text) return {};
  return read_notices(*text).value_or(std::vector<Notice>{});
}

Result<void> inbox_items_put(repo::Repo& repo, const std::vector<Notice>& notices) {
  return repo::rows::sync_kv_put(repo, kInboxItems, write_notices(notices));
}

std::optional<Mine> me_state(repo::Repo& repo) {
  auto text = repo::rows::sync_kv_get(repo, kMe);
  if (!text) return std::nullopt;
  return read_mine(*text);
}

Result<void> me_put(repo::Repo& repo, const Mine& mine) {
  return repo::kv::put(repo, kMe, proto::to_text(proto::Mine{mine.username, mine.next_change_at, mine.supported}));
}

std::vector<proto::Req> join_requests_get(repo::Repo& repo, std::string_view space) {
  return list_get<proto::Req>(repo, named("h2.req.", space));
}

Result<void> requests_put(repo::Repo& repo, std::string_view space, const std::vector<proto::Req>& list) {
  return list_put(repo, named("h2.req.", space), list);
}

std::vector<proto::MyReq> my_requests_get(repo::Repo& repo) { return list_get<proto::MyReq>(repo, kMyRequests); }

Result<void> my_request_put(repo::Repo& repo, const std::vector<proto::MyReq>& list) {
  // A list of exactly 50 is written as it is; one of 51 is copied without its last entry.
  if (list.size() <= kStoredOwnRequests) return list_put(repo, kMyRequests, list);
  return list_put(repo, kMyRequests, std::vector<proto::MyReq>(list.begin(), list.begin() + kStoredOwnRequests));
}

std::optional<std::string> uname_get(repo::Repo& repo, std::string_view user) {
  auto text = repo::rows::sync_kv_get(repo, named("h2.uname.", user));
  // validate returns something when it refuses the name, so a true result here means that the
  // stored text is not acceptable.
  if (!text || sync::team_ops::username::validate(*text)) return std::nullopt;
  return text;
}

Result<void> uname_set(repo::Repo& repo, std::string_view user, const std::optional<std::string>& name) {
  const std::string key = named("h2.uname.", user);
  // Two optionals are compared, so deleting a name that is not stored also ends here without a
  // write.
  if (repo::rows::sync_kv_get(repo, key) == name) return {};
  return repo::kv::put(repo, key, name);
}

Result<void> code_put(repo::Repo& repo, std::string_view invite, const std::optional<proto::Code>& code) {
  return repo::kv::put(repo, named("h2.code.", invite), code ? std::optional(proto::to_text(*code)) : std::nullopt);
}

}  // namespace plumwick::directory
