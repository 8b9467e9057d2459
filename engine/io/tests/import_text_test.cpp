// Dates, lines, paths and numbers of the importers.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/io/kt.h"
#include "engine/io/numbers.h"
#include "engine/io/text.h"

namespace plumwick::io {
namespace import_text_test {

// An offset is taken off to reach UTC, so 10:00 at +01:00 is 09:00Z, or ten - 3600000, and 10:00
// at -05 is 15:00Z. Refused are an offset of 19 hours, an offset without its colon, a missing
// offset, a day the month lacks, hour 24 and a fraction of ten digits.
TEST(ImportDates, IsoDateTimesWithAndWithoutOffsets) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> utc_ms;  // through parse_datetime_text
  };
  const std::int64_t ten = 1704103200000;  // 2024-01-01T10:00:00Z
  for (const Case& c : std::vector<Case>{
           {"2024-01-01T10:00:00+01:00", ten - 3600000},
           {"2024-01-01T10:00:00-05", ten + 5 * 3600000},
           {"2024-01-01T10:00:00Z", ten},
           {"2024-01-01T10:00Z", ten},
           {"2024-01-01T10:00:00.5Z", ten + 500},
           {"2024-01-01T10:00:00+19:00", std::nullopt},
           {"2024-01-01T10:00:00+0100", std::nullopt},
           {"2024-01-01T10:00:00", std::nullopt},
           {"2024-02-30T10:00Z", std::nullopt},
           {"2024-01-01T24:00Z", std::nullopt},
           {"2024-01-01T10:00:00.1234567890Z", std::nullopt},
       }) {
    const auto r = kt::parse_datetime_text(c.text);
    // Both sides are optionals, so one comparison covers a refusal and a parsed instant alike.
    EXPECT_EQ(r ? std::optional(r->unix_ms) : std::nullopt, c.utc_ms) << c.text;
  }
  // 2024 is a leap year and 2023 is not. The third text fails because the month needs two digits.
  EXPECT_TRUE(kt::parse_iso_date("2024-02-29"));
  EXPECT_FALSE(kt::parse_iso_date("2023-02-29"));
  EXPECT_FALSE(kt::parse_iso_date("2024-2-29"));
}

TEST(ImportDates, LocalTimesInAZone) {
  // Dereferences the parse result unchecked, so each text passed here must be a valid local date
  // and time. The zone comes in separately with the call under test.
  auto at = [](const char* text) { return *kt::parse_iso_datetime(text); };
  // Madrid is one hour ahead of UTC in January, so 10:00 there is 09:00Z.
  EXPECT_EQ(kt::datetime_to_ms_in(at("2024-01-01T10:00"), "Europe/Madrid"), 1704099600000);
  // A skipped hour moves one hour later: 02:30 does not exist that night.
  EXPECT_EQ(kt::datetime_to_ms_in(at("2024-03-31T02:30"), "Europe/Madrid"),
            kt::datetime_to_ms_in(at("2024-03-31T03:30"), "Europe/Madrid"));
  // A time that happens twice is the earlier instant.
  EXPECT_EQ(kt::datetime_to_ms_in(at("2024-10-27T02:30"), "Europe/Madrid"), 1729989000000);
  // An unknown zone name gives no value; there is no fallback to UTC.
  EXPECT_FALSE(kt::datetime_to_ms_in(at("2024-01-01T10:00"), "Nowhere/Atlantis"));
}

TEST(ImportPathsAndLines, SplitResolveAndStems) {
  // A CR LF pair ends one line, not two, and the blank line between is kept. In the next case a
  // final newline leaves an empty last entry.
  EXPECT_EQ(kt::split_lines("a\r\n\r\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(kt::split_lines("a\n"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(kt::after_last("a/b/c", '/', "x"), "c");
  EXPECT_EQ(kt::after_last("abc", '/', "abc"), "abc");
  // Only percent sequences are decoded, so "+" does not become a space. A "%" without two hex
  // digits stays as written, and a byte that is not valid UTF-8 becomes U+FFFD.
  EXPECT_EQ(kt::url_decode_keep_plus("a+b%20c"), "a+b c");
  EXPECT_EQ(kt::url_decode_keep_plus("100%"), "100%");
  EXPECT_EQ(kt::url_decode_keep_plus("%FF"), "\xEF\xBF\xBD");

  kt::TreeIndex index;
  // photo.png lies in two folders and only.png in one, which sets up the ambiguous and the unique
  // match by bare name below.
  for (std::string f : {"notes/img/a b.png", "x/photo.png", "y/photo.png", "z/only.png", "A/Sub Folder/Doc.md"}) {
    index.listed[f] = f;
    index.files.push_back(f);
  }
  index.folders = {"notes", "notes/img", "x", "y", "z", "A", "A/Sub Folder"};
  struct Case {
    std::optional<std::string> base;
    std::string target;
    std::optional<std::string> want;
  };
  // From "notes/2024", "../img/a%20b.png#x" loses its fragment, has %20 decoded and steps up to
  // "notes", giving "notes/img/a b.png". Surplus ".." steps stop at the root, a leading "/"
  // ignores the base, and a bare name resolves only if one file has it. A lone fragment names no
  // file.
  for (const Case& c : std::vector<Case>{
           {"notes/2024", "../img/a%20b.png#x", "notes/img/a b.png"},
           {"A", "Sub%20Folder/Doc.md?v=1", "A/Sub Folder/Doc.md"},
           {"A", "Sub%20Folder", "A/Sub Folder"},
           {"A", "../../../A/Sub Folder/Doc.md", "A/Sub Folder/Doc.md"},
           {"q", "/z/only.png", "z/only.png"},
           {"q", "only.png", "z/only.png"},
           {"q", "photo.png", std::nullopt},
           {"q", "#top", std::nullopt},
       }) {
    EXPECT_EQ(kt::resolve_link(index, c.base, c.target, true), c.want) << c.target;
  }
  // Set only after the table, whose bare "only.png" case needs name matching.
  index.no_name_matching = true;
  EXPECT_EQ(kt::resolve_link(index, std::string("q"), "only.png", true), std::nullopt);

  // The extension is matched in either case and other types are skipped. A file named just ".md"
  // still yields an entry, with an empty stem.
  EXPECT_EQ(kt::doc_stems({"A/B.MD", "c.csv", "d.txt", "e/.md"}), (std::vector<std::string>{"B", "c", ""}));
  // The parts come back as text in written order, with leading zeros kept. Both separators must be
  // the same, so "05.03-2024" is refused.
  EXPECT_EQ(kt::leading_date_parts("05.03.2024 10:00"), (std::array<std::string, 3>{"05", "03", "2024"}));
  EXPECT_FALSE(kt::leading_date_parts("05.03-2024"));
  EXPECT_EQ(kt::first_range_date_parts({"none", "x \xE2\x86\x92 2024-3-9"}),
            (std::array<std::string, 3>{"2024", "3", "9"}));
}

TEST(ImportNumbers, StrictAndLoose) {
  // A type suffix f or D, a missing digit on one side of the point and surrounding blanks are all
  // accepted.
  for (std::string_view ok : {"1.5f", "-2D", ".5", "5.", "+1e-3", " 7 "}) {
    EXPECT_TRUE(number::parse_strict(ok).is_number) << ok;
  }
  for (std::string_view bad : {"1.5.5", "1e", "0x10", "1_000", ""}) {
    EXPECT_FALSE(number::parse_strict(bad).is_number) << bad;
  }
  EXPECT_TRUE(std::isinf(number::parse_strict("-Infinity").value));
  struct Case {
    std::string text;
    std::optional<double> want;
  };
  // With both separators present, the last one is the decimal mark. A lone comma groups when three
  // digits follow, so "0,125" is 125, and is decimal otherwise, so "1,5" is 1.5. Text around the
  // number is dropped, but NaN and Infinity give no value.
  for (const Case& c : std::vector<Case>{{"42", 42},
                                         {" 1e3 ", 1000},
                                         {"1,234.56", 1234.56},
                                         {"1.234,56 \xE2\x82\xAC", 1234.56},
                                         {"12 345,5", 12345.5},
                                         {"1'000'000", 1000000},
                                         {"1,5", 1.5},
                                         {"1,234", 1234},
                                         {"0,125", 125},
                                         {"1.234.567", 1234567},
                                         {"about 3 kg", 3},
                                         {"1 000", 1000},
                                         {"-1.5e3x", -1500},
                                         {"NaN", std::nullopt},
                                         {"Infinity", std::nullopt},
                                         {"abc", std::nullopt}}) {
    EXPECT_EQ(number::parse_loose(c.text), c.want) << c.text;
  }
  // Separators go and look-alike digits become letters: 0 to O, 1 to I, 8 to B. Lower-case letters
  // stay as they are.
  EXPECT_EQ(pairing::normalize_code("ab-0 18"), "abOIB");
  // Byte 0x9D has no character in Windows-1252 and passes through as U+009D. The literal is split
  // because "A" would otherwise be read as another hex digit.
  EXPECT_EQ(decode_windows_1252("\x80\x41\x9D"), "\xE2\x82\xAC" "A\xC2\x9D");
}

}  // namespace import_text_test
}  // namespace plumwick::io
