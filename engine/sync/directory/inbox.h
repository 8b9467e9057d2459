// The account's inbox on the server: sealed notices that other users leave
// for it, and the queue of notices it leaves for others.
//
// The poll asks for the items after the stored cursor ("sync2.inbox.cursor",
// which only grows and is stored after every page), at most 10 pages a
// poll; each item is opened with the account's box key (the additional data
// names the recipient, then the sender), must name inside the same sender
// as the server recorded, and is stored in front of the older notices (at
// most 300 kept, an id already stored keeps its stored notice). Items that
// do not open are skipped and not asked for again.
//
// The queue ("sync2.inbox.out." + any suffix: [recipient, payload]) is
// drained before each poll: a notice is sealed to the recipient's box key
// and posted; entries that can never be sent are dropped, and a failure
// that may pass (offline, another server error) keeps the entry and stops
// the drain.
//
// The sender of a notice is what the server recorded: the box has no sender
// signature. A notice counts as from a verified sender only when this
// account trusts that user's identity key (pinned on first use or marked
// verified, without a pending change); the interface shows the others as
// unverified. Links and texts in notices are the sender's text, never
// opened or followed here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crypto/account.h"
#include "engine/proto/inbox.h"
#include "engine/sync/teams/directory_records.h"
#include "engine/sync/base/steps.h"

namespace plumwick::account {
class AccountStore;
}

namespace plumwick::sync::directory {

inline constexpr int kInboxPagesPerPoll = 10;
// While the live session is up, an unasked poll waits this long.
inline constexpr std::int64_t kInboxQuietPollMs = 300'000;
inline constexpr std::string_view kInboxInfo = "plumwick/v2/inbox";

Step<void> poll_inbox(SyncContext& ctx);
Step<void> flush_outgoing_notices(SyncContext& ctx);

// The stored cursor: decimal with an optional sign; anything else, an
// overflow or nothing is 0.
std::int64_t read_cursor(const std::optional<std::string>& text);
// The additional data of a notice: recipient, "|", sender.
std::string notice_aad(std::string_view recipient, std::string_view sender);
// The item opened as a stored notice (unread); none when it does not open.
std::optional<plumwick::directory::Notice> open_item(const crypto::UserKeys& me, const proto::InboxItem& item);
// The batch in front of the stored notices, keeping its order; an id already
// stored keeps the stored notice; of equal ids in the batch the later wins.
std::vector<plumwick::directory::Notice> merge_notices(std::vector<plumwick::directory::Notice> stored,
                                                       const std::vector<plumwick::directory::Notice>& batch);
// Whether the account trusts the identity of the sender `user`.
bool sender_verified(account::AccountStore& store, std::string_view me, std::string_view user);

}  // namespace plumwick::sync::directory

namespace plumwick::sync {

// The step of the pass: outgoing notices, then the inbox poll.
Step<void> inbox_step(SyncContext& ctx);

}  // namespace plumwick::sync
