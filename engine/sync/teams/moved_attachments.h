// Attachments that came along with a page this device moved to another
// space without having heard of them: the server moves every change of the
// page, also those that reached the space it left after this device last
// pulled it, so the page can arrive with attachments whose content lies
// only in that space. The move leaves a mark (source and target space);
// once the target's changes were pulled, the page's attachments are carried
// again from the source, and the mark goes once all of them were carried.
#pragma once

#include "engine/sync/base/steps.h"
#include "engine/sync/teams/carry_attachments.h"

namespace plumwick::sync::team {

// Marks the page of `move`, which the server has just moved.
void note_moved_page(SyncContext& ctx, const PendingMove& move);
// Carries the attachments of every marked page into the space it was moved
// to; a page whose carrying fails keeps its mark for the next pass. Failures
// are written to the sync log.
Step<void> carry_moved_attachments(SyncContext& ctx);

}  // namespace plumwick::sync::team
