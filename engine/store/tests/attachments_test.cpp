/*
 * Checks how attachment rows are sorted into uploads and downloads by comparing blob_id with the
 * files on disk, and that malformed digests are kept out. Each test inserts rows through the
 * fixture, creates files named by digest, then queries the lists.
 */
#include "engine/store/attachments.h"

#include <fstream>

#include "engine/store/tests/fixture.h"

namespace plumwick::store {
namespace attachments_test {

const std::string kA(64, 'a'), kB(64, 'b'), kC(64, 'c'), kD(64, 'd');

class AttachmentsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    dir = dir_.path() / "attachments";
    std::filesystem::create_directories(dir);
    PageRow p;
    p.id = "p1";
    p.space_id = "s1";
    p.parent = ParentRef::space("s1");
    index.put_page(p);
    // p1 is put in the index and p2 in the doc table, so each way of finding a page's space is
    // exercised.
    sql("INSERT INTO doc(id, space_id, kind, key_ver) VALUES ('p2', 's2', 'page', 0)");
  }
  // `chunks` is pasted in as SQL text, so the default is a real NULL and "4" a number. A blob's id
  // is "b-" plus the attachment id.
  void add(const std::string& page, const std::string& id, const std::string& sha, bool blob,
           const char* chunks = "NULL") {
    sql("INSERT INTO attachment(id, page_id, blob_id, chunks, name, mime, size, sha256) VALUES ('" + id + "', '" +
        page + "', " + (blob ? "'b-" + id + "'" : std::string("NULL")) + ", " + chunks + ", 'n', 'm', 5, '" + sha +
        "')");
  }
  void file(const std::string& sha) { std::ofstream(dir / sha) << "x"; }
  std::vector<std::string> ids(const std::vector<AttachmentSyncRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.page_id + "/" + r.id);
    // Sorted so that the expectations do not depend on row order.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::filesystem::path dir;
  RepoIndex index;
};

TEST_F(AttachmentsTest, UploadAndDownloadListsFollowTheFiles) {
  add("p1", "up", kA, false);          // file present, no blob: upload
  add("p1", "gone", kB, false);        // no blob, no file: neither
  add("p2", "down", kC, true, "4");    // blob, no file: download (space from doc row)
  add("p1", "dir", kD, true);          // blob, path is a folder: download
  add("p1", "have", kA, true);         // blob, file present: neither
  // Its file kA exists and it has no blob, so only the unknown page keeps it out of the uploads.
  add("nowhere", "lost", kA, false);   // page unknown to index and doc table
  file(kA);
  // The path exists but is no regular file, so it must not count as a downloaded attachment.
  std::filesystem::create_directory(dir / kD);

  EXPECT_EQ(ids(attachments_to_upload(db(), index, dir)), std::vector<std::string>{"p1/up"});
  EXPECT_EQ(ids(attachments_to_download(db(), index, dir)), (std::vector<std::string>{"p1/dir", "p2/down"}));
  auto down = attachment_sync_row(db(), index, "p2", "down");
  ASSERT_TRUE(down);
  EXPECT_EQ(down->space_id, "s2");
  EXPECT_EQ(down->chunks, 4);
  EXPECT_EQ(down->blob_id, "b-down");
  // The row stores NULL chunks, which reads as 1.
  EXPECT_EQ(attachment_sync_row(db(), index, "p1", "up")->chunks, 1);
  // The id "down" exists, but under p2: page and id must both match.
  EXPECT_EQ(attachment_sync_row(db(), index, "p1", "down"), std::nullopt);
  EXPECT_EQ(attachment_sync_row(db(), index, "nowhere", "lost"), std::nullopt);
}

// A digest written by another member's document must never name a file
// outside the attachments folder.
TEST_F(AttachmentsTest, DigestsThatAreNotSha256HexAreLeftOut) {
  std::filesystem::path outside = dir_.path() / "secret";
  // The file really exists, so "escape" would be listed as an upload if its digest were simply
  // joined to the folder.
  std::ofstream(outside) << "x";
  add("p1", "escape", "../secret", false);
  // This row and the next have a blob and no file, so only the letter case and the length of 63
  // keep them from being downloads.
  add("p1", "upper", std::string(64, 'A'), true);
  add("p1", "short", std::string(63, 'a'), true);
  EXPECT_TRUE(attachments_to_upload(db(), index, dir).empty());
  EXPECT_TRUE(attachments_to_download(db(), index, dir).empty());
  EXPECT_TRUE(attachments_to_sync(db(), index, AttachmentFilter::all).empty());
  EXPECT_EQ(attachment_file(dir, "../secret"), std::nullopt);
  // A valid digest gives a path even though no such file was created here.
  EXPECT_EQ(attachment_file(dir, kA), dir / kA);
}

}  // namespace attachments_test
}  // namespace plumwick::store
