#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "engine/repo/attachments.h"
#include "engine/repo/rows.h"
#include "engine/repo/syncstore.h"
#include "engine/repo/tests/fixture.h"
#include "engine/store/spaces.h"
#include "engine/sync/teams/content_wait.h"

namespace plumwick::sync {
namespace content_wait_test {

class ContentWait : public repo::testing::RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    ASSERT_TRUE(repo::upsert_space(*repo, store::SpaceSyncRow::make(team, "team", "editor", 0)));
  }
  // The attachment's id and digest.
  std::pair<std::string, std::string> attach(const std::string& page, const std::string& content) {
    std::istringstream in(content);
    auto added = repo::add_attachment(*repo, page, "a.bin", "application/octet-stream", in, std::nullopt, std::nullopt);
    EXPECT_TRUE(added) << added.error().message;
    return added ? std::pair{added->first, added->second.sha256} : std::pair<std::string, std::string>{};
  }
  void drop_file(const std::string& digest) {
    const auto file = repo::attachment_path(*repo, digest);
    ASSERT_TRUE(file);
    std::filesystem::remove(*file);
  }
  store::MovedDoc moved(const std::string& page) {
    for (const store::MovedDoc& m : repo::rows::moved_docs(*repo))
      if (m.doc_id == page) return m;
    ADD_FAILURE() << "no pending move of " << page;
    return {};
  }
  std::optional<team::ContentWait> wait_at(const store::MovedDoc& move, std::int64_t now) {
    auto w = team::content_wait(*repo, move, now);
    EXPECT_TRUE(w) << w.error().message;
    return w ? *w : std::nullopt;
  }

  const std::string team = "team-1";
};

// A page leaving a team space waits only for an attachment that is neither
// on the server, nor kept elsewhere, nor here to be uploaded from here.
TEST_F(ContentWait, OnlyContentThatNoOneHereCanUploadIsWaitedFor) {
  enum class Att { none, away, here, uploaded, elsewhere };
  const struct {
    std::string page;
    bool from_team;
    Att att;
    bool waits;
  } cases[] = {
      {"no-attachment", true, Att::none, false}, {"away", true, Att::away, true},
      {"here", true, Att::here, false},          {"uploaded", true, Att::uploaded, false},
      {"elsewhere", true, Att::elsewhere, false}, {"own-space", false, Att::away, false},
  };
  const std::string personal = repo->personal_space();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    make_page(c.page, "T", c.from_team ? team : personal);
    std::string att;
    if (c.att != Att::none) {
      const auto [id, digest] = attach(c.page, "contenido de " + c.page);
      att = id;
      if (c.att != Att::here) drop_file(digest);
      if (c.att == Att::uploaded) {
        ASSERT_TRUE(repo::update_attachment_props(*repo, c.page, id, "blob-1", "key", 1));
      }
      if (c.att == Att::elsewhere) sql("UPDATE attachment SET store = 'drive', drive_id = 'f1' WHERE id = '" + id + "'");
    }
    ASSERT_TRUE(repo->rehome_page(c.page, c.from_team ? personal : team));
    const auto w = wait_at(moved(c.page), 1000);
    EXPECT_EQ(w.has_value(), c.waits);
    if (w) {
      EXPECT_EQ(w->attachment, att);
      EXPECT_TRUE(w->waits);
    }
  }
}

// The wait lasts a day from its first try and is forgotten once the move
// settles: a later move waits a day again.
TEST_F(ContentWait, AMoveWaitsADayFromItsFirstWait) {
  make_page("p", "T", team);
  const auto [att, digest] = attach("p", "contenido");
  drop_file(digest);
  ASSERT_TRUE(repo->rehome_page("p", repo->personal_space()));
  const store::MovedDoc move = moved("p");
  const std::int64_t start = 5'000'000;
  ASSERT_TRUE(wait_at(move, start));
  EXPECT_TRUE(wait_at(move, start + team::kContentWaitMs - 1)->waits);
  const auto late = wait_at(move, start + team::kContentWaitMs);
  ASSERT_TRUE(late);
  EXPECT_FALSE(late->waits);
  EXPECT_EQ(late->attachment, att);

  // Settled, back in the team space, and moved out again.
  ASSERT_TRUE(repo->mark_moved("p"));
  ASSERT_TRUE(repo->rehome_page("p", team));
  ASSERT_TRUE(repo->mark_moved("p"));
  ASSERT_TRUE(repo->rehome_page("p", repo->personal_space()));
  EXPECT_TRUE(wait_at(moved("p"), start + 2 * team::kContentWaitMs)->waits);
  // A stored time from the future (a clock set back) starts the wait anew.
  EXPECT_TRUE(wait_at(moved("p"), start)->waits);
  EXPECT_TRUE(wait_at(moved("p"), start + team::kContentWaitMs - 1)->waits);
}

}  // namespace content_wait_test
}  // namespace plumwick::sync
