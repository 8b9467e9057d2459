// Faults that alter a handled answer, as a hostile or damaged server would:
//   drop_change      the first change of a changes page is left out
//   reorder_changes  the first two changes of a page swap places
//   flip_byte        one character in the middle of the first change's
//                    sealed data is changed
//   replay_change    the first change of a page is served again at its end
//   withhold_roster  the last entry of a roster answer is left out (its
//                    hash too, and "latest" names the entry before it)
//   oversize         the answer is padded with spaces to `bytes` bytes
// An answer without the members named is served as it is.
#pragma once

#include <string_view>

#include "engine/sync/testing/faults.h"
#include "engine/sync/testing/router.h"

namespace plumwick::sync_test {

bool is_answer_fault(std::string_view kind);
void alter_answer(const Fault& f, Response& res);

// The answer of a "reject_changes" fault to a push of changes: each change
// of the request rejected with the fault's code, as a server that no longer
// lets the caller write would; a body that is no push is a 400.
Response rejected_changes(const Fault& f, const Request& req);
// The code of that refusal.
std::string rejection_code(const Fault& f);

}  // namespace plumwick::sync_test
