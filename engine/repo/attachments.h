// The attachment store of an account: content files named by their digest,
// attachments recorded on pages, a page's attachment listing, and the blob
// location of uploaded attachments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "engine/repo/page_types.h"

namespace plumwick::repo {

class Repo;

// Work done on the content beside the store's own while it is read: each
// sink runs on a thread of its own and is given every piece of the content
// in order (the same bytes the digest is taken of).
using ContentSink = std::function<void(std::span<const std::uint8_t>)>;

// Streams the content into the store (256 KiB reads, hashed as read and
// written by a second thread, at most 4 MiB held, no more than `known_size`
// rounded up to a read when the caller knows it), feeding `also` the same
// pieces; content already stored is not written twice.
Result<StoredContent> store_attachment_content(Repo& repo, std::istream& source,
                                               std::span<const ContentSink> also = {},
                                               std::optional<std::uint64_t> known_size = std::nullopt);
// Moves a staged file into the store under its digest (copying when the
// rename fails); only a 64-digit lower-case hex digest names a file.
Result<std::filesystem::path> write_attachment_file(Repo& repo, const std::filesystem::path& staged,
                                                    std::string_view digest);
// The content file of a digest when it is present.
std::optional<std::filesystem::path> attachment_path(Repo& repo, std::string_view digest);
// Stores the content (with `also`, as above) and records it on the page
// under a new id.
Result<std::pair<std::string, AttachmentMeta>> add_attachment(Repo& repo, const std::string& page_id,
                                                              const std::string& name, const std::string& mime,
                                                              std::istream& source, std::optional<std::int64_t> w,
                                                              std::optional<std::int64_t> h,
                                                              std::span<const ContentSink> also = {});
std::vector<AttachmentSummary> attachment_summaries(Repo& repo, const std::string& page_id,
                                                    const std::map<std::string, AttachmentMeta>& atts);
// The attachments of the page's current document, by id.
std::vector<AttachmentSummary> page_attachments(Repo& repo, const std::string& page_id);
// Records where an uploaded attachment's blob is; a missing page or
// attachment is left alone.
Result<void> update_attachment_props(Repo& repo, const std::string& page_id, const std::string& att_id,
                                     const std::string& blob_id, const std::string& blob_key, std::int64_t chunks);

}  // namespace plumwick::repo
