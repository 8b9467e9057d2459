// Team accounts on the test server (team_fixture.h) that write and read
// page titles and run whole passes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "crdt/page/editor.h"
#include "crdt/sequence/rich_text.h"
#include "engine/repo/repo.h"
#include "engine/sync/pass/scheduler.h"
#include "engine/sync/team_commands/tests/team_fixture.h"

namespace plumwick::sync::team_ops::testing {

class TeamPages : public TeamServer {
 protected:
  void pass(std::size_t who) {
    auto done = run([&]() { return sync_once(*accounts[who]->context()); });
    EXPECT_TRUE(done) << "account " << who << ": " << done.error().message();
  }
  // Text typed at the start of the page's title.
  void type(std::size_t who, const std::string& page, const std::string& text) {
    EXPECT_TRUE(with_repo(who, [&](repo::Repo& r) {
      auto done = r.edit(page, repo::EditOptions::on_page(),
                         [&](Editor& e) { e.begin_edit([&] { e.insert_text(EditTarget::title(), Utf16Offset(0), text); }); });
      EXPECT_TRUE(done) << done.error().message;
      return done.has_value();
    }));
  }
  std::string title(std::size_t who, const std::string& page) {
    return with_repo(who, [&](repo::Repo& r) {
      r.drop_doc_cache();
      auto state = r.load_doc(page);
      return state && *state ? rich_text::plain_text((*state)->refresh().title) : std::string("<none>");
    });
  }
};

}  // namespace plumwick::sync::team_ops::testing
