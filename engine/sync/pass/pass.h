// One complete synchronisation of an account with its server. The steps
// run in this order, each after the one before it has ended, and a step run
// per space walks the whole space list before the next step starts:
//
//    1 start (GET "/v2/me")        7 blob references          13 new-share notices
//    2 memberships, space list     8 outbox                   14 avatars
//    3 moved documents             9 snapshots                15 inbox
//    4 pull of each space         10 deleted documents        16 directory
//    5 new documents per space    11 attachment download      17 end of the pass
//    6 attachment upload          12 invitations per space
//
// Step 4 ends, once every space was pulled, with the documents the spaces'
// lists showed deleted purged (one that moved to a space pulled after the
// list that deleted it is not). Step 6 first carries the attachments that
// pages this device moved brought along unheard of (teams/moved_attachments.h).
// An error of steps 1 to 6 and 8 to 10 ends the pass and is returned; the
// blob references, the download, the invitations, the avatars, the inbox
// and the directory are written to the sync log and the pass goes on. The
// end of the pass empties the live push's hold-back set, signals the
// end-of-pass wake-ups and re-projects the databases marked dirty (its
// failure ignored). The caller holds the account's pass lock.
#pragma once

#include <functional>

#include "engine/sync/spaces/memberships.h"

namespace plumwick::sync {

// The steps a pass calls; `pass_steps()` gives the real ones.
struct PassSteps {
  std::function<Step<PassStart>(SyncContext&, PassRecord&)> start;
  std::function<Step<SpaceList>(SyncContext&, PassRecord&, const PassStart&)> memberships;
  std::function<Step<std::set<std::string>>(SyncContext&, PassRecord&)> moves;
  std::function<Step<void>(SyncContext&, PassRecord&, const SpaceRow&)> pull;
  std::function<Step<void>(SyncContext&, PassRecord&)> gone_docs;
  std::function<Step<void>(SyncContext&, const SpaceRow&, PassRecord&)> new_docs;
  std::function<Step<void>(SyncContext&, PassRecord&)> upload;
  std::function<Step<void>(SyncContext&, PassRecord&, const SpaceList&)> blob_refs;
  std::function<Step<void>(SyncContext&, PassRecord&, const std::set<std::string>&)> outbox;
  std::function<Step<void>(SyncContext&, PassRecord&)> snapshots;
  std::function<Step<void>(SyncContext&, PassRecord&)> deleted;
  std::function<Step<void>(SyncContext&, PassRecord&)> download;
  std::function<Step<void>(SyncContext&, const SpaceRow&)> invitations;
  std::function<Step<void>(SyncContext&, const std::set<std::string>&)> new_shares;
  std::function<Step<void>(SyncContext&, const SpaceList&)> avatars;
  std::function<Step<void>(SyncContext&)> inbox;
  std::function<Step<void>(SyncContext&, const proto::MeResponse&)> directory;
};

const PassSteps& pass_steps();

Step<void> sync_pass(SyncContext& ctx);
// The same pass over other steps (tests).
Step<void> sync_pass(SyncContext& ctx, const PassSteps& steps);

}  // namespace plumwick::sync
