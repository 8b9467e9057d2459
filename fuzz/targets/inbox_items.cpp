// The inbox poll's readers: the stored cursor, the stored notice list, and an
// item from the server, whose sealed text is the input as it came and, once
// more, the input sealed as a payload to the reader. An item opens only with
// the sender it names inside, and what opens keeps the payload's record.
#include <string>
#include <string_view>

#include "engine/crypto/account.h"
#include "engine/crypto/hpke.h"
#include "engine/crypto/primitives.h"
#include "engine/proto/codec.h"
#include "engine/sync/teams/directory_records.h"
#include "engine/sync/directory/inbox.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;

namespace {

const crypto::UserKeys& reader() {
  static const std::string ars(32, '\x07');
  static const crypto::UserKeys keys = *crypto::account::derive_user_keys(crypto::as_bytes(ars), "reader");
  return keys;
}

}  // namespace

PLUMWICK_FUZZ_TARGET(inbox_items) {
  (void)sync::directory::read_cursor(std::string(data));
  if (auto stored = directory::read_notices(data))
    PW_FUZZ_CHECK(directory::read_notices(directory::write_notices(*stored)).has_value(), "stored notices read back");

  const crypto::UserKeys& me = reader();
  proto::InboxItem raw{1, "sender", std::string(data), 2};
  (void)sync::directory::open_item(me, raw);

  auto sealed = crypto::hpke_seal(me.box.public_key, sync::directory::kInboxInfo,
                                  sync::directory::notice_aad(me.user_id, "sender"), crypto::as_bytes(data));
  PW_FUZZ_CHECK(sealed.has_value(), "a payload seals");
  proto::InboxItem item{3, "sender", crypto::b64_std(*sealed), 4};
  auto opened = sync::directory::open_item(me, item);
  auto payload = proto::read<proto::InboxPayload>(data);
  PW_FUZZ_CHECK(opened.has_value() == (payload && payload->from == "sender"), "an item opens only with its sender");
  if (opened) PW_FUZZ_CHECK(opened->payload == proto::to_value(*payload), "the payload is kept as its record");
}
