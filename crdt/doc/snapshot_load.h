// Building a document's state from a snapshot that is no longer needed: its
// registers, texts and pending ops move into the state instead of being
// copied (opening a stored page does this with every snapshot it reads).
#pragma once

#include "crdt/doc/merge_state.h"
#include "crdt/doc/snapshot.h"

namespace plumwick::snapshot {

// `MergeState::from_snapshot`, taking the snapshot's parts.
MergeState into_state(Snapshot&& snapshot);

}  // namespace plumwick::snapshot
