/*
 * Runs a table of argument lists through `read_command_line` and compares the link file and the
 * events. The events are joined into one text, so their number and order are checked along with
 * their content.
 */
#include <gtest/gtest.h>

#include "desktop/link/command_line_links.h"

namespace plumwick::desktop {
namespace command_line_links_test {

TEST(CommandLineLinks, LinkFileAndActionArguments) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> file;
    std::string events;  // the payloads, one canonical text after another
  };
  // A trailing "--link" gives no file, while "--link=" gives an empty path. Of two link files the
  // first is kept, and the path of the second does not become an event. "--link" takes the next
  // argument whatever it looks like, as the last case shows. Repeated actions are not merged, and
  // unknown words are dropped.
  const Case cases[] = {
      {{"prog"}, std::nullopt, ""},
      {{"prog", "--search", "--link"}, std::nullopt, R"({"action":"search"})"},
      {{"prog", "--link=", "--new-page"}, "", R"({"action":"newPage"})"},
      {{"prog", "--link", "/s/a.json", "--search"}, "/s/a.json", R"({"action":"search"})"},
      {{"prog", "--link=/s/b.json", "--link", "/s/c.json"}, "/s/b.json", ""},
      {{"prog", "--search", "--search"}, std::nullopt, R"({"action":"search"}{"action":"search"})"},
      {{"prog", "plumwick:"}, std::nullopt, R"({"action":"link","text":"plumwick:"})"},
      {{"prog", "--plum-activation-token=x", "https://h/i/abc#k", "/home/u/i/file", "other"},
       std::nullopt,
       R"({"action":"link","text":"https://h/i/abc#k"}{"action":"link","text":"/home/u/i/file"})"},
      {{"prog", "--link", "--plum-activation-token=t", "--search"}, "--plum-activation-token=t", ""},
  };
  for (const Case& c : cases) {
    CommandLineLinks got = read_command_line(c.args);
    EXPECT_EQ(got.link_file, c.file) << c.args.size();
    std::string events;
    for (const json::Value& e : got.events) events += json::to_text(e);
    EXPECT_EQ(events, c.events) << c.args.back();
  }
}

}  // namespace command_line_links_test
}  // namespace plumwick::desktop
