/*
 * Runs check() over a table of commands with expected outcomes from the default origin, then
 * changes the origin for single commands.
 */
#include "desktop/base/permissions.h"

#include <gtest/gtest.h>

namespace plumwick::desktop::permissions {
namespace permissions_test {

TEST(PermissionsTest, GrantsOnlyTheTableToTheMainWindow) {
  struct Case {
    std::string_view command;
    bool ok;
  };
  // The refused names include near misses: an ungranted command of a granted plugin, a granted key
  // with one extra character, and the bare prefix.
  const Case cases[] = {
      {"plugin:window|minimize", true},
      {"plugin:window|toggle_maximize", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:dialog|message", true},
      {"plugin:event|listen", true},
      {"plugin:window|set_size", false},
      {"plugin:window|destroy", false},
      {"plugin:dialog|open", false},
      {"plugin:opener|open_url", false},
      {"plugin:opener|open_path", false},
      {"plugin:notification|notify", false},
      {"plugin:notification|request_permission", false},
      {"plugin:window|minimize2", false},
      {"plugin:", false},
      {"page_get", true},  // application commands belong to the dispatcher
      {"no_such_command", true},
  };
  for (const auto& c : cases) {
    auto r = check(c.command);
    EXPECT_EQ(r.has_value(), c.ok) << c.command;
    // A refusal must also carry the exact message with the command in it.
    if (!r) {
      EXPECT_EQ(r.error().message, "Command " + std::string(c.command) + " not allowed by ACL");
    }
  }
  // Each initializer changes one field and keeps the other defaults, so one wrong field alone must
  // refuse a granted command.
  EXPECT_FALSE(check("plugin:window|minimize", {.window = "other"}));
  EXPECT_FALSE(check("plugin:window|minimize", {.local = false}));
  EXPECT_TRUE(check("page_get", {.window = "other"}));
}

}  // namespace permissions_test
}  // namespace plumwick::desktop::permissions
