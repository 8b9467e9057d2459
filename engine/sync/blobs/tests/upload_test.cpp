// The upload's answers to the server (a full quota, a chunk already there,
// a failing HEAD or PUT) and the attachments it never sends.
#include <gtest/gtest.h>

#include "engine/crypto/blobs.h"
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

}  // namespace upload_test
}  // namespace plumwick::sync::testing
