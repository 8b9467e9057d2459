/*
 * Builds zip archives and note markup on the fly, or takes stored sample exports, and checks what
 * unpacking and importing make of them. The first group of tests calls the unpacker directly and
 * looks at listed names, bytes, budgets and the temporary files it records. The second group sends
 * an archive or a loose file through the whole import into a repo, then reads back pages, tables
 * and the report of skipped files and warnings. The last tests feed single notes to the converter
 * without a repo. Expected messages are compared as text, some of them in Spanish, so rewording
 * one breaks a test here.
 */
#include "engine/import/archives.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <fstream>
#include <map>
#include <set>

#include "common/testing/temp_dir.h"
#include "crdt/database/database.h"
#include "engine/db/values.h"
#include "engine/import/files.h"
#include "engine/import/notes.h"
#include "engine/io/block_store.h"
#include "engine/repo/tests/fixture.h"

namespace plumwick::imports::tree {
namespace archives_test {

namespace fs = std::filesystem;

// One file to put in a test archive. The field order matters, because the tests fill it by
// position; a null password leaves the entry unencrypted.
struct Entry {
  std::string name;
  std::string data;
  const char* password = nullptr;
  std::uint32_t dos_date = (0u << 25) | (1u << 21) | (1u << 16);  // 1980-01-01 00:00
  int method = Z_DEFLATED;  // or 0, stored
};

// A zip archive written with the library's own writer.
void write_zip(const fs::path& path, const std::vector<Entry>& entries) {
  // The ASSERT macros return from this helper only, so after a failure the calling test goes on
  // with an incomplete archive, though it is already marked as failed.
  zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(z, nullptr);
  for (const Entry& e : entries) {
    zip_fileinfo info{};
    info.dosDate = e.dos_date;
    // The checksum is computed up front because the writer needs it before the data when an entry
    // has a password: it goes into the encryption header.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
    // Level 6 applies to deflated entries and 0 to stored ones. The negative window size asks for
    // raw deflate data without a zlib header, as zip entries hold it. The final 0 turns zip64 off
    // for the entry, which limits it to sizes below 4 GiB.
    ASSERT_EQ(zipOpenNewFileInZip3_64(z, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, e.method, e.method ? 6 : 0, 0,
                                      -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, e.password, crc, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(z, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(z), ZIP_OK);
  }
  ASSERT_EQ(zipClose(z, nullptr), ZIP_OK);
}

// A file that cannot be opened gives an empty string, not a failure.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Folds success and failure into one string, so that a single comparison covers both: the bytes as
// text, or the error message between angle brackets, as in "<../evil.md>".
std::string text_of(const Result<Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "<" + b.error().message + ">"; }

// Each test gets its own folder and its own list of temporary files, so nothing carries over
// between tests; within one test both build up from call to call.
class Archives : public ::testing::Test {
 protected:
  fs::path zip(const std::string& name, const std::vector<Entry>& entries) {
    const fs::path p = dir.path() / name;
    write_zip(p, entries);
    return p;
  }
  // A nested archive's bytes, for an entry of another.
  std::string nested(const std::vector<Entry>& entries) {
    // The counter gives each nested archive its own file, also when calls are nested in one
    // initializer. The files lie beside the work folder, not in it, so they never mix with what
    // unpacking extracts.
    const fs::path p = dir.path() / ("nested-" + std::to_string(++count) + ".zip");
    write_zip(p, entries);
    return file_bytes(p);
  }
  // Without a budget the call gets a fresh one with the default limits. Passing one lets a test
  // lower the limits or read the counters afterwards, since the test and the source share the
  // object.
  Result<std::shared_ptr<const TreeSource>> unpack(const fs::path& archive, std::shared_ptr<ArchiveBudget> budget = {}) {
    return unpack_archives(archive, dir.path() / "work", temps, 0, budget ? budget : std::make_shared<ArchiveBudget>());
  }
  plumwick::testing::TempDir dir;
  // Filled by the unpacker with the path of each nested archive it extracts, also when it then
  // fails; a test that counts them after several calls has to clear the list in between.
  std::vector<fs::path> temps;
  int count = 0;
};

TEST_F(Archives, EntryNamesStayInsideTheTree) {
  const fs::path p = zip("names.zip", {{"__MACOSX/x.md", "m"},
                                       {"dir/", ""},
                                       {"/abs/file.md", "abs"},
                                       {"../evil.md", "evil"},
                                       {"a/../../evil.md", "evil"},
                                       {"a/./b.md", "dot"},
                                       {"C:/win.md", "drive"},
                                       {"a\\..\\evil.md", "back"},
                                       {"To do... 1234.md", "dots"}});
  auto src = unpack(p);
  ASSERT_TRUE(src) << src.error().message;
  // The leading "/" of "/abs/file.md" is dropped and the rest kept, while names with a ".", ".."
  // or drive component or a "\" are left out, not folded: "a/./b.md" does not become "a/b.md". The
  // folder entry "dir/" is no file. The dots in "To do... 1234.md" are only part of a component,
  // so that name stays.
  EXPECT_EQ((*src)->list(), (std::vector<std::string>{"__MACOSX/x.md", "abs/file.md", "To do... 1234.md"}));
  EXPECT_EQ(text_of((*src)->read("To do... 1234.md")), "dots");
  // The entry is in the archive, yet its name reads like one that does not exist: the error is
  // just the name.
  EXPECT_EQ(text_of((*src)->read("../evil.md")), "<../evil.md>");
  // With no nested archive there is nothing to extract, so no path is recorded and the work folder
  // is not even created.
  EXPECT_TRUE(temps.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "work"));
  // Written 1980-01-01 00:00 local time: a positive instant.
  const auto t = (*src)->modified("abs/file.md");
  ASSERT_TRUE(t);
  // In UTC the instant lies about 315.5 billion ms after the epoch; a time zone moves it by some
  // 50 million ms at most, so the sign holds wherever the test runs.
  EXPECT_GT(*t, 0);
}

TEST_F(Archives, InflationIsBoundedPerEntryAndInTotal) {
  const std::string mib(1 << 20, '\0');
  const fs::path p = zip("bomb.zip", {{"a.bin", mib}, {"b.bin", mib}, {"c.bin", mib}, {"big.bin", mib + mib}});
  auto budget = std::make_shared<ArchiveBudget>();
  // The entry limit is 1,048,586 bytes, just above the 1 MiB files and below the 2 MiB one. The
  // total is 2.5 MiB: a.bin and b.bin take 2 MiB, and the remaining half MiB is too little for
  // c.bin.
  budget->entry_bytes = (1 << 20) + 10;
  budget->total_bytes = (5 << 20) / 2;
  auto src = unpack(p, budget);
  ASSERT_TRUE(src);
  // Read first on purpose: a.bin and b.bin can only succeed after it if the refused entry has used
  // up no more than the spare half MiB of the total.
  EXPECT_EQ(text_of((*src)->read("big.bin")), "<big.bin: archivo zip demasiado grande>");
  EXPECT_TRUE((*src)->read("a.bin"));
  EXPECT_TRUE((*src)->read("b.bin"));
  EXPECT_EQ(text_of((*src)->read("c.bin")), "<c.bin: archivo zip demasiado grande>");
  // Nested archives count against the same budget.
  const fs::path outer = zip("outer.zip", {{"x-Part-1.zip", nested({{"a.bin", mib}, {"b.bin", mib}})}});
  auto small = std::make_shared<ArchiveBudget>();
  // Deflate shrinks data by about 1032 to 1 at best, so each MiB of zeros still takes over 1,000
  // bytes and the nested archive cannot fit in this limit.
  small->temp_bytes = 1000;
  auto refused = unpack(outer, small);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "x-Part-1.zip: archivo zip demasiado grande");
}

// Every CRC-32 the archive gives (its local headers' and its central
// directory's) replaced by `crc`.
void replace_crcs(const fs::path& path, std::uint32_t crc) {
  // Matches are found by signature alone, without parsing the archive, so this suits only archives
  // whose entry data does not contain those four bytes.
  std::string bytes = file_bytes(path);
  // The checksum lies 14 bytes into a local header and 16 into a central directory record, low
  // byte first: 0x12345678 is written as 78 56 34 12.
  for (const auto& [signature, at] : {std::pair{std::string("PK\x03\x04", 4), 14}, {std::string("PK\x01\x02", 4), 16}})
    for (std::size_t p = bytes.find(signature); p != std::string::npos; p = bytes.find(signature, p + 4))
      for (int i = 0; i < 4; ++i) bytes[p + at + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(Archives, EntriesReadAsStoredOrDeflatedAndCheckedAgainstTheirChecksum) {
  std::string text;
  // Multiplying by 7919 scatters the numbers (0, 919, 838, ...), so neighbouring lines differ and
  // the deflated data is more than one repeated run. The loop stops at the first line that brings
  // the text to 20,000 bytes.
  for (int i = 0; text.size() < 20'000; ++i) text += "línea " + std::to_string(i * 7919 % 1000) + "\n";
  struct Case {
    const char* name;
    std::string data;
    int method;
    bool wrong_crc;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"deflated", text, Z_DEFLATED, false, text},
      {"stored", text, 0, false, text},
      {"empty, deflated", "", Z_DEFLATED, false, ""},
      {"empty, stored", "", 0, false, ""},
      {"one byte", "x", Z_DEFLATED, false, "x"},
      {"deflated, wrong checksum", text, Z_DEFLATED, true, "<Invalid checksum>"},
      {"stored, wrong checksum", text, 0, true, "<Invalid checksum>"},
  };
  for (const Case& c : cases) {
    // The default date is spelled out only because the method comes after it in the positional
    // initializer.
    const fs::path p = zip("entry.zip", {{"a.md", c.data, nullptr, Entry{}.dos_date, c.method}});
    // Both copies of the checksum get the same wrong value, so the headers still agree with each
    // other and only a comparison with the data read can reveal it.
    if (c.wrong_crc) replace_crcs(p, 0x12345678);
    auto budget = std::make_shared<ArchiveBudget>();
    // Opened directly, without the search for nested archives, so the budget counts the reads of
    // this one entry and nothing else.
    auto src = ZipSource::open(p, budget);
    ASSERT_TRUE(src) << c.name << ": " << src.error().message;
    // Read twice: each read starts the entry anew.
    for (int round = 0; round < 2; ++round) {
      const std::string got = text_of((*src)->read("a.md"));
      // Compared as a bool so that a mismatch prints the first 60 bytes and not two texts of
      // 20,000.
      EXPECT_TRUE(got == c.expected) << c.name << ": " << got.substr(0, 60);
    }
    if (!c.wrong_crc) {
      // Bytes are charged on each read, also when the same entry is read again: the one-byte entry
      // leaves 2 here, an empty one 0.
      EXPECT_EQ(budget->total_used, 2 * c.data.size()) << c.name;
    }
  }
}

TEST_F(Archives, PartsMergeInNumberOrderUpToThreeLevels) {
  // Built from the inside out, since an archive must be complete before its bytes can become an
  // entry of the next. The chain is Export-Part-2, b-Part-1, c-Part-1, d-Part-1.
  const std::string level4 = nested({{"four.md", "4"}});
  const std::string level3 = nested({{"three.md", "3"}, {"d-Part-1.zip", level4}});
  const std::string level2 = nested({{"two.md", "2"}, {"c-Part-1.zip", level3}});
  const fs::path p = zip("set.zip", {{"Export-Part-10.zip", nested({{"page.md", "ten"}, {"ten.md", "10"}})},
                                     {"Export-Part-2.zip", nested({{"page.md", "two"}, {"b-Part-1.zip", level2}})},
                                     {"sub/Export-part-1.ZIP", nested({{"page.md", "one"}})},
                                     {"page.md", "loose"},
                                     {"loose.md", "l"}});
  auto src = unpack(p);
  ASSERT_TRUE(src) << src.error().message;
  // Each level lists its parts first, then its own loose files; the fourth
  // level stays an ordinary file.
  EXPECT_EQ((*src)->list(), (std::vector<std::string>{"page.md", "three.md", "d-Part-1.zip", "two.md", "ten.md",
                                                      "loose.md"}));
  // Four archives or loose files bring a "page.md" and the first in merge order wins. Part 1 comes
  // first although it is stored third, sits in a subfolder and is spelled "part-1.ZIP"; part 10
  // follows part 2 because the numbers are compared as numbers.
  EXPECT_EQ(text_of((*src)->read("page.md")), "one");
  // Three export parts plus b-Part-1 and c-Part-1. The d-Part-1 archive is not extracted, so it
  // adds no path.
  EXPECT_EQ(temps.size(), 5u);
  for (const fs::path& t : temps) EXPECT_EQ(t.parent_path(), dir.path() / "work");

  // Archives alone are all unpacked; a loose file beside them turns that off.
  temps.clear();
  auto both = unpack(zip("ab.zip", {{"b.ZIP", nested({{"b.md", "b"}})}, {"a.zip", nested({{"a.md", "a"}})}}));
  ASSERT_TRUE(both);
  // The order is by archive name, not by position in the outer archive: b.ZIP is stored first but
  // its file is listed last.
  EXPECT_EQ((*both)->list(), (std::vector<std::string>{"a.md", "b.md"}));
  // This holds for archives without a part number; in the set above, numbered parts were unpacked
  // in spite of the loose files beside them.
  auto mixed = unpack(zip("mixed.zip", {{"a.zip", nested({{"a.md", "a"}})}, {"notes.md", "n"}}));
  ASSERT_TRUE(mixed);
  EXPECT_EQ((*mixed)->list(), (std::vector<std::string>{"a.zip", "notes.md"}));

  EXPECT_EQ(part_number("x-Part-12.zip"), 12);
  EXPECT_EQ(part_number("x-part-3.ZIP"), 3);
  // Twenty nines do not fit in 64 bits. An overflowing number gives 0, the same answer as a name
  // without a part number.
  EXPECT_EQ(part_number("x-Part-99999999999999999999.zip"), 0);
  EXPECT_EQ(part_number("x.zip"), 0);
}

TEST_F(Archives, DamagedOrEncryptedArchivesFail) {
  const fs::path junk = dir.path() / "junk.zip";
  // Starts with the two letters of a zip signature but has no archive structure, so opening fails
  // and not a later read.
  std::ofstream(junk) << "PK not really";
  auto r = unpack(junk);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("zip: ")) << r.error().message;
  r = unpack(dir.path() / "missing.zip");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with((dir.path() / "missing.zip").string() + ": "));

  // The first part is readable and only the second is encrypted, so the failure comes when one
  // temporary file has already been extracted.
  const fs::path locked = zip("locked.zip", {{"a-Part-1.zip", nested({{"a.md", "a"}})},
                                             {"a-Part-2.zip", nested({{"b.md", "b"}}), "secret"}});
  r = unpack(locked);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "unsupported Zip archive: Password required to decrypt file");
  // The two failed calls before this one share the list, so the count also shows that they
  // recorded nothing.
  EXPECT_EQ(temps.size(), 2u);  // both recorded, so the caller can remove them
}

// Runs the whole import against a test repo and keeps a copy of the tables handed to column
// inference, so that a test can look at the parsed cells before they become a database.
class ArchiveImports : public repo::testing::RepoTest {
 protected:
  page_tree::ImportResult run(const fs::path& archive) {
    ImportServices services;
    // Copied before the member is replaced; calling the member from inside the replacement would
    // recurse without end. The lambda holds this local by reference, which works because the
    // import ends before this method returns.
    const auto infer = services.infer_columns;
    services.infer_columns = [&](const std::vector<repo::PageRecord>& roots,
                                 const std::vector<database::DatabaseSource>& t,
                                 const database::TableImportSettings& settings) {
      // A later call overwrites an earlier one, so the tests see the tables of the last call.
      tables = t;
      return infer(roots, t, settings);
    };
    auto r = page_tree::import_paths(*repo, store::ParentRef::space(repo->personal_space()), {archive}, services);
    // A file that cannot be imported is no error here: it shows up in the skipped list of a
    // successful result. If the import itself fails, the empty result lets the test go on to its
    // own checks.
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : page_tree::ImportResult{};
  }
  repo::PageRecord page(const std::string& id) {
    auto rec = repo->page_blocks(id, true);
    EXPECT_TRUE(rec) << id;
    return rec ? *rec : repo::PageRecord{};
  }
  // One JSON object per line, so that a test can search for a link or a piece of text without
  // knowing in which block it lies.
  static std::string blocks_text(const repo::PageRecord& p) {
    std::string out;
    for (const BlockRecord& b : p.blocks) out += json::to_text(io::block_record_to_json(b)) + "\n";
    return out;
  }
  std::vector<database::DatabaseSource> tables;
};

TEST_F(ArchiveImports, MultiPartExportInIdsMode) {
  // The path is relative, so the test has to run from the folder that contains "engine".
  const page_tree::ImportResult r = run("engine/import/tests/data/ids-export.zip");
  EXPECT_TRUE(r.skipped.empty());
  // The message after the check is evaluated only when the check fails, so the first warning is
  // never indexed in an empty list.
  EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
  // Only top-level pages are listed in the result; Tasks is missing here because it is a child of
  // Home.
  ASSERT_EQ(r.pages.size(), 3u);
  std::map<std::string, repo::PageRecord> by_title;
  for (const std::string& id : r.pages) by_title[page(id).title] = page(id);
  // Checked before the lookups below, because the index operator of a map would quietly add an
  // empty record for a missing title.
  ASSERT_TRUE(by_title.contains("Home") && by_title.contains("Plan") && by_title.contains("Deep"));
  const repo::PageRecord& home = by_title["Home"];
  const repo::PageRecord& plan = by_title["Plan"];
  ASSERT_EQ(home.children.size(), 1u);
  EXPECT_EQ(home.children[0].title, "Tasks");
  const std::string text = blocks_text(home);
  EXPECT_NE(text.find("page:" + *home.children[0].id), std::string::npos) << text;
  EXPECT_NE(text.find("page:" + *plan.id), std::string::npos) << text;  // the web link by its export id
  ASSERT_EQ(home.attachments.size(), 1u);
  EXPECT_EQ(home.attachments[0].name, "photo.png");
  EXPECT_EQ(home.attachments[0].w, 2);
  EXPECT_EQ(home.attachments[0].h, 3);
  EXPECT_EQ(r.attachments, 1u);
  // Part 1 wins over part 2's copy of the same file.
  EXPECT_EQ(text.find("later copy"), std::string::npos);
  EXPECT_NE(blocks_text(plan).find("page:" + *home.id), std::string::npos);
  // The table is the full variant, on the Tasks page.
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_TRUE(tables[0].source.ends_with("_all.csv"));
  EXPECT_EQ(tables[0].page_id, *home.children[0].id);
  EXPECT_EQ(r.databases, 1u);
  ASSERT_EQ(tables[0].rows.size(), 3u);
  // Second row, second column. The cell has become a single span of text whose link mark points to
  // the imported page and no longer to the file.
  const RichText& related = tables[0].rows[1][1];  // the relation cell
  ASSERT_EQ(related.size(), 1u);
  EXPECT_EQ(related[0].marks.at("link"), json::Value("page:" + *plan.id));
  // Nothing is left in the work folders.
  EXPECT_TRUE(fs::is_empty(repo->tmp_dir()));
}

TEST_F(ArchiveImports, PlainExportWithFrontMatterWikiLinksAndEmbeds) {
  const page_tree::ImportResult r = run("engine/import/tests/data/plain-export.zip");
  // Compared as a whole list, so this is also the check that no other link of the export went
  // unresolved.
  EXPECT_EQ(r.warnings, std::vector<std::string>{"Notes/Trip/Day 1.md: link not found: missing.md"});
  ASSERT_EQ(r.pages.size(), 1u);
  const repo::PageRecord notes = page(r.pages[0]);
  EXPECT_EQ(notes.title, "Notes");
  ASSERT_EQ(notes.children.size(), 2u);
  // Only the extension is cut from the file name; the dots inside the name stay.
  EXPECT_EQ(notes.children[0].title, "To do... 1234");
  const repo::PageRecord& trip = notes.children[1];
  // The title is not the folder name, which the warning above shows to be "Trip"; the page Day 1
  // from that folder still ends up below it.
  EXPECT_EQ(trip.title, "Trip to the coast");
  std::vector<std::string> tags = trip.tags;  // the page lists its tags in no fixed order
  std::sort(tags.begin(), tags.end());
  // The comma inside "sea, sand" does not split it: two tags, not three.
  EXPECT_EQ(tags, (std::vector<std::string>{"sea, sand", "travel"}));
  EXPECT_EQ(trip.created, 1709649000000);
  ASSERT_EQ(trip.children.size(), 1u);
  const repo::PageRecord& day = trip.children[0];
  EXPECT_EQ(day.title, "Day 1");
  const std::string text = blocks_text(day);
  EXPECT_NE(text.find("page:" + *trip.id), std::string::npos) << text;
  ASSERT_EQ(day.attachments.size(), 1u);
  EXPECT_EQ(day.attachments[0].name, "map.png");
  EXPECT_NE(blocks_text(notes.children[0]).find("\"t\":\"todo\""), std::string::npos)
      << blocks_text(notes.children[0]);
}

TEST_F(ArchiveImports, AFailedArchiveLeavesNoTemporaryFiles) {
  plumwick::testing::TempDir tmp;
  const fs::path inner = tmp.path() / "inner.zip";
  write_zip(inner, {{"a.md", "a"}});
  const fs::path locked = tmp.path() / "locked.zip";
  // Part 1 can be extracted and part 2 cannot, so there is a temporary file to clean up by the
  // time the import gives up on the archive.
  write_zip(locked, {{"x-Part-1.zip", file_bytes(inner)}, {"x-Part-2.zip", file_bytes(inner), "secret"}});
  const page_tree::ImportResult r = run(locked);
  ASSERT_EQ(r.skipped.size(), 1u);
  // The archive is skipped as a whole: the readable first part brings in no page.
  EXPECT_EQ(r.skipped[0], locked.string() + ": unsupported Zip archive: Password required to decrypt file");
  EXPECT_TRUE(r.pages.empty());
  EXPECT_TRUE(fs::is_empty(repo->tmp_dir()));
}

}  // namespace archives_test
}  // namespace plumwick::imports::tree

namespace plumwick::imports::tree {
namespace archives_test {

// The character must be a hex digit, or the result does not count as an id in a file name; a
// different digit for each file keeps the ids apart.
std::string hex_id(char c) { return std::string(32, c); }

// An export whose names carry ids: relation cells name rows from the folder
// of the page holding the tables, one level above the CSV files, and the
// page links the tables as "X <id>.md" though only the CSV files exist.
TEST_F(ArchiveImports, IdsExportRelationsAndTableLinksResolveByTheirIds) {
  const std::string a = hex_id('1'), b = hex_id('2'), c = hex_id('3'), d = hex_id('4'), e = hex_id('5');
  // The same name in two forms: with plain spaces for the archive entries, and with "%20" for the
  // links, which have to be decoded before they match an entry. The "&" is left as it is in both.
  const std::string top = "Projects & Tasks " + a, top_url = "Projects%20&%20Tasks%20" + a;
  const std::string campaign = top_url + "/Projects%20" + b + "/Marketing%20campaign%20" + d + ".md";
  const std::string copy = top_url + "/Tasks%20" + c + "/Write%20copy%20" + e + ".md";
  // A relation cell holds the title of the row followed by its path in parentheses. The same text
  // serves the plain CSV file and its "_all" variant below.
  const std::string projects_csv = "Name,Tasks\nMarketing campaign,Write copy (" + copy + ")\n";
  const fs::path p = dir.path() / "ids.zip";
  write_zip(p, {
      {top + ".md", "# Projects & Tasks\n\n[Projects](" + top_url + "/Projects%20" + b + ".md)\n\n[Tasks](" + top_url +
                        "/Tasks%20" + c + ".md)\n"},
      {top + "/Projects " + b + ".csv", projects_csv},
      {top + "/Projects " + b + "_all.csv", projects_csv},
      {top + "/Projects " + b + "/Marketing campaign " + d + ".md", "# Marketing campaign\n"},
      {top + "/Tasks " + c + ".csv", "Name,Project\nWrite copy,Marketing campaign (" + campaign + ")\n"},
      {top + "/Tasks " + c + "/Write copy " + e + ".md", "# Write copy\n"},
  });
  const page_tree::ImportResult r = run(p);
  EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
  EXPECT_TRUE(r.skipped.empty());
  ASSERT_EQ(r.pages.size(), 1u);
  const repo::PageRecord home = page(r.pages[0]);
  ASSERT_EQ(home.children.size(), 2u);
  const std::string text = blocks_text(home);
  std::map<std::string, std::string> db_ids;
  for (const repo::PageRecord& child : home.children) {
    db_ids[child.title] = *child.id;
    // Looks for a block field named "page", not for the "page:" link that a link in running text
    // gets: each table link has become a block of its own that refers to the database.
    EXPECT_NE(text.find("\"page\":\"" + *child.id), std::string::npos) << child.title << ": " << text;
  }
  // Three CSV files but two databases: the plain file and the "_all" file of Projects carry the
  // same id and make one.
  EXPECT_EQ(r.databases, 2u);
  struct Case {
    std::string db, column, row, target_db, target_row;
  };
  // The relation is checked from both sides, since each table names a row of the other and one of
  // the two is necessarily read before its target.
  for (const Case& k : std::vector<Case>{{"Projects", "Tasks", "Marketing campaign", "Tasks", "Write copy"},
                                         {"Tasks", "Project", "Write copy", "Projects", "Marketing campaign"}}) {
    SCOPED_TRACE(k.db);
    const DocState* db_state = repo->load_doc_state(db_ids[k.db]);
    ASSERT_NE(db_state, nullptr);
    const auto schema = plumwick::database::schema_of(*db_state);
    ASSERT_TRUE(schema);
    // Points into the schema's own list, so it is valid only while the schema of this round
    // exists.
    const PropDef* prop = nullptr;
    for (const PropDef& pd : schema->props) {
      if (pd.name == k.column) prop = &pd;
    }
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(prop->type, "relation");
    const std::vector<std::string> rows = repo->database_rows(db_ids[k.db]);
    const std::vector<std::string> targets = repo->database_rows(db_ids[k.target_db]);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(targets.size(), 1u);
    // Works on a copy, so that refreshing it acts on the test's own state and not on the one the
    // repo handed out.
    DocState row = *repo->load_doc_state(rows[0]);
    const db::CellValue v =
        db::values::read_cell(*prop, plumwick::database::row_values(row), row.refresh().title);
    // The cell holds the id of the target row, not its title. With one row in each database, a
    // single id is the whole expected set.
    EXPECT_EQ(v.items, std::set<std::string>{targets[0]});
  }
}

// Pages of an export written as HTML come in as the Markdown pages do, with
// their links between them.
TEST_F(ArchiveImports, HtmlPagesInsideAnArchive) {
  const std::string a = hex_id('a'), b = hex_id('b');
  const fs::path p = dir.path() / "html.zip";
  write_zip(p, {
      {"Home " + a + ".html", "<html><head><title>Home</title><style>p{}</style></head><body>"
                              "<h1>Home</h1><p>See <a href=\"Home%20" + a + "/Plan%20" + b + ".html\">the plan</a>.</p>"
                              "</body></html>"},
      {"Home " + a + "/Plan " + b + ".html", "<html><body><h1>Plan</h1><p>Steps</p></body></html>"},
  });
  const page_tree::ImportResult r = run(p);
  EXPECT_TRUE(r.skipped.empty()) << r.skipped[0];
  EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
  ASSERT_EQ(r.pages.size(), 1u);
  const repo::PageRecord home = page(r.pages[0]);
  EXPECT_EQ(home.title, "Home");
  // Plan lies in a folder with the same name as Home's file, which makes it a child page and not a
  // second top-level one.
  ASSERT_EQ(home.children.size(), 1u);
  EXPECT_EQ(home.children[0].title, "Plan");
  const std::string text = blocks_text(home);
  EXPECT_NE(text.find("page:" + *home.children[0].id), std::string::npos) << text;
  // The style sheet in the page's head must not come in as text.
  EXPECT_EQ(text.find("p{}"), std::string::npos) << text;
  EXPECT_NE(blocks_text(home.children[0]).find("Steps"), std::string::npos);
}

// A file that yields nothing, or less than it holds, is in the report with
// its reason; one that holds nothing makes no page.
TEST_F(ArchiveImports, FilesThatYieldNothingOrLessAreReported) {
  const std::string note = "<note><title>One</title><content><![CDATA[<en-note>first</en-note>]]></content></note>";
  // The defaults describe a file that makes no page and is neither skipped nor warned about; a
  // case states what differs from that.
  struct Case {
    std::string name, bytes;
    std::size_t pages = 0;
    std::string skipped_code;  // empty: not skipped
    std::string warning;       // a part of the one warning expected, if any
  };
  // Written by the zip library and read back, so that these two cases are valid archives with
  // nothing to import, unlike broken.zip, which only starts like one.
  write_zip(dir.path() / "empty.zip", {});
  write_zip(dir.path() / "images.zip", {{"a.png", "\x89PNG"}});
  const std::string empty_bytes = file_bytes(dir.path() / "empty.zip");
  const std::string images_bytes = file_bytes(dir.path() / "images.zip");
  const Case cases[] = {
      {"broken.zip", "PK\x03\x04 not an archive", 0, "import_unreadable", ""},
      {"empty.zip", empty_bytes, 0, "import_empty", ""},
      {"images.zip", images_bytes, 0, "import_empty", "a.png: sin importar"},
      {"none.enex", "<?xml version=\"1.0\"?><en-export></en-export>", 0, "import_empty", ""},
      {"cut.enex", "<en-export><note><title", 0, "import_unreadable", ""},
      {"half.enex", "<en-export>" + note + "<note><title>Two</title><content><![CDATA[<en-note>sec", 1, "",
       "Two: nota incompleta"},
      {"amp.enex",
       "<en-export><note><title>Tom & Jerry</title><note-attributes><source-url>https://x.invalid/?a=1&b=2"
       "</source-url></note-attributes></note>" + note + "</en-export>",
       1, "", ""},
      {"quote.csv", "Name,Note\nx,\"open\ny,z\n", 1, "", "comillas sin cerrar desde la línea 2"},
      {"blank.csv", "\xEF\xBB\xBF \r\n", 0, "import_empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / "cases" / c.name;
    // The stream does not create folders and would fail silently without this one; in later rounds
    // it exists already, which is no error.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << c.bytes;
    // All cases go into the same repo, one after another; the counts checked below belong to this
    // import alone.
    const page_tree::ImportResult r = run(path);
    EXPECT_EQ(r.pages.size(), c.pages);
    // Codes and messages are parallel lists, one code for each skipped file, so their lengths have
    // to match.
    EXPECT_EQ(r.skipped_codes.size(), r.skipped.size());
    EXPECT_EQ(r.skipped_codes, c.skipped_code.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{c.skipped_code})
        << (r.skipped.empty() ? "" : r.skipped[0]);
    if (c.warning.empty()) {
      EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
    } else {
      ASSERT_EQ(r.warnings.size(), 1u);
      EXPECT_NE(r.warnings[0].find(c.warning), std::string::npos) << r.warnings[0];
    }
  }
}

// Same output as the helper of the import fixture, which is a protected member there and so out of
// reach for the tests below.
std::string page_text(const repo::PageRecord& p) {
  std::string out;
  for (const BlockRecord& b : p.blocks) out += json::to_text(io::block_record_to_json(b)) + "\n";
  return out;
}

// A note whose markup the converter cannot read keeps its text, with a
// warning; the well-formed notes of the same export come in as they are.
TEST(NoteImport, UnreadableMarkupKeepsItsTextWithAWarning) {
  EnexContext ctx;
  int n = 0;
  // Predictable ids ("id-1", "id-2", ...). The counter is captured by reference and has to outlive
  // each use of the context.
  ctx.new_id = [&] { return "id-" + std::to_string(++n); };
  io::XmlNote good;
  good.title = "Good";
  good.content = "<en-note><div>fine</div></en-note>";
  io::XmlNote bad;
  bad.title = "Bad";
  bad.tags = {"t"};
  bad.content = "<en-note><object>kept &amp; read</object></en-note>";
  // Both notes go into one context, which collects pages and warnings in the order of the calls;
  // that is why index 1 below is the bad note.
  import_xml_notes(ctx, good);
  import_xml_notes(ctx, bad);
  ASSERT_EQ(ctx.notes.size(), 2u);
  EXPECT_NE(page_text(ctx.notes[0].page).find("fine"), std::string::npos);
  // The entity is decoded even on the fallback path: "&amp;" in the markup arrives as "&".
  EXPECT_NE(page_text(ctx.notes[1].page).find("kept & read"), std::string::npos)
      << page_text(ctx.notes[1].page);
  // The fallback replaces only the body; the tags of the note are kept.
  EXPECT_EQ(ctx.notes[1].page.tags, std::vector<std::string>{"t"});
  ASSERT_EQ(ctx.warnings.size(), 1u);
  EXPECT_TRUE(ctx.warnings[0].starts_with("Bad: ")) << ctx.warnings[0];
}

// Broken note markup still brings its words: either the converter reads
// them, or the note says with a warning that only its text came in.
TEST(NoteImport, BrokenMarkupNeverGivesAnEmptyBodyWithoutAWarning) {
  // 200 nested elements that are never closed, to reach a depth that ordinary notes do not have.
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "<div>";
  for (const std::string& markup : std::vector<std::string>{
           std::string("<en-note><div>alpha <b>beta"),
           std::string("<en-note>alpha < beta &bogus; &amp</en-note>"),
           std::string("alpha beta"),
           std::string("<en-note><table><tr><td>alpha<td>beta"),
           std::string("<en-note><ul><li>alpha</ol></en-note>beta"),
           std::string("<en-note><<<alpha>>> beta</en-note>"),
           std::string("<en-note><object><div>alpha beta</div></object></en-note>"),
           "<en-note>" + deep + "alpha beta",
       }) {
    // A new context for each markup, so that a warning about one cannot excuse the silent loss of
    // another.
    EnexContext ctx;
    int n = 0;
    ctx.new_id = [&] { return "id-" + std::to_string(++n); };
    io::XmlNote note;
    note.title = "N";
    note.content = markup;
    import_xml_notes(ctx, note);
    ASSERT_EQ(ctx.notes.size(), 1u) << markup;
    const std::string text = page_text(ctx.notes[0].page);
    // One of the two words is enough, since broken markup may cost part of the text; losing both
    // is accepted only with a warning.
    const bool words = text.find("alpha") != std::string::npos || text.find("beta") != std::string::npos;
    EXPECT_TRUE(words || !ctx.warnings.empty()) << markup << "\n" << text;
    EXPECT_FALSE(text.empty() && ctx.warnings.empty()) << markup;
  }
}

}  // namespace archives_test
}  // namespace plumwick::imports::tree
