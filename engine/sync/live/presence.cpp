/*
 * Builds, seals, paces and opens presence messages. Going out, `set_local` records the state and
 * queues the page; `live_presence` takes pages off the queue, reads the recorded state only then,
 * seals it and sends it. Coming in, `open_remote` picks the key from the version in front, opens
 * the text and checks who it names before filling a `Peer`. Both directions share the position
 * format, so `write_position` and `read_position` must change together.
 */
#include "engine/sync/live/presence.h"

#include <charconv>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/crypto/doc_keys.h"
#include "engine/crypto/sealed_texts.h"
#include "engine/sync/account/sync_account.h"

namespace plumwick::sync::presence {
namespace net = boost::asio;

namespace {

// An empty string counts as blank too, since the search then finds nothing.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// Gives null both for a missing key and for a value that is no object, so callers need not check
// the type first.
const json::Value* member(const json::Value& v, std::string_view key) {
  const json::Object* o = v.as_object();
  return o ? o->find(key) : nullptr;
}

// An optional sign and decimal digits within 64 bits.
std::optional<std::int64_t> parse_version(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Refuses a bare sign, a second sign as in "+-3", and spaces, so only digits reach the
  // conversion.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (!negative && magnitude > kMax) return std::nullopt;
  // The negative side reaches one further: 9223372036854775808 passes with a minus and is refused
  // without one.
  if (negative && magnitude > kMax + 1) return std::nullopt;
  // The negation is done unsigned, where it wraps: 5 becomes 2^64 - 5, which casts to -5. Negating
  // as signed would overflow for the lowest value.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

}  // namespace

json::Value write_position(const TextPosition& pos) {
  json::Array p;
  // A cell gives ["b", id, "cell", column] and a block ["b", id, "t"]; the reader tells them apart
  // by length and by the third word.
  switch (pos.target.kind) {
    case EditTarget::Kind::title: p = {json::Value("title")}; break;
    case EditTarget::Kind::block: p = {json::Value("b"), json::Value(pos.target.id), json::Value("t")}; break;
    case EditTarget::Kind::prop: p = {json::Value("prop"), json::Value(pos.target.id), json::Value("t")}; break;
    case EditTarget::Kind::cell:
      p = {json::Value("b"), json::Value(pos.target.id), json::Value("cell"), json::Value(pos.target.column)};
      break;
  }
  json::Object o;
  o.set("p", json::Value(std::move(p)));
  if (pos.element) o.set("e", json::Value(pos.element->to_string()));
  o.set("s", json::Value(pos.after ? "a" : "b"));
  return json::Value(std::move(o));
}

std::optional<TextPosition> read_position(const json::Value& value) {
  const json::Value* pv = member(value, "p");
  const json::Array* p = pv ? pv->as_array() : nullptr;
  if (!p) return std::nullopt;
  std::vector<std::string> parts;
  for (const json::Value& item : *p) {
    // One item that is not a string refuses the whole path.
    if (!item.is_string()) return std::nullopt;
    parts.push_back(*item.string_ptr());
  }
  TextPosition pos;
  if (parts.size() == 1 && parts[0] == "title") pos.target = EditTarget::title();
  else if (parts.size() == 3 && parts[0] == "b" && parts[2] == "t") pos.target = EditTarget::block(parts[1]);
  else if (parts.size() == 3 && parts[0] == "prop" && parts[2] == "t") pos.target = EditTarget::prop(parts[1]);
  else if (parts.size() == 4 && parts[0] == "b" && parts[2] == "cell") pos.target = EditTarget::cell(parts[1], parts[3]);
  else return std::nullopt;
  // Without a string "e" the position simply has no element, but an element id that does not parse
  // refuses the position.
  if (const json::Value* e = member(value, "e"); e && e->is_string()) {
    pos.element = ids::parse_op_id(*e->string_ptr());
    if (!pos.element) return std::nullopt;
  }
  // A missing side reads as "a"; a string other than "a" or "b" is refused.
  pos.after = true;
  if (const json::Value* s = member(value, "s"); s && s->is_string()) {
    if (*s->string_ptr() == "b") pos.after = false;
    else if (*s->string_ptr() != "a") return std::nullopt;
  }
  return pos;
}

std::optional<PresenceSelection> read_selection(const json::Value& value) {
  const json::Value* a = member(value, "anchor");
  const json::Value* h = member(value, "head");
  if (!a || !h) return std::nullopt;
  auto anchor = read_position(*a);
  auto head = read_position(*h);
  // Half a selection is of no use, so one bad end drops both.
  if (!anchor || !head) return std::nullopt;
  return PresenceSelection{*anchor, *head};
}

std::string peer_name(LiveState& state, const std::string& user) {
  auto record = state.ports().name_of(user);
  return record ? record->name : std::string();
}

std::string message_text(LiveState& state, const LocalPresence& local) {
  const std::string user = state.account().user_id();
  json::Object o;
  o.set("user", json::Value(user));
  o.set("device", json::Value(state.account().device_id()));
  // A name left out here is looked up by the receiver in its own records; a colour left out stays
  // empty there.
  if (auto record = state.ports().name_of(user)) {
    if (!blank(record->name)) o.set("name", json::Value(record->name));
    if (record->color) o.set("color", json::Value(*record->color));
  }
  if (local.selection) {
    o.set("sel", json::Value(json::Object{{"anchor", write_position(local.selection->anchor)},
                                          {"head", write_position(local.selection->head)}}));
  }
  if (local.typing) o.set("typing", json::Value(true));
  o.set("t", json::Value(state.now_ms()));
  return json::to_text(json::Value(std::move(o)));
}

// The version stands in front unsealed, as in "3:" and then the sealed text, because the receiver
// needs it to choose the key before it can open anything.
std::string seal_message(const crypto::DocKeys& keys, const std::string& text) {
  return std::to_string(keys.kv()) + ":" +
         crypto::seal_presence(keys, crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool set_local(LiveState& state, const std::string& page, std::optional<PresenceSelection> selection, bool typing) {
  // Recorded even when nobody is there, so that a later join is answered with the current
  // selection.
  state.set_local_presence(page, LocalPresence{std::move(selection), typing});
  if (!state.any_peers(page)) return false;
  queue(state, page);
  return true;
}

// A page already queued is not added twice. Quick changes thus collapse into one frame, which
// carries the state at sending time.
void queue(LiveState& state, const std::string& page) {
  state.enqueue_presence(page);
  state.presence_wake.notify();
}

std::optional<Peer> open_remote(LiveState& state, const std::string& doc, const std::string& from,
                                const std::string& data) {
  const std::size_t colon = data.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::optional<std::int64_t> kv = parse_version(std::string_view(data).substr(0, colon));
  if (!kv) return std::nullopt;
  std::optional<crypto::DocKeys> keys = state.ports().doc_keys(doc, *kv);
  // The key set must be exactly the version and document asked for; another one is treated as no
  // key.
  if (!keys || keys->kv() != *kv || keys->doc_id() != doc) return std::nullopt;
  auto text = crypto::open_presence(*keys, std::string_view(data).substr(colon + 1));
  if (!text) return std::nullopt;
  auto msg = json::parse(*text);
  if (!msg || !msg->is_object()) return std::nullopt;
  const json::Value* user = member(*msg, "user");
  const json::Value* device = member(*msg, "device");
  // The device named inside the sealed text must be the sender the event names, or one device's
  // message could fill another's entry.
  if (!user || !user->is_string() || !device || !device->is_string() || *device->string_ptr() != from)
    return std::nullopt;
  Peer peer;
  peer.user = *user->string_ptr();
  peer.device = from;
  // Only a known certificate vouches for the user the message names; a
  // message from a device without one is shown flagged as unverified.
  if (auto cert = state.ports().device_cert(from)) {
    if (cert->u != peer.user) return std::nullopt;
    peer.verified = true;
  }
  // A selection that does not read leaves the peer without one; the message still counts.
  if (const json::Value* sel = member(*msg, "sel"); sel && !sel->is_null()) peer.selection = read_selection(*sel);
  const json::Value* name = member(*msg, "name");
  peer.name = name && name->is_string() && !blank(*name->string_ptr()) ? *name->string_ptr() : peer_name(state, peer.user);
  if (const json::Value* color = member(*msg, "color"); color && color->is_string()) peer.color = *color->string_ptr();
  if (const json::Value* typing = member(*msg, "typing"); typing && typing->is_bool()) peer.typing = *typing->as_bool();
  // An unverified user name is only a claim, so it does not make the device one of this user's
  // own.
  peer.me = peer.verified && peer.user == state.account().user_id();
  return peer;
}

}  // namespace plumwick::sync::presence

namespace plumwick::sync {
namespace net = boost::asio;

// Runs until the sync stops, looking at the stop flag after the wake-up and again after the pause.
// `state` is held by the coroutine, which keeps `s` valid across the waits.
net::awaitable<void> live_presence(std::shared_ptr<LiveState> state) {
  LiveState& s = *state;
  // Zero lies far enough in the past that the first frame goes without a pause.
  std::int64_t last = 0;
  for (;;) {
    auto woken = s.presence_wake.wait();
    co_await std::move(woken);
    if (s.stopping()) co_return;
    // One wake-up may stand for several queued pages, so the queue is emptied before waiting
    // again.
    while (auto page = s.next_presence()) {
      // With the last frame at 5000, a spacing of 100 and the time now 5030, the pause is 70 ms.
      const std::int64_t wait = last + s.timings().presence_spacing.count() - s.now_ms();
      if (wait > 0) {
        net::steady_timer timer(s.executor(), std::chrono::milliseconds(wait));
        boost::system::error_code ec;
        auto pause = timer.async_wait(net::redirect_error(net::use_awaitable, ec));
        co_await std::move(pause);
      }
      if (s.stopping()) co_return;
      // Checked after the pause, during which the connection or the peers may have gone. The page
      // is dropped, not queued again; the next change or join queues it anew.
      if (!s.connected || !s.is_subscribed(*page) || !s.any_peers(*page)) continue;
      std::optional<crypto::DocKeys> keys = s.ports().doc_keys(*page, std::nullopt);
      if (!keys) continue;
      const std::string data = presence::seal_message(*keys, presence::message_text(s, s.local_presence(*page)));
      // The limit covers the whole data, version and colon included.
      if (data.size() > presence::kMaxPresenceData) continue;
      proto::EventV2 frame;
      frame.t = "presence";
      frame.doc = *page;
      frame.data = data;
      auto sending = live_send(state, std::move(frame));
      // Only a frame that went out starts a new spacing; a failed send does not delay the next
      // page.
      if (co_await std::move(sending)) last = s.now_ms();
    }
  }
}

}  // namespace plumwick::sync
