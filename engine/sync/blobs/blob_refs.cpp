/*
 * Reads the attachment rows once, then takes the spaces one after another: the rows become a list
 * by page, the list a text, the text a digest, and the digest is compared with the mark kept for
 * that space in the key-value store. Only a list that is due goes to the server. The mark is
 * rewritten after a success or a "not_found" answer; after another error it stays as it was, so
 * the space remains due for the next pass.
 */
#include "engine/sync/blobs/blob_refs.h"

#include <charconv>
#include <map>

#include "engine/crypto/primitives.h"
#include "engine/repo/repo.h"
#include "engine/repo/rows.h"
#include "engine/store/kv.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/blobs/blob_rules.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync {

namespace {

// A decimal 64-bit number with an optional sign; anything else is 0.
std::int64_t time_part(std::string_view text) {
  // std::from_chars takes a minus sign but no plus sign, so the plus goes first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text has to be the number: "12x" and a value beyond 64 bits both give 0, which a
  // mark then carries as a time long past.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return v;
}

}  // namespace

std::optional<proto::BlobRefsRequest> space_blob_refs(const std::vector<store::AttachmentSyncRow>& rows,
                                                      std::string_view space) {
  // The map sorts by page id, so the order in which pages turn up among the rows does not change
  // the digest. Ids within a page keep row order, and swapping two of them does change it.
  std::map<std::string, std::vector<std::string>> by_page;
  std::size_t count = 0;
  for (const store::AttachmentSyncRow& r : rows) {
    if (r.space_id != space || r.store || !r.blob_id) continue;
    by_page[r.page_id].push_back(*r.blob_id);
    // The limit counts ids, not pages, and a blob used twice counts twice. Id 20,000 still fits;
    // the next one gives up the whole list instead of cutting it short, since a partial list would
    // pass for the complete one.
    if (++count > kMaxBlobRefs) return std::nullopt;
  }
  proto::BlobRefsRequest out;
  for (auto& [page, blobs] : by_page) out.refs.push_back({page, std::move(blobs)});
  return out;
}

// Pages p1 with blobs a and b, and p2 with c, give the lines "p1:a,b" and "p2:c". A change to this
// format changes the digests, so spaces with a kept digest would send again.
std::string blob_refs_text(const proto::BlobRefsRequest& refs) {
  std::string text;
  for (const proto::BlobRefDto& ref : refs.refs) {
    if (!text.empty()) text += '\n';
    text += ref.doc;
    text += ':';
    for (std::size_t i = 0; i < ref.blobs.size(); ++i) {
      if (i) text += ',';
      text += ref.blobs[i];
    }
  }
  return text;
}

std::string blob_refs_digest(const proto::BlobRefsRequest& refs) {
  return crypto::sha256_hex(crypto::as_bytes(blob_refs_text(refs)));
}

BlobRefsMark read_blob_refs_mark(const std::optional<std::string>& value) {
  if (!value) return {};
  const std::size_t bar = value->find('|');
  if (bar == std::string::npos) return {};
  return {value->substr(0, bar), time_part(std::string_view(*value).substr(bar + 1))};
}

std::string write_blob_refs_mark(const BlobRefsMark& mark) { return mark.digest + "|" + std::to_string(mark.at); }

bool blob_refs_due(const BlobRefsMark& mark, std::string_view digest, std::int64_t now_ms) {
  // An "unsupported" mark matches whatever the list is now, so a changed list does not cut the
  // waiting day short.
  if (mark.digest != digest && mark.digest != "unsupported") return true;
  // A kept time ahead of the clock counts as recent. The difference is taken
  // without overflow for any stored time.
  if (now_ms < mark.at) return false;
  // A mark at 1,000 with an unchanged digest is due from 86,401,000 on, the full day included.
  return static_cast<std::uint64_t>(now_ms) - static_cast<std::uint64_t>(mark.at) >=
         static_cast<std::uint64_t>(kBlobRefsResendMs);
}

std::string blob_refs_key(std::string_view space) { return "h3.refs." + std::string(space); }

boost::asio::awaitable<void> push_space_blob_refs(account::SyncAccount& account, std::vector<BlobRefSpace> spaces,
                                                  std::function<std::int64_t()> now_ms) {
  const std::vector<store::AttachmentSyncRow> rows =
      account.store()
          .with_repo([&](repo::Repo& repo) -> Result<std::vector<store::AttachmentSyncRow>> {
            PW_TRY(repo.ensure_page_index());
            return repo::rows::attachments_to_sync(repo, store::AttachmentFilter::all);
          })
          .value_or(std::vector<store::AttachmentSyncRow>{});
  for (const BlobRefSpace& space : spaces) {
    if (!may_edit_blobs(space.role)) continue;
    std::optional<proto::BlobRefsRequest> refs = space_blob_refs(rows, space.id);
    // Over the limit nothing is sent and the old mark stays.
    if (!refs) continue;
    const std::string digest = blob_refs_digest(*refs);
    const std::string key = "sync2." + blob_refs_key(space.id);
    std::optional<std::string> kept =
        account.store().with_repo([&](repo::Repo& repo) { return repo.kv_get(key); }).value_or(std::nullopt);
    const std::int64_t now = std::max<std::int64_t>(0, now_ms());
    if (!blob_refs_due(read_blob_refs_mark(kept), digest, now)) continue;
    const std::string token = account.token();
    auto sending = transport::put_blob_refs(*account.transport(), token, space.id, *refs);
    auto sent = co_await std::move(sending);
    // Stays empty after an error that should be retried.
    std::optional<BlobRefsMark> mark;
    if (sent) mark = BlobRefsMark{digest, now};
    else if (sent.error().kind() == transport::SyncError::Kind::server && sent.error().code() == "not_found")
      mark = BlobRefsMark{"unsupported", now};
    else
      blob_log("blob refs of " + space.id + ": " + sent.error().message());
    if (!mark) continue;
    // Without the mark the next pass sends the same references again.
    auto marked = account.store().with_repo([&](repo::Repo& repo) { return repo.kv_set(key, write_blob_refs_mark(*mark)); });
    if (!marked) blob_log("blob refs mark of " + space.id + ": " + marked.error().message);
  }
}

}  // namespace plumwick::sync
