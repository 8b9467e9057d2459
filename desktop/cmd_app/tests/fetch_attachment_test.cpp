// `fetch_attachment` between two paired accounts of the desktop state: the
// first uploads an attachment, the second fetches it on demand; a content
// that does not match its digest is refused and leaves no file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "desktop/cmd_app/tests/server_commands_fixture.h"
#include "desktop/state/account_sync.h"
#include "desktop/state/account_task.h"
#include "engine/repo/attachments.h"
#include "engine/repo/repo.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/blobs/attachment_upload.h"
#include "engine/sync/keys/account_keys.h"

namespace plumwick::desktop {
namespace fetch_attachment_test {

// Checks the download path of an attachment by comparing what the command answers with what lies
// in the second account's attachments directory. SetUp puts the first account on the server and
// pairs the second with it, which has to come before any upload. share() then prepares both sides:
// the content goes up from the first account, while the record is written straight into the second
// account's repo, so a test does not wait for a sync pass to bring it. That direct write also lets
// a test give the second account a digest the content does not have.
class FetchAttachment : public testing::ServerCommandsFixture {
 protected:
  void SetUp() override {
    // The base creates the server, the runtime pointer and the first account, all of which the
    // lines below or the tests use.
    ServerCommandsFixture::SetUp();
    second = fx.add_account();
    fx.open(second);
    ok("create_account", {{"account", first}, {"text", server->bootstrap}});
    json::Value payload = ok("pairing_payload", {{"account", first}});
    ok("pair", {{"account", second}, {"text", *payload["text"].as_string()}});
  }
  AccountPtr ws(const std::string& id) { return fx.st->account(id).value(); }
  // A page in the first account's personal space, its twin in the second.
  void make_page(const std::string& id, const std::string& page, const std::string& space) {
    auto made = ws(id)->with_repo([&](repo::Repo& r) {
      return r.edit(page, repo::EditOptions::creating(repo::CreateDoc{space, "page"}), [&](Editor& e) {
        e.begin_edit([&] { e.push_op(Path{"m", "parent"}, json::Value(json::Object().set("t", "space").set("id", space))); });
      });
    });
    // ASSERT_ macros return without a value, so they fit in this void helper; share() returns a
    // string and has to use EXPECT_ instead.
    ASSERT_TRUE(made && *made);
  }
  // Attaches `content` on the first account, uploads it and copies the
  // record (with `sha256` in place of its digest when given) to the second.
  std::string share(const std::string& page, const std::string& content, std::optional<std::string> sha256 = {}) {
    // The same space id serves for the page on both accounts.
    const std::string space = *ws(first)->with_repo([](repo::Repo& r) { return r.personal_space(); });
    make_page(first, page, space);
    auto added = *ws(first)->with_repo([&](repo::Repo& r) {
      std::istringstream in(content);
      return repo::add_attachment(r, page, "n.txt", "text/plain", in, std::nullopt, std::nullopt);
    });
    EXPECT_TRUE(added);
    auto account = ws(first)->sync()->server_account();
    auto uploaded = wait_for_task(*runtime, [account]() { return upload_all(account); });
    EXPECT_TRUE(uploaded && *uploaded);
    // The record is copied out as an object, so it outlives the document state loaded inside the
    // callback.
    json::Object record = *ws(first)->with_repo([&](repo::Repo& r) {
      return *r.load_doc_state(page)->value_at(Path{"att", added->first})->as_object();
    });
    // This happens after the upload and changes the local copy alone: the first account keeps the
    // true digest, and the mismatch appears when the second account fetches.
    if (sha256) record.insert("sha256", *sha256);
    make_page(second, page, space);
    EXPECT_TRUE(*ws(second)->with_repo([&](repo::Repo& r) {
      return r.edit(page, {}, [&](Editor& e) {
        e.begin_edit([&] { e.push_op(Path{"att", added->first}, json::Value(record)); });
      });
    }));
    return added->first;
  }
  // The account is taken by value so that the coroutine's frame keeps it alive while the upload is
  // suspended.
  static boost::asio::awaitable<transport::SyncResult<void>> upload_all(std::shared_ptr<account::SyncAccount> account) {
    auto keys = sync::AccountKeys::open(account);
    if (!keys) co_return transport::fail(transport::SyncError::internal(keys.error().message));
    // The upload works with the cache of keys, a local of this coroutine, so it is awaited here
    // before keys goes away.
    auto up = sync::upload_pending_attachments(*account, (*keys)->cache());
    co_return co_await std::move(up);
  }
  std::filesystem::path attachments_of(const std::string& id) {
    return *ws(id)->with_repo([](repo::Repo& r) { return r.attachments_dir(); });
  }

  std::string second;
};

TEST_F(FetchAttachment, DownloadsOnceThenAnswersFromDisk) {
  const std::string content = "the attachment's bytes";
  const std::string att = share("p", content);
  json::Value path = ok("fetch_attachment", {{"account", second}, {"page", "p"}, {"att", att}});
  ASSERT_TRUE(path.as_string());
  const std::filesystem::path file(std::string(*path.as_string()));
  EXPECT_EQ(file.parent_path(), attachments_of(second));
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);

  // An attachment id the page does not have is answered with null, not with an error.
  EXPECT_TRUE(ok("fetch_attachment", {{"account", second}, {"page", "p"}, {"att", "other"}}).is_null());
  // On disk: answered without the server.
  server.reset();
  EXPECT_EQ(ok("fetch_attachment", {{"account", second}, {"page", "p"}, {"att", att}}), path);
}

TEST_F(FetchAttachment, ContentOfAnotherDigestIsRefused) {
  // 64 characters is the length of a SHA-256 digest in hex, so the value has the right form and
  // fails on comparison with the content.
  const std::string other(64, 'a');
  const std::string att = share("p", "some bytes", other);
  auto r = call("fetch_attachment", {{"account", second}, {"page", "p"}, {"att", att}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error("tampered", "tampered: attachment " + att + " hash mismatch"));
  // A stored file would be named after the digest in the record, so that is the name looked for.
  EXPECT_FALSE(std::filesystem::exists(attachments_of(second) / other));
}

}  // namespace fetch_attachment_test
}  // namespace plumwick::desktop
