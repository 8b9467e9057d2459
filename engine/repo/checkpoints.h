// Local versions of pages: the rule run when an edited page is closed, the
// periodic checkpoint itself, and restoring a page from a stored version.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/error.h"
#include "crdt/page/doc_state.h"

namespace plumwick::repo {

class Repo;
struct OpenDoc;

inline constexpr std::int64_t kCheckpointIntervalMs = 600'000;
inline constexpr std::int64_t kLocalCheckpointsKept = 50;

// Run by `close_page` for a page whose `changed` flag is set.
Result<void> checkpoint_on_close(Repo& repo, const std::string& doc_id, const OpenDoc& doc);
// Run after an open page's edits were saved: a page kept open and edited gets
// a version once the interval has passed since its last one (or since it was
// opened), with its base version first, so a long session (or one whose page
// is never closed) still leaves a history.
Result<void> checkpoint_while_open(Repo& repo, const std::string& doc_id, OpenDoc& doc);
Result<void> write_local_checkpoint(Repo& repo, const std::string& doc_id, std::span<const std::uint8_t> body,
                                    std::int64_t at);
// The decoded document of a version of `doc_id`; none when there is no such
// version of this document or it cannot be read.
std::optional<DocState> checkpoint_body(Repo& repo, const std::string& doc_id, std::int64_t version_id);
// Replaces the page's title and blocks by those of the version, as a local
// edit.
Result<void> restore_version(Repo& repo, const std::string& page_id, std::int64_t version_id);

}  // namespace plumwick::repo
