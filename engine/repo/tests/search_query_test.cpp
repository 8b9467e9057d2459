#include <gtest/gtest.h>

#include <cctype>

#include "engine/io/fts.h"
#include "engine/repo/search_query.h"

namespace plumwick::repo {
namespace search_query_test {

using db::dates::CivilDay;
using Words = std::vector<std::string>;

constexpr std::string_view kMadrid = "Europe/Madrid";
// 2024-03-15 12:00 UTC, 13:00 in Madrid.
constexpr std::int64_t kNow = 1710504000000;

SearchQuery parse(std::string_view text) { return parse_search_query(text, kNow, kMadrid); }

TEST(SearchFolding, SameFoldingAsTheIndex) {
  EXPECT_EQ(fold_search_text("Ærø Straße"), "aero strasse");
  EXPECT_EQ(fold_search_text("東京都"), " 東  京  都 ");
  EXPECT_EQ(search_tokens(fold_search_text("naïve-café, 2024")), (Words{"naive", "cafe", "2024"}));
  // Hangul syllables stay whole instead of falling apart into jamo.
  EXPECT_EQ(fts::fold("한국어 문서"), "한 국 어 문 서");
  EXPECT_EQ(fts::fold("한"), fts::fold("\u1112\u1161\u11AB"));
  // ASCII takes a shorter path that must give what the full one gives.
  const std::string ascii = "Hello, World-42 _x_\t~END~ ";
  EXPECT_EQ(fold_search_text(ascii + "\u00e9"), fold_search_text(ascii) + "e");
}

TEST(SearchFolding, AsciiEightBytesAtATime) {
  // Every ASCII byte in every place of a text of two words of eight and a
  // tail, and a letter that is not ASCII in the first word, the second and
  // the tail: the scratch string is reused from text to text, longer first.
  const auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
  };
  std::string scratch(64, '#');
  for (std::size_t at = 0; at < 17; ++at)
    for (int b = 0; b < 0x80; ++b) {
      std::string text = "Mixed CASE@[Z`a{";
      text.insert(at, 1, static_cast<char>(b));
      fts::normalize_into(scratch, text);
      ASSERT_EQ(scratch, lower(text)) << at << " " << b;
    }
  for (std::size_t at : {0, 7, 8, 15, 16}) {
    std::string text = "ABCDEFGHIJKLMNOPQ";
    std::string want = lower(text);
    text.replace(at, 1, "\u00c9");
    want.replace(at, 1, "e");
    fts::normalize_into(scratch, text);
    EXPECT_EQ(scratch, want) << at;
    EXPECT_EQ(fold_search_text(text), want) << at;
  }
}

TEST(SearchFolding, AsciiWordsAnyBytesAnywhere) {
  // The words of ASCII text, one by one: runs of letters and digits, lower
  // case, one space between them.
  const auto words = [](std::string_view text) {
    std::string out;
    bool in_word = false;
    for (char c : text) {
      const bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
      if (alnum && !in_word && !out.empty()) out.push_back(' ');
      if (alnum) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      in_word = alnum;
    }
    return out;
  };
  // Every ASCII byte in every place of texts whose stretches of eight are
  // words with single spaces, and next to double spaces, leading and
  // trailing ones.
  for (const std::string base : {"Ab cdefg Hij kl9 mnopqrs tU", "  two  Spaces  x", "abcdefg hijklmn opqrstu "})
    for (std::size_t at = 0; at <= base.size(); ++at)
      for (int b = 1; b < 0x80; ++b) {
        std::string text = base;
        text.insert(at, 1, static_cast<char>(b));
        ASSERT_EQ(fts::fold(text), words(text)) << at << " " << b;
      }
  // Texts folded one after another give what the texts joined by white
  // space give, and an earlier text is kept as it was.
  const std::vector<std::string> parts = {"", "First Line", "  ", "zwei W\u00f6rter", "\u6771\u4eac", "12 34,56", "x", ""};
  std::string joined, appended = "kept";
  for (const std::string& p : parts) {
    joined += p + "\n";
    fts::append_folded(appended, p);
  }
  EXPECT_EQ(appended, "kept " + fts::fold(joined));
}

TEST(SearchQueryParse, WordsPhrasesAndKeys) {
  EXPECT_EQ(parse(""), SearchQuery{});
  EXPECT_EQ(parse(" \t\u3000 "), SearchQuery{});

  const struct {
    const char* text;
    Words words;
    Words not_words;
  } cases[] = {
      {"-", {"-"}, {}},
      {"- a", {"-", "a"}, {}},
      {"-Foo bar", {"bar"}, {"foo"}},
      {"foo:bar 2024:x", {"foo:bar", "2024:x"}, {}},
      {"\"a  b\" c", {"a  b", "c"}, {}},
      {"\u00aba b\u00bbc", {"a b", "c"}, {}},
      {"\u201cX y\u201d-z", {"x y"}, {"z"}},
      {"\"never closed", {"never closed"}, {}},
      {"-\"two words\"", {}, {"two words"}},
      {"東京", {"東", "京"}, {}},
      {"mid\"quote", {"mid\"quote"}, {}},
  };
  for (const auto& c : cases) {
    const SearchQuery q = parse(c.text);
    EXPECT_EQ(q.words, c.words) << c.text;
    EXPECT_EQ(q.not_words, c.not_words) << c.text;
  }

  const SearchQuery q = parse("Tag:Work -tag:Home tag: x in:Proj -notebook:\"Old Stuff\" -has:image -intitle:Plan "
                              "has:FILE type:page -type:DB todo:maybe reminder:no");
  EXPECT_EQ(q.tags, Words{"work"});
  EXPECT_EQ(q.not_tags, Words{"home"});
  EXPECT_EQ(q.words, Words{"x"});
  EXPECT_EQ(q.within, Words{"proj"});
  EXPECT_EQ(q.not_within, Words{"old stuff"});
  EXPECT_EQ(q.has, (Words{"image", "file"}));
  EXPECT_EQ(q.intitle, Words{"plan"});
  EXPECT_EQ(q.is_db, false);
  EXPECT_EQ(q.todo, "any");
  EXPECT_EQ(q.reminder, true);

  EXPECT_EQ(parse("todo:").todo, "open");
  EXPECT_EQ(parse("TODO:Open").todo, "open");
  EXPECT_EQ(parse("todo:false").todo, "done");
  EXPECT_EQ(parse("reminder:false").reminder, false);
  EXPECT_EQ(parse("type:db type:page").is_db, true);
  EXPECT_EQ(parse("type:database -type:db").is_db, false);
  EXPECT_EQ(parse("tag:a tag:b").tags, (Words{"a", "b"}));
}

TEST(SearchQueryParse, DateFilters) {
  auto mid = [](int y, unsigned m, unsigned d) { return *local_midnight_ms(CivilDay{y, m, d}, kMadrid); };
  auto from = [](std::int64_t t) { return DateRange{true, t, false, 0}; };
  auto to = [](std::int64_t t) { return DateRange{false, 0, true, t}; };
  auto span = [](std::int64_t a, std::int64_t b) { return DateRange{true, a, true, b}; };
  ASSERT_EQ(mid(2024, 3, 15), 1710457200000);  // 23:00 UTC the day before

  const struct {
    const char* value;
    std::optional<DateRange> range;
  } cases[] = {
      {"today", span(mid(2024, 3, 15), mid(2024, 3, 16))},
      {"Yesterday", span(mid(2024, 3, 14), mid(2024, 3, 15))},
      {"1d", from(mid(2024, 3, 15))},
      {"7d", from(mid(2024, 3, 9))},
      {"0d", from(mid(2024, 3, 16))},
      {"1w", from(mid(2024, 3, 8))},
      {"1m", from(mid(2024, 2, 15))},
      {"1y", from(mid(2023, 3, 15))},
      {"99999999999999999999d", std::nullopt},
      {"999999999d", std::nullopt},
      {"2024-02", span(mid(2024, 2, 1), mid(2024, 3, 1))},
      {"2024-1-5", span(mid(2024, 1, 5), mid(2024, 1, 6))},
      {"20240105", span(mid(2024, 1, 5), mid(2024, 1, 6))},
      {">2024", from(mid(2025, 1, 1))},
      {">=2024", from(mid(2024, 1, 1))},
      {"<=2024-05", to(mid(2024, 6, 1))},
      {"<2024-05", to(mid(2024, 5, 1))},
      {"2024-02..2024-03", span(mid(2024, 2, 1), mid(2024, 4, 1))},
      {"..2024", to(mid(2025, 1, 1))},
      {"2024..", from(mid(2024, 1, 1))},
      {"..", DateRange{}},
      {"2024-02-30", std::nullopt},
      {"24-01-01", std::nullopt},
      {"2024-13", std::nullopt},
      {"abc", std::nullopt},
      {">abc", std::nullopt},
      {"2024..x", std::nullopt},
      {"+2024", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_date_filter(c.value, kNow, kMadrid), c.range) << c.value;

  // Month arithmetic clamps to the month's end; a 29 February a year back
  // does not exist.
  const std::int64_t march31 = 1711886400000, feb29 = 1709208000000;
  EXPECT_EQ(parse_date_filter("1m", march31, kMadrid), from(mid(2024, 2, 29)));
  EXPECT_EQ(parse_date_filter("1y", feb29, kMadrid), std::nullopt);

  // A filter that does not read is dropped; the others stay.
  const SearchQuery q = parse("created:abc created:today updated:..2024 word");
  EXPECT_EQ(q.created, std::vector<DateRange>{span(mid(2024, 3, 15), mid(2024, 3, 16))});
  EXPECT_EQ(q.updated, std::vector<DateRange>{to(mid(2025, 1, 1))});
  EXPECT_EQ(q.words, Words{"word"});
}

TEST(SearchQueryParse, MidnightsInDaylightSavingGaps) {
  // Both zones skip from 00:00 to 01:00 on these days: the day starts at 01:00.
  EXPECT_EQ(local_midnight_ms(CivilDay{2024, 9, 8}, "America/Santiago"), 1725768000000);
  EXPECT_EQ(local_midnight_ms(CivilDay{2024, 3, 10}, "America/Havana"), 1710046800000);
  // "today" on such a day spans from that first instant to the next midnight.
  const std::int64_t noon = 1710086400000;  // 2024-03-10 16:00 UTC
  auto r = parse_date_filter("today", noon, "America/Havana");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->from, 1710046800000);
  EXPECT_EQ(r->to, 1710046800000 + 23 * 3600 * 1000LL);
}

}  // namespace search_query_test
}  // namespace plumwick::repo
