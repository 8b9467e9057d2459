// The inbox records: a notice (`InboxPayload`, which travels sealed), the
// body that leaves a sealed notice in another user's inbox, the items of an
// inbox fetch, and the queued outgoing notice kept until the next sync pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/proto/codec.h"

namespace plumwick::proto {

struct InboxPayload {
  std::string t;  // kind of notice ("invite" for those this system composes)
  std::string from;
  std::int64_t at = 0;
  std::optional<std::string> link, space, doc, block, text, thread, name, username, request;
  bool operator==(const InboxPayload&) const = default;
};

struct InboxItem {
  std::int64_t id = 0;
  std::string from;
  std::string sealed;  // standard base64 of the sealed payload
  std::int64_t at = 0;
  bool operator==(const InboxItem&) const = default;
};

struct InboxResponse {
  std::vector<InboxItem> items;
  std::int64_t latest = 0;
  bool operator==(const InboxResponse&) const = default;
};

struct InboxPostRequest {
  std::string sealed;
  std::optional<std::string> invite_id;
  bool operator==(const InboxPostRequest&) const = default;
};

// A notice waiting to be sent: the recipient's user id and the payload.
struct QueuedNotice {
  std::string recipient;
  InboxPayload payload;
  bool operator==(const QueuedNotice&) const = default;
};

// Reads a queued notice: an array of exactly the recipient and the payload.
Result<QueuedNotice> read_queued_notice(std::string_view text);

template <>
struct Members<InboxPayload> {
  static constexpr std::string_view name = "InboxPayload";
  static auto members() {
    using P = InboxPayload;
    return std::tuple{req("t", &P::t),         req("from", &P::from),         req("at", &P::at),
                      opt("link", &P::link),   opt("space", &P::space),       opt("doc", &P::doc),
                      opt("block", &P::block), opt("text", &P::text),         opt("thread", &P::thread),
                      opt("name", &P::name),   opt("username", &P::username), opt("request", &P::request)};
  }
};

template <>
struct Members<InboxItem> {
  static constexpr std::string_view name = "InboxItem";
  static auto members() {
    return std::tuple{req("id", &InboxItem::id), req("from", &InboxItem::from), req("sealed", &InboxItem::sealed),
                      req("at", &InboxItem::at)};
  }
};

template <>
struct Members<InboxResponse> {
  static constexpr std::string_view name = "InboxResponse";
  static auto members() { return std::tuple{req("items", &InboxResponse::items), req("latest", &InboxResponse::latest)}; }
};

template <>
struct Members<InboxPostRequest> {
  static constexpr std::string_view name = "InboxPostRequest";
  static auto members() {
    return std::tuple{req("sealed", &InboxPostRequest::sealed), opt("inviteId", &InboxPostRequest::invite_id)};
  }
};

PW_PROTO_EXTERN(InboxPayload);
PW_PROTO_EXTERN(InboxItem);
PW_PROTO_EXTERN(InboxResponse);
PW_PROTO_EXTERN(InboxPostRequest);

}  // namespace plumwick::proto
