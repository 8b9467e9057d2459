// The upload's answers to the server (a full quota, a chunk already there,
// a failing HEAD or PUT) and the attachments it never sends.
#include <gtest/gtest.h>

#include "engine/crypto/blobs.h"
#include "engine/crypto/primitives.h"
#include "engine/sync/base/context.h"
#include "engine/sync/base/macs_ahead.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/store/sync_rows.h"
#include "engine/sync/blobs/attachment_upload.h"
#include "engine/sync/blobs/tests/blob_fixture.h"

namespace plumwick::sync::testing {
namespace upload_test {

const char* kPut = "PUT /v2/spaces/{space}/blobs/{blob}/{chunk}";
const char* kHead = "HEAD /v2/spaces/{space}/blobs/{blob}/{chunk}";

std::string fault(const char* route, int status, const char* code, int times) {
  return json::to_text(json::Value(json::Object()
                                       .set("route", route)
                                       .set("kind", "status")
                                       .set("status", status)
                                       .set("body", json::to_text(json::Value(
                                                        json::Object().set("code", code).set("message", code))))
                                       .set("times", times)));
}

class Upload : public TwoDevices {
 protected:
  transport::SyncResult<void> upload(UploadCounts* counts = nullptr) {
    return rt.run(upload_pending_attachments(*a.account, stored_keys(a)->cache(), counts));
  }
};

TEST_F(Upload, ServerAnswers) {
  // Two chunks, the quota full at the first: nothing is recorded.
  const std::string first = attach("p", pattern(crypto::blobs::kChunkBytes + 1));
  const std::string second = attach("q", pattern(10, 3));
  server.fault(fault(kPut, 507, "quota_exceeded", 1));
  UploadCounts counts;
  ASSERT_TRUE(upload(&counts));
  EXPECT_TRUE(log_lines->has("attachment p/" + first + ": server quota exceeded"));
  EXPECT_FALSE(a.row("p", first).blob_id);
  EXPECT_TRUE(a.row("q", second).blob_id);  // the next attachment was still tried
  server.clear_faults();

  // The next pass tries again, sending the chunk the quota refused (the
  // other went up beside it); a "blob_exists" answer counts as stored.
  server.clear_log();
  server.fault(fault(kPut, 409, "blob_exists", 1));
  ASSERT_TRUE(upload());
  EXPECT_EQ(requests_with("PUT "), 1u);
  EXPECT_EQ(a.row("p", first).chunks, 2);
  server.clear_faults();

  // Any other failure ends the step.
  attach("r", pattern(10, 4));
  server.fault(fault(kHead, 500, "internal", -1));
  auto failed = upload();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "internal");
}

// The chunks go up together: one refused ends the upload, but those under
// way beside it are stored, and the next pass sends only the one missing.
TEST_F(Upload, AFailedChunkIsTheOnlyOneSentAgain) {
  const std::string id = attach("p", pattern(2 * crypto::blobs::kChunkBytes + 1, 8));
  server.fault(fault(kPut, 500, "internal", 1));
  auto failed = upload();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "internal");
  EXPECT_FALSE(a.row("p", id).blob_id);
  server.clear_faults();
  server.clear_log();
  UploadCounts counts;
  ASSERT_TRUE(upload(&counts));
  EXPECT_EQ(counts.chunks_sent, 1);
  EXPECT_EQ(requests_with("PUT "), 1u);
  EXPECT_EQ(a.row("p", id).chunks, 3);
}

TEST_F(Upload, AttachmentsNeverSent) {
  const std::string legacy = attach("p", pattern(10, 5));
  a.with_repo([&](repo::Repo& r) {
    return r.db().exec("UPDATE attachment SET blob_key = 'legacy' WHERE id = '" + legacy + "'").has_value();
  });
  // A space where the account reads only (its page made while it could
  // edit), and one without a key.
  for (const auto& [space, role] : {std::pair{"s-read", "reader"}, std::pair{"s-nokey", "editor"}}) {
    const auto set_role = [&](const char* r) {
      a.with_repo([&](repo::Repo& repo) {
        return store::upsert_space_sync_row(repo.db(), store::SpaceSyncRow::make(space, "team", r, 0)).has_value();
      });
    };
    set_role("editor");
    make_page(a, std::string("page-") + space, space);
    a.with_repo([&](repo::Repo& r) {
      std::istringstream in(pattern(10, 6));
      return repo::add_attachment(r, std::string("page-") + space, "f", "text/plain", in, std::nullopt, std::nullopt)
          .has_value();
    });
    set_role(role);
  }
  UploadCounts counts;
  ASSERT_TRUE(upload(&counts));
  EXPECT_EQ(counts.blobs, 0);
  EXPECT_TRUE(server.requests().empty());
  for (const store::AttachmentSyncRow& row : a.rows()) EXPECT_FALSE(row.blob_id) << row.page_id;
}

// The blob MACs worked out while the content was stored are the file's own,
// the upload takes them instead of reading the file again, and they are
// kept only for the very content, space and keys they were made with.
TEST_F(Upload, MacsWorkedOutWhileStoringAreTheFilesOwnAndTakenOnce) {
  SyncContext ctx(a.account, false, {});
  make_page(a, "p", a.space());
  std::optional<MacsWhileStored> work = macs_while_stored(ctx, "p");
  ASSERT_TRUE(work);
  const std::string content = pattern(crypto::blobs::kChunkBytes + 5, 9);
  std::string sha;
  const std::string id = a.with_repo([&](repo::Repo& r) {
    std::istringstream in(content);
    auto added = repo::add_attachment(r, "p", "f", "application/octet-stream", in, std::nullopt, std::nullopt,
                                      work->sinks);
    EXPECT_TRUE(added) << added.error().message;
    if (!added) return std::string();
    sha = added->second.sha256;
    work->stored(sha);
    return added->first;
  });
  const std::optional<crypto::SpaceKeys> keys = stored_keys(a)->cache().newest_space(a.space());
  ASSERT_TRUE(keys);
  const crypto::blobs::BlobSpaceKeys blob_keys{keys->blob_key(), keys->blob_id_key()};
  std::size_t at = 0;
  auto own = crypto::blobs::blob_macs(blob_keys, [&](std::span<std::uint8_t> out) -> Result<std::size_t> {
    const std::size_t n = std::min(out.size(), content.size() - at);
    std::copy_n(content.data() + at, n, out.data());
    at += n;
    return n;
  });
  ASSERT_TRUE(own);

  ASSERT_TRUE(rt.run(upload_pending_attachments(*a.account, stored_keys(a)->cache(), nullptr, ctx.macs_ahead.get())));
  EXPECT_EQ(a.row("p", id).blob_id, own->id);
  EXPECT_EQ(a.row("p", id).blob_key, crypto::blobs::encode_blob_key(own->key));
  EXPECT_FALSE(ctx.macs_ahead->take(sha, a.space(), keys->epoch(), blob_keys));  // the upload took them

  const crypto::Key32 other(crypto::sha256(std::string_view("other")));
  struct Ask {
    std::string sha, space;
    std::int64_t epoch;
    crypto::blobs::BlobSpaceKeys keys;
  };
  const std::string other_sha = crypto::sha256_hex(crypto::as_bytes(std::string_view("x")));
  ctx.macs_ahead->keep(sha, a.space(), keys->epoch(), blob_keys, *own);
  for (const Ask& ask : {Ask{other_sha, a.space(), keys->epoch(), blob_keys},
                         Ask{sha, "another-space", keys->epoch(), blob_keys},
                         Ask{sha, a.space(), keys->epoch() + 1, blob_keys},
                         Ask{sha, a.space(), keys->epoch(), {other, blob_keys.id_key}},
                         Ask{sha, a.space(), keys->epoch(), {blob_keys.key_key, other}}})
    EXPECT_FALSE(ctx.macs_ahead->take(ask.sha, ask.space, ask.epoch, ask.keys));
  auto taken = ctx.macs_ahead->take(sha, a.space(), keys->epoch(), blob_keys);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, own->id);
  EXPECT_FALSE(ctx.macs_ahead->take(sha, a.space(), keys->epoch(), blob_keys));
}

}  // namespace upload_test
}  // namespace plumwick::sync::testing
