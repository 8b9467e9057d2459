// Blob references: the list of a space, its text and digest, when a space
// is sent again, and the step against the test server.
#include <gtest/gtest.h>

#include "engine/crypto/primitives.h"
#include "engine/proto/json_body.h"
#include "engine/sync/blobs/attachment_upload.h"
#include "engine/sync/blobs/blob_refs.h"
#include "engine/sync/blobs/tests/blob_fixture.h"

namespace plumwick::sync::testing {
namespace blob_refs_test {

// Only the fields given here are set. The store stays unset unless a test names one, since a row
// that has a store is left out of the list.
store::AttachmentSyncRow row(std::string space, std::string page, std::optional<std::string> blob,
                             std::optional<std::string> store = std::nullopt) {
  store::AttachmentSyncRow r;
  r.space_id = std::move(space);
  r.page_id = std::move(page);
  r.blob_id = std::move(blob);
  r.store = std::move(store);
  return r;
}

TEST(BlobRefs, ListTextAndDigest) {
  // The rows come out of page order, repeat b1, and include one without a blob, one in a store and
  // one of another space. The list sorts the pages, so pa comes before pb, but keeps the blobs of
  // a page in row order with repeats: b1, b2, b1.
  const std::vector<store::AttachmentSyncRow> rows = {
      row("s", "pb", "b1"), row("s", "pa", "a1"), row("s", "pb", "b2"), row("s", "pb", "b1"),
      row("s", "pc", std::nullopt), row("s", "pd", "d1", "drive"), row("t", "pa", "t1"),
  };
  auto refs = space_blob_refs(rows, "s");
  ASSERT_TRUE(refs);
  EXPECT_EQ(transport::json_body(*refs), R"({"refs":[{"doc":"pa","blobs":["a1"]},{"doc":"pb","blobs":["b1","b2","b1"]}]})");
  EXPECT_EQ(blob_refs_text(*refs), "pa:a1\npb:b1,b2,b1");
  // The digest is taken over the text form, not the JSON body.
  EXPECT_EQ(blob_refs_digest(*refs), crypto::sha256_hex(crypto::as_bytes(std::string("pa:a1\npb:b1,b2,b1"))));

  // A space with no rows gives an empty list, not a failure, so it still has a body and a digest
  // to send.
  auto empty = space_blob_refs(rows, "nobody");
  ASSERT_TRUE(empty);
  EXPECT_EQ(transport::json_body(*empty), R"({"refs":[]})");
  EXPECT_EQ(blob_refs_digest(*empty), crypto::sha256_hex({}));

  // The bound itself is allowed and one row more gives no list at all, not a shortened one. The
  // rows are all alike, so repeats count towards it.
  std::vector<store::AttachmentSyncRow> many(kMaxBlobRefs, row("s", "p", "b"));
  EXPECT_TRUE(space_blob_refs(many, "s"));
  many.push_back(row("s", "p", "b"));
  EXPECT_FALSE(space_blob_refs(many, "s"));
}

TEST(BlobRefs, WhenASpaceIsSent) {
  // Ten intervals from zero, so a mark whose time reads as 0 is far past due.
  const std::int64_t now = 10 * kBlobRefsResendMs;
  const std::string d = "digest";
  struct Case {
    std::optional<std::string> kept;
    std::string digest;
    bool due;
  };
  // A kept mark is a digest, "|" and the time of sending. A space is due when the digest differs
  // or the mark's age has reached the interval, exactly that age included. "unsupported" hides a
  // change of digest until then. In the last row a plain now minus kept would overflow 64 bits.
  const Case cases[] = {
      {std::nullopt, d, true},
      {"digest", d, true},                                   // no "|"
      {"digest|" + std::to_string(now - 1), d, false},       // unchanged, recent
      {"digest|" + std::to_string(now - 1), "other", true},  // changed
      {"digest|" + std::to_string(now - kBlobRefsResendMs), d, true},
      {"digest|+" + std::to_string(now - 5), d, false},
      {"digest|x12", d, true},                                // time 0
      {"digest|99999999999999999999", d, true},               // overflow: 0
      {"digest|" + std::to_string(now + 1000), d, false},     // clock set back
      {"unsupported|" + std::to_string(now - 1), "other", false},
      {"unsupported|" + std::to_string(now - kBlobRefsResendMs), "other", true},
      {"digest|-9223372036854775808", d, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept.value_or("(none)"));
    EXPECT_EQ(blob_refs_due(read_blob_refs_mark(c.kept), c.digest, now), c.due);
  }
  EXPECT_EQ(write_blob_refs_mark({"d", 12}), "d|12");
}

class BlobRefsStep : public TwoDevices {
 protected:
  // The time is passed in as a function, so a test can move on by days without waiting. The counts
  // below show that the space read only as a reader adds no request.
  void push(std::int64_t now, std::vector<BlobRefSpace> spaces = {}) {
    if (spaces.empty()) spaces = {{a.space(), "owner"}, {"s-read", "reader"}};
    run_void(push_space_blob_refs(*a.account, spaces, [now] { return now; }));
  }
  // Counts over the whole test, refused requests included, so the expected numbers only grow.
  std::size_t sent() { return requests_with("/blob-refs"); }
};

TEST_F(BlobRefsStep, SendsOnChangeOrDaily) {
  const std::int64_t t0 = 1'700'000'000'000;
  push(t0);  // the first time, the empty list
  EXPECT_EQ(sent(), 1u);
  push(t0 + 1000);
  EXPECT_EQ(sent(), 1u);

  attach("p", pattern(100));
  auto stored = stored_keys(a);
  const KeyCache& keys = stored->cache();
  // The upload gives the row its blob id; until then the new attachment would not change the list.
  ASSERT_TRUE(rt.run(upload_pending_attachments(*a.account, keys)));
  push(t0 + 2000);  // changed list: at once
  EXPECT_EQ(sent(), 2u);
  // The interval runs from the last sending, at t0 + 2000, not from the first.
  push(t0 + 2000 + kBlobRefsResendMs);
  EXPECT_EQ(sent(), 3u);

  // A server without the request is left alone for a day, changed or not.
  server.fault(R"({"route":"PUT /v2/spaces/{space}/blob-refs","kind":"status","status":404,
                   "body":"{\"code\":\"not_found\",\"message\":\"not_found\"}","times":1})");
  const std::int64_t t1 = t0 + 3 * kBlobRefsResendMs;
  push(t1);
  EXPECT_EQ(sent(), 4u);
  attach("q", pattern(100, 2));
  ASSERT_TRUE(rt.run(upload_pending_attachments(*a.account, keys)));
  // The list now holds q as well, yet nothing goes out: the mark left by the 404 outweighs the
  // change.
  push(t1 + 1000);
  EXPECT_EQ(sent(), 4u);
  push(t1 + kBlobRefsResendMs);
  EXPECT_EQ(sent(), 5u);

  // Other failures keep nothing and are logged.
  server.fault(R"({"route":"PUT /v2/spaces/{space}/blob-refs","kind":"status","status":500,"times":-1})");
  // This fault does not wear off. Had the first failure left a mark, the push 1 ms later would
  // have been silent; instead both are sent, 5 + 2 = 7.
  push(t1 + 3 * kBlobRefsResendMs);
  push(t1 + 3 * kBlobRefsResendMs + 1);
  EXPECT_EQ(sent(), 7u);
  bool logged = false;
  for (const std::string& l : log_lines->lines) logged |= l.starts_with("blob refs of " + a.space() + ": ");
  EXPECT_TRUE(logged);
}

}  // namespace blob_refs_test
}  // namespace plumwick::sync::testing
