// Presence: where this user's selection is on a page and whether they
// type, told to the other devices on the page over the live socket as a
// message sealed under the page's presence key (the server relays it
// unread). The sender sends at most one frame every 100 ms, only while the
// connection is up, the page is subscribed and someone else is on it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "crdt/json/json.h"
#include "engine/sync/live/live_state.h"

namespace plumwick::sync::presence {

inline constexpr std::size_t kMaxPresenceData = 4096;

// A position {"p": target, "e"?: element, "s": "a"|"b"} and back; none
// when it is invalid.
json::Value write_position(const TextPosition& position);
std::optional<TextPosition> read_position(const json::Value& value);
// {"anchor", "head"}; none when either is missing or invalid.
std::optional<PresenceSelection> read_selection(const json::Value& value);

// The message of this device for the page (keys in their fixed order).
std::string message_text(LiveState& state, const LocalPresence& local);
// "{kv}:{sealed}", the frame's data.
std::string seal_message(const crypto::DocKeys& keys, const std::string& text);

// Records this device's presence on the page; true when it was queued
// (only when the page has peers).
bool set_local(LiveState& state, const std::string& page, std::optional<PresenceSelection> selection, bool typing);
// Queues the page and wakes the sender, whoever is on the page.
void queue(LiveState& state, const std::string& page);
// Opens one message of another device; none when it does not open or
// check out.
std::optional<Peer> open_remote(LiveState& state, const std::string& doc, const std::string& from,
                                const std::string& data);
// The display name of a user as the account knows it; empty when unknown.
std::string peer_name(LiveState& state, const std::string& user);

}  // namespace plumwick::sync::presence

namespace plumwick::sync {
boost::asio::awaitable<void> live_presence(std::shared_ptr<LiveState> state);
}  // namespace plumwick::sync
