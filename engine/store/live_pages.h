// Summaries of live pages (neither templates nor in the trash, through
// themselves or any page above them), each found in one walk up the index:
// the row and every parent are looked up once. For lists that check and
// summarise many pages one by one, such as the recent visits.
#pragma once

#include <optional>
#include <string_view>

#include "engine/store/page_index.h"

namespace plumwick::store {

// The page's summary when the index holds it and it is live; none otherwise.
// The same as `summary` for a page that neither `in_trash` nor `is_template`
// leaves out.
std::optional<PageSummary> live_summary(RepoIndex& index, std::string_view id);

}  // namespace plumwick::store
