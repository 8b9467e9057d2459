/*
 * Checks how a locale is parsed from text and chosen from the environment, with "en" and no region
 * as the fallback, and how table cells become row blocks.
 */
#include "engine/store/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace plumwick::store {
namespace locale_test {

TEST(LocaleTest, ParsesLanguageAndRegion) {
  struct Case {
    const char* text;
    Locale want;
  };
  for (const Case& c : {
           // The second part becomes the region whatever it is, so "zh_Hant_TW" gives "HANT". An
           // empty language turns into "en" but keeps its region, and lower-case "posix" is taken
           // for a language.
           Case{"de_DE.UTF-8", {"de", "DE"}},
           Case{"de_DE@euro", {"de", "DE"}},
           Case{"pt-br", {"pt", "BR"}},
           Case{"zh_Hant_TW", {"zh", "HANT"}},
           Case{"sr@latin", {"sr", ""}},
           Case{"_US", {"en", "US"}},
           Case{"C.UTF-8", {"en", ""}},
           Case{"POSIX", {"en", ""}},
           Case{"posix", {"posix", ""}},
           Case{"", {"en", ""}},
           Case{"TR_tr", {"tr", "TR"}},
           Case{"xx_stra\xC3\x9F" "e", {"xx", "STRASSE"}},  // full case mapping
       }) {
    EXPECT_EQ(parse_locale(c.text), c.want) << c.text;
  }
}

TEST(LocaleTest, TakesTheFirstUsableVariable) {
  auto set = [](const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  set("LC_ALL", "  ");
  set("LC_TIME", "fr_FR.UTF-8");
  set("LANG", "es_ES.UTF-8");
  // The blank LC_ALL is passed over instead of ending the search with the fallback.
  EXPECT_EQ(locale_from_env(), (Locale{"fr", "FR"}));
  set("LC_TIME", "\xff");  // not valid UTF-8
  // LC_ALL is still blank and LC_TIME is unusable, so LANG decides.
  EXPECT_EQ(locale_from_env(), (Locale{"es", "ES"}));
  set("LC_ALL", nullptr);
  set("LC_TIME", nullptr);
  set("LANG", nullptr);
  EXPECT_EQ(locale_from_env(), (Locale{"en", ""}));
}

TEST(LocaleTest, TableRowBlocks) {
  EXPECT_TRUE(table_row_blocks({}).empty());
  const RichText a{Run::text_run("a")}, b{Run::text_run("b")}, c{Run::text_run("c")};
  const std::vector<BlockRecord> rows = table_row_blocks({{a, b}, {c}, {}});
  // An empty row still gets its block, so positions match the input, and short rows are not
  // padded.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].t, "row");
  EXPECT_EQ(rows[0].c, "default");
  EXPECT_EQ(rows[0].cells, (std::vector<RichText>{a, b}));
  EXPECT_EQ(rows[1].cells, (std::vector<RichText>{c}));
  EXPECT_TRUE(rows[2].cells.empty());
  EXPECT_FALSE(rows[0].text);
  EXPECT_TRUE(rows[0].kids.empty() && rows[0].a.empty());
}

}  // namespace locale_test
}  // namespace plumwick::store
