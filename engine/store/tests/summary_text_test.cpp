/*
 * Compares two ways of turning page summaries into JSON: appending the text directly and building
 * a value tree that is then printed. The tree's text is the reference, for single rows and for a
 * whole list.
 */
#include "engine/store/summary_text.h"

#include <gtest/gtest.h>

#include <vector>

#include "crdt/json/json.h"

namespace plumwick::store {
namespace summary_text_test {

PageSummary full() {
  PageSummary s;
  s.id = "p1";
  s.space_id = "s1";
  s.parent_kind = "page";
  s.parent_id = "p0";
  s.title = "Título \"entre comillas\" \\ y\tcontrol \x01 \xF0\x9F\x8C\xB1";
  s.icon = "\xF0\x9F\x93\x9D";
  s.icon_att = "att-1";
  s.sort_key = "a0V";
  s.created_at = 1'700'000'000'000;
  s.updated_at = -5;
  s.updated_by = "u1";
  s.trashed_at = 0;
  s.is_db = true;
  // The byte FF never occurs in valid UTF-8, so both writers have to treat malformed text alike.
  s.snippet = "línea\nsegunda \xFF mal formada";
  // This is 2^53 + 1, which a double cannot hold; a writer that went through one would print
  // another number.
  s.reminder_at = 9'007'199'254'740'993;
  s.reminder_done = true;
  s.has_open_task = true;
  s.thumb_att = "att-2";
  return s;
}

// The written text is byte for byte the value tree's canonical text: every
// member present, every optional one absent, and texts that need escapes.
TEST(SummaryText, SameBytesAsTheValueTree) {
  std::vector<PageSummary> rows{full(), PageSummary{}};
  PageSummary space_root;
  space_root.id = "p2";
  space_root.parent_kind = "space";
  space_root.title = "";
  // The two ends of the 64-bit range, where negating the minimum to print its digits would
  // overflow.
  space_root.created_at = std::numeric_limits<std::int64_t>::min();
  space_root.updated_at = std::numeric_limits<std::int64_t>::max();
  rows.push_back(space_root);
  for (const PageSummary& s : rows) {
    std::string out;
    append_json(s, out);
    EXPECT_EQ(out, json::to_text(to_json(s))) << s.id;
  }
  json::Array all;
  for (const PageSummary& s : rows) all.push_back(to_json(s));
  EXPECT_EQ(summaries_text(rows), json::to_text(json::Value(std::move(all))));
  EXPECT_EQ(summaries_text(std::vector<PageSummary>{}), "[]");
}

}  // namespace summary_text_test
}  // namespace plumwick::store
