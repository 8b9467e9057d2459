// Attachments between two devices of one account through the test server:
// upload in chunks, download into the other data folder, and every way a
// download is refused without leaving a file behind.
#include <gtest/gtest.h>

#include "engine/crypto/blobs.h"
#include "engine/crypto/primitives.h"
#include "engine/sync/blobs/attachment_download.h"
#include "engine/sync/blobs/attachment_upload.h"
#include "engine/sync/blobs/blob_rules.h"
#include "engine/sync/blobs/tests/blob_fixture.h"
#include "engine/sync/transport/api.h"

namespace plumwick::sync::testing {
namespace attachment_sync_test {

// The pass's own limit (20 MiB).
constexpr std::int64_t kPassLimit = 20'971'520;

// A key cache that holds nothing.
using NoKeys = KeyCache;

class Attachments : public TwoDevices {
 protected:
  transport::SyncResult<void> upload(UploadCounts* counts = nullptr) {
    return rt.run(upload_pending_attachments(*a.account, stored_keys(a)->cache(), counts));
  }
  transport::SyncResult<FetchedFile> fetch_on_b(const std::string& page, const std::string& id,
                                                const KeyCache& keys) {
    return rt.run(download_attachment_blob(*b.account, keys, page, id));
  }
};

TEST_F(Attachments, TenMebibytesTravelToTheOtherDevice) {
  const std::string content = pattern(10 * 1024 * 1024);
  const std::string id = attach("p1", content);
  UploadCounts up;
  auto uploaded = upload(&up);
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  EXPECT_EQ(up.blobs, 1);
  EXPECT_EQ(up.chunks_sent, 3);
  EXPECT_EQ(requests_with("/blobs/"), 6u);  // HEAD and PUT per chunk
  const store::AttachmentSyncRow sent = a.row("p1", id);
  ASSERT_TRUE(sent.blob_id && sent.blob_key);
  EXPECT_TRUE(is_blob_id(*sent.blob_id));
  EXPECT_EQ(sent.blob_key->size(), 44u);
  EXPECT_EQ(sent.chunks, 3);
  // The short last chunk received into the memory of a full one that held
  // other bytes: the chunk alone.
  auto chunk = [&](std::string room) {
    return rt.run(
        transport::get_blob(*a.account->transport(), a.account->token(), a.space(), *sent.blob_id, 2, 0, room));
  };
  const auto fresh = chunk({}), into_room = chunk(std::string(kMaxSealedChunk, 'x'));
  ASSERT_TRUE(fresh && into_room);
  EXPECT_EQ(fresh->size(), 2u * 1024 * 1024 + kSealOverhead);
  EXPECT_EQ(*into_room, *fresh);

  // Recorded: the next pass has nothing to send.
  server.clear_log();
  ASSERT_TRUE(upload());
  EXPECT_EQ(requests_with("/blobs/"), 0u);

  // The same bytes on another page of the space: the same blob, HEADs only.
  const std::string twin = attach("p2", content);
  UploadCounts again;
  ASSERT_TRUE(upload(&again));
  EXPECT_EQ(again.chunks_sent, 0);
  EXPECT_EQ(requests_with("/blobs/"), 3u);
  EXPECT_EQ(a.row("p2", twin).blob_id, sent.blob_id);
  EXPECT_EQ(a.row("p2", twin).blob_key, sent.blob_key);

  // The second device downloads it in the pass, verified, into its store.
  mirror("p1", id);
  b.with_repo([](repo::Repo& r) { return r.take_changes().size(); });
  NoKeys no_keys;  // a current blob needs no space key: its key text carries it
  DownloadCounts down;
  run_void(download_missing_attachments(*b.account, no_keys, kPassLimit, &down));
  EXPECT_EQ(down.files, 1);
  const auto file = b.attachments_dir() / sent.sha256;
  EXPECT_EQ(read_file(file), content);
  EXPECT_TRUE(Device::files_in(b.tmp_dir()).empty());
  const auto changes = b.with_repo([](repo::Repo& r) { return r.take_changes(); });
  EXPECT_NE(std::ranges::find(changes, repo::RepoChange::attachments("p1")), changes.end());

  // On demand, a file already there costs no request.
  server.clear_log();
  auto again_b = fetch_on_b("p1", id, no_keys);
  ASSERT_TRUE(again_b && *again_b);
  EXPECT_EQ(**again_b, file);
  EXPECT_TRUE(server.requests().empty());
  auto unknown = fetch_on_b("p1", "no-such-attachment", no_keys);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
}

// More chunks than go up or come down at once: those sealed ahead wait
// for a place among the PUTs, and the download's stages for each other,
// and the blob still arrives whole, each chunk sent once.
TEST_F(Attachments, MoreChunksThanAreUnderWayAtOnceArriveWhole) {
  const std::string content = pattern(6 * crypto::blobs::kChunkBytes + 5, 9);
  const std::string id = attach("p1", content);
  UploadCounts up;
  auto uploaded = upload(&up);
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  EXPECT_EQ(up.chunks_sent, 7);
  EXPECT_EQ(requests_with("PUT "), 7u);
  const store::AttachmentSyncRow sent = a.row("p1", id);
  EXPECT_EQ(sent.chunks, 7);

  mirror("p1", id);
  NoKeys no_keys;
  auto fetched = fetch_on_b("p1", id, no_keys);
  ASSERT_TRUE(fetched && *fetched) << (fetched ? "" : fetched.error().message());
  EXPECT_EQ(read_file(**fetched), content);
  EXPECT_TRUE(Device::files_in(b.tmp_dir()).empty());
}

// Content of any length comes down whole: a last chunk that ends inside a
// page, a page's worth, nothing at all.
TEST_F(Attachments, ContentOfAnyLengthComesDownWhole) {
  NoKeys no_keys;
  for (const std::size_t size : {crypto::blobs::kChunkBytes + 4097, std::size_t{4096}, std::size_t{1000},
                                 std::size_t{0}}) {
    const std::string page = "p" + std::to_string(size);
    const std::string content = pattern(size, static_cast<std::uint32_t>(size));
    const std::string id = attach(page, content);
    ASSERT_TRUE(upload()) << size;
    mirror(page, id);
    auto got = fetch_on_b(page, id, no_keys);
    ASSERT_TRUE(got && *got) << size;
    EXPECT_EQ(read_file(**got), content) << size;
  }
  EXPECT_TRUE(Device::files_in(b.tmp_dir()).empty());
}

// A blob of the earlier layout (chunks sealed with the chunk key of the
// space's first key, no label in their data) still comes down whole.
TEST_F(Attachments, BlobsOfTheEarlierLayoutStillOpen) {
  const std::string content = pattern(crypto::blobs::kChunkBytes + 1000, 5);
  const std::string id = attach("p", content);
  const std::string space = a.space();
  const std::shared_ptr<AccountKeys> keys = stored_keys(a);  // one account: the same space keys
  const std::optional<crypto::SpaceKeys> first = keys->cache().space_key(space, 0);
  ASSERT_TRUE(first);
  auto v1 = crypto::blobs::derive_v1_blob_keys(first->sk().bytes());
  ASSERT_TRUE(v1);
  const std::string blob = std::string(42, 'L') + "A";
  for (std::uint64_t i = 0; i < 2; ++i) {
    const std::string piece = content.substr(i * crypto::blobs::kChunkBytes, crypto::blobs::kChunkBytes);
    const std::string aad = blob + "|" + std::to_string(i) + "|2";
    const crypto::Bytes sealed =
        crypto::seal_random_nonce(v1->chunk_key.bytes(), crypto::as_bytes(aad), crypto::as_bytes(piece));
    ASSERT_TRUE(rt.run(transport::put_blob(*a.account->transport(), a.account->token(), space, blob,
                                           static_cast<std::int64_t>(i), std::string(sealed.begin(), sealed.end()))));
  }
  mirror("p", id, [&](json::Object& o) {
    o.insert("blob", json::Value(blob));
    o.insert("key", json::Value("legacy"));
    o.insert("chunks", json::Value(2));
  });
  auto got = fetch_on_b("p", id, keys->cache());
  ASSERT_TRUE(got && *got) << (got ? "" : got.error().message());
  EXPECT_EQ(read_file(**got), content);
  EXPECT_TRUE(Device::files_in(b.tmp_dir()).empty());
}

// Each download that must fail, with what it reports; none may leave a file
// in "attachments" or "tmp", and the ones refused on sight send nothing.
TEST_F(Attachments, RefusedDownloadsLeaveNoFile) {
  const std::string content = pattern(5000, 7);
  const std::string id = attach("p", content);
  ASSERT_TRUE(upload());
  const store::AttachmentSyncRow sent = a.row("p", id);
  const std::string space = a.space();
  const std::string other_digest = crypto::sha256_hex(crypto::as_bytes(std::string("other")));
  std::string original;  // the stored chunk before the alteration

  struct Case {
    const char* name;
    std::function<void(json::Object&)> edit;
    std::function<void()> before;
    const char* code;
    std::string message_part;
    bool requests;
  };
  const auto set = [](const char* key, json::Value v) { return [key, v](json::Object& o) { o.insert(key, v); }; };
  const Case cases[] = {
      {"content of another digest", set("sha256", json::Value(other_digest)), {}, "tampered",
       "attachment " + id + " hash mismatch", true},
      {"blob missing on the server", set("blob", json::Value(std::string(42, 'A') + "A")), {}, "not_found", "", true},
      {"blob id that is no id", set("blob", json::Value("../../x")), {}, "tampered", "invalid blob id", false},
      {"more chunks than its size has", set("chunks", json::Value(2)), {}, "tampered", "chunk count", false},
      {"no chunk", set("chunks", json::Value(0)), {}, "tampered", "chunk count", false},
      {"key that is no key", set("key", json::Value("c2hvcnQ=")), {}, "tampered", "bad blob key", false},
      {"earlier layout without its key", set("key", json::Value("legacy")), {}, "key_epoch_stale",
       "no epoch 0 key for " + space, false},
      {"answer longer than a chunk", {}, [&] {
         server.fault(json::to_text(json::Value(json::Object()
                                                   .set("route", "GET /v2/spaces/{space}/blobs/{blob}/{chunk}")
                                                   .set("kind", "status")
                                                   .set("status", 200)
                                                   .set("contentType", "application/octet-stream")
                                                   .set("body", std::string(kMaxSealedChunk + 1, 'x'))
                                                   .set("times", 1))));
       }, "tampered", "answer longer than", true},
      // Last: it spoils the stored blob.
      {"altered chunk", {}, [&] {
         auto sealed = rt.run(transport::get_blob(*a.account->transport(), a.account->token(), space, *sent.blob_id, 0));
         ASSERT_TRUE(sealed);
         original = *sealed;
         std::string bad = *sealed;
         bad[bad.size() / 2] ^= 1;
         ASSERT_TRUE(rt.run(transport::put_blob(*a.account->transport(), a.account->token(), space, *sent.blob_id, 0, bad)));
       }, "tampered", "", true},
  };
  NoKeys no_keys;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mirror("p", id, c.edit ? c.edit : [](json::Object&) {});
    if (c.before) c.before();
    server.clear_log();
    auto got = fetch_on_b("p", id, no_keys);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code(), c.code) << got.error().message();
    EXPECT_NE(got.error().message().find(c.message_part), std::string::npos) << got.error().message();
    EXPECT_EQ(requests_with("/blobs/") > 0, c.requests);
    EXPECT_TRUE(Device::files_in(b.attachments_dir()).empty());
    EXPECT_TRUE(Device::files_in(b.tmp_dir()).empty());
    server.clear_faults();
  }

  ASSERT_TRUE(rt.run(transport::put_blob(*a.account->transport(), a.account->token(), space, *sent.blob_id, 0, original)));

  // In the pass a failure is logged and the pass goes on.
  mirror("p", id, set("sha256", json::Value(other_digest)));
  DownloadCounts down;
  run_void(download_missing_attachments(*b.account, no_keys, kPassLimit, &down));
  EXPECT_EQ(down.failed, 1);
  EXPECT_TRUE(log_lines->has("attachment p/" + id + " not downloadable yet: tampered: attachment " + id +
                             " hash mismatch"))
      << ::testing::PrintToString(log_lines->lines);
}

// A chunk amid a long blob that does not open ends the download there,
// although the chunks before it were already written and those after it
// open: nothing is placed and the part file goes.
TEST_F(Attachments, AChunkThatDoesNotOpenAmidABlobLeavesNothing) {
  const std::string content = pattern(3 * crypto::blobs::kChunkBytes + 100, 11);
  const std::string id = attach("p", content);
  ASSERT_TRUE(upload());
  const store::AttachmentSyncRow sent = a.row("p", id);
  ASSERT_EQ(sent.chunks, 4);
  transport::Transport& t = *a.account->transport();
  auto sealed = rt.run(transport::get_blob(t, a.account->token(), a.space(), *sent.blob_id, 2));
  ASSERT_TRUE(sealed);
  std::string bad = *sealed;
  bad[bad.size() - 1] ^= 1;  // the tag
  ASSERT_TRUE(rt.run(transport::put_blob(t, a.account->token(), a.space(), *sent.blob_id, 2, bad)));

  mirror("p", id);
  NoKeys no_keys;
  auto got = fetch_on_b("p", id, no_keys);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), "tampered") << got.error().message();
  EXPECT_TRUE(Device::files_in(b.attachments_dir()).empty());
  EXPECT_TRUE(Device::files_in(b.tmp_dir()).empty());

  // The chunk mended, the same download goes through.
  ASSERT_TRUE(rt.run(transport::put_blob(t, a.account->token(), a.space(), *sent.blob_id, 2, *sealed)));
  got = fetch_on_b("p", id, no_keys);
  ASSERT_TRUE(got && *got) << (got ? "" : got.error().message());
  EXPECT_EQ(read_file(**got), content);
}

}  // namespace attachment_sync_test
}  // namespace plumwick::sync::testing
