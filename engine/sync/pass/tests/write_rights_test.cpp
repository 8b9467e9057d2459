// Write rights lost and given back, against the test server: a member
// whose role no longer writes keeps the changes the server refused, named
// with the reason, while its other pushes go on; once the roster gives it a
// writing role again those changes go out, sealed anew, and reach the
// other members.
#include "crdt/sequence/rich_text.h"
#include "engine/repo/repo.h"
#include "engine/store/outbox.h"
#include "engine/sync/pass/pass.h"
#include "engine/sync/team_commands/tests/team_fixture.h"

namespace plumwick::sync::team_ops::testing {
namespace write_rights_test {

class WriteRights : public TeamServer {
 protected:
  void pass(std::size_t who) {
    auto r = run([&]() { return sync_pass(*accounts[who]->context()); });
    ASSERT_TRUE(r) << r.error().message();
  }
  void types(std::size_t who, const std::string& doc, const std::string& space, const std::string& text) {
    ASSERT_TRUE(stores[who]->with_repo([&](repo::Repo& repo) -> Result<void> {
      return repo.edit(doc, repo::EditOptions::creating(repo::CreateDoc{space, "page"}), [&](Editor& e) {
        e.begin_edit([&] { e.insert_text(EditTarget::title(), rich_text::utf16_len(e.state.refresh().title), text); });
      });
    }));
  }
  std::string title(std::size_t who, const std::string& doc) {
    std::string out = "<none>";
    EXPECT_TRUE(stores[who]->with_repo([&](repo::Repo& repo) -> Result<void> {
      repo.drop_doc_cache();
      auto state = repo.load_doc(doc);
      if (state && *state) out = rich_text::plain_text((*state)->refresh().title);
      return {};
    }));
    return out;
  }
  std::vector<store::RefusedDoc> refused(std::size_t who) {
    std::vector<store::RefusedDoc> out;
    EXPECT_TRUE(stores[who]->with_repo([&](repo::Repo& repo) -> Result<void> {
      out = store::refused_docs(repo.db());
      return {};
    }));
    return out;
  }
  std::int64_t pending(std::size_t who) {
    std::int64_t out = -1;
    EXPECT_TRUE(stores[who]->with_repo([&](repo::Repo& repo) -> Result<void> {
      out = store::outbox_count(repo.db());
      return {};
    }));
    return out;
  }
  void set_role(const std::string& space, std::size_t who, const std::string& role) {
    auto a = op(0, R"({"op":"setRole","space":")" + space + R"(","user":")" + user(who) + R"(","role":")" + role + R"("})");
    ASSERT_TRUE(a.ok()) << a.code << " " << a.message;
  }
};

TEST_F(WriteRights, ChangesRefusedWhileAReaderGoOutOnceTheRoleWritesAgain) {
  ASSERT_NO_FATAL_FAILURE(add_account("Ana"));
  ASSERT_NO_FATAL_FAILURE(add_account("Cy"));
  const std::string space = text_of(op(0, R"({"op":"createSpace","name":"Team"})"));
  auto invite = op(0, R"({"op":"createInvite","space":")" + space + R"(","role":"editor"})");
  ASSERT_TRUE(invite.ok()) << invite.code << " " << invite.message;
  const std::string link(*invite.value->as_object()->find("appText")->as_string());
  ASSERT_TRUE(op(1, R"({"op":"acceptInvite","text":")" + link + R"("})").ok());
  pass(0);
  pass(1);

  const std::string page = "5e7a0000-0000-4000-8000-0000000000c1";
  types(1, page, space, "Plan");
  pass(1);
  pass(0);
  ASSERT_EQ(title(0, page), "Plan");

  // Cy types before its device learns that it reads only now.
  types(1, page, space, " de mayo");
  set_role(space, 1, "reader");
  pass(1);
  const std::vector<store::RefusedDoc> held = refused(1);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].doc_id, page);
  EXPECT_EQ(held[0].space_id, space);
  EXPECT_TRUE(held[0].reason.starts_with("role_forbidden")) << held[0].reason;
  EXPECT_EQ(title(1, page), "Plan de mayo");
  pass(0);
  EXPECT_EQ(title(0, page), "Plan");

  // A pass while still a reader sends nothing again.
  (void)requests();
  pass(1);
  EXPECT_EQ(refused(1).size(), 1u);
  EXPECT_EQ(requests_to("POST", "/v2/spaces/{space}/changes"), 0);

  set_role(space, 1, "editor");
  pass(1);
  EXPECT_TRUE(refused(1).empty());
  EXPECT_EQ(pending(1), 0);
  pass(0);
  EXPECT_EQ(title(0, page), "Plan de mayo");
}

}  // namespace write_rights_test
}  // namespace plumwick::sync::team_ops::testing
