// The queued outgoing notice: [recipient, payload].
#include "engine/proto/inbox.h"

namespace plumwick::proto {

Result<QueuedNotice> read_queued_notice(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(std::move(doc).error());
  const Node root = doc->root();
  const json::Array* a = root->as_array();
  if (!a) return std::unexpected(type_fault(root, "a tuple of size 2"));
  // Both wrong sizes are ruled out before elements 0 and 1 are read: an empty or one-element array
  // fails here, three elements on the next check.
  if (a->size() < 2)
    return std::unexpected(root.fault("invalid length " + std::to_string(a->size()) + ", expected a tuple of size 2"));
  if (a->size() > 2) return std::unexpected(detail::long_fault(root, 2));
  QueuedNotice out;
  out.recipient = PW_TRY(Field<std::string>::read(root.element(0)));
  out.payload = PW_TRY(Field<InboxPayload>::read(root.element(1)));
  return out;
}


// QueuedNotice has no Members table and so no entry here; read_queued_notice reads it by position
// and leaves only the payload to the InboxPayload codec.
PW_PROTO_INSTANTIATE(InboxPayload);
PW_PROTO_INSTANTIATE(InboxItem);
PW_PROTO_INSTANTIATE(InboxResponse);
PW_PROTO_INSTANTIATE(InboxPostRequest);

}  // namespace plumwick::proto
