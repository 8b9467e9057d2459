/*
 * Drives the file import, export, byte-saving, staging and cancelling commands through the command
 * table and checks their answers together with what lands on disk or in the repository. A test
 * prepares files in a temporary folder that is not the data folder, marks paths as picked, then
 * invokes a command by name and waits for its answer. Marking comes first: a path outside the data
 * folder that was not picked is refused. Progress events go to the shell attached to the state,
 * which the cancelling test swaps for one that cancels the job from inside the event.
 */
#include "desktop/cmd_io/io_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/base64.h"
#include "common/testing/temp_dir.h"
#include "desktop/cmd_io/file_jobs.h"
#include "desktop/pickers/picked_paths.h"
#include "desktop/tests/state_fixture.h"
#include "engine/app/app_env.h"
#include "engine/export/zip_writer.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {
namespace io_commands_test {

namespace fs = std::filesystem;

// Binary mode keeps the byte order mark and CRLF pairs as they are on disk, which the CSV
// comparison depends on. A file that can't be opened gives an empty string, so a test sees a
// failed comparison, not an exception.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parent folders are made first, so a name such as "notes/Alpha.md" works in an empty folder. The
// stream is a temporary and closes at the end of its statement, so the text is on disk before a
// command looks for it.
void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Cancels every file job at its first progress event.
class CancellingShell final : public ShellHost {
 public:
  // Does nothing because commands keep entering through the fixture's own shell; this one is
  // attached to the state just to receive events.
  void set_invoke_handler(InvokeHandler) override {}
  void emit(std::string_view event, const json::Value& payload) override {
    if (event != "file_job") return;
    ++events;
    // The id comes from the event, not from the test: the cancelling test names no "job" in its
    // calls, and its jobs can still be cancelled. The call is made inside emit, while the job is
    // still reporting.
    if (const std::string* job = payload["job"].string_ptr()) cancel_file_job(*job);
  }
  void show_window() override {}
  void hide_window() override {}
  void set_close_handler(std::function<bool()>) override {}
  // Answers at once with no paths, so that a caller waiting for the callback is not left hanging.
  void pick_paths(FileDialog, DialogDone done) override { done(std::vector<fs::path>{}); }
  Result<void> open_url(std::string_view) override { return {}; }
  Result<void> open_path(const fs::path&) override { return {}; }
  void set_second_instance_handler(std::function<void(std::vector<std::string>)>) override {}
  void exit(int) override {}
  // Atomic so the test can read the count even if events are emitted on another thread.
  std::atomic<int> events{0};
};

// Fixture with two separate places: the state's data folder (`dir`) and `outside`, whose paths
// need a pick. Members are initialised in the order they are declared, so `account` has to stay
// above `ws`, which opens it.
struct IoCommands : ::testing::Test, testing::StateFixture {
  plumwick::testing::TempDir outside;  // where the user's files are
  std::string account = add_account();
  AccountPtr ws = open(account);

  IoCommands() { shell.set_invoke_handler(make_dispatcher(*st, build_command_table())); }

  fs::path at(const std::string& name) const { return outside.path() / name; }
  // Stands in for a native dialog: the path is remembered as picked without a dialog being shown.
  // The path need not exist yet, as the export destinations show.
  void pick(const fs::path& p) { st->picked_paths().remember({p}); }
  // Adds the fixture's account unless the caller gave one or the command is one of the two named
  // here. For example {"dest": d} for export_all is sent as {"dest": d, "account": account}. If no
  // answer comes within the 20000 limit, a default-made Answer is returned in its place.
  RecordingShell::Answer call(const std::string& name, json::Object args) {
    if (!args.contains("account") && name != "save_bytes" && name != "cancel_file_job") args.insert("account", account);
    return shell.invoke_wait(name, json::Value(std::move(args)), 20000).value_or(RecordingShell::Answer{});
  }
  // Uses EXPECT, since ASSERT can't be used in a function that returns a value. After a failure
  // the test goes on with the error value, and the message shows the command and that value.
  json::Value ok(const std::string& name, json::Object args) {
    auto a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << json::to_text(a.value);
    return a.value;
  }
  // The page index is brought up to date before the lookup, because an import may just have added
  // pages. An unknown id gives "?", which shows up in a title comparison where a null row would
  // crash.
  std::string title_of(const std::string& id) {
    auto repo = ws->repo().value();
    (void)repo->ensure_page_index();
    const store::PageRow* row = repo->page_index().row(id);
    return row ? row->title : "?";
  }
  std::string personal_space() { return ws->repo().value()->personal_space(); }
};

TEST_F(IoCommands, ImportsPickedFilesAndExportsTheTableAsSafeCsv) {
  write_file(at("notes/Alpha.md"), "# Alpha\n\nhello\n");
  // Two of the notes begin with characters a spreadsheet reads as a formula, "=" and "@"; "-5"
  // also begins with an operator but is a plain number. The export below has to tell them apart.
  write_file(at("Tasks.csv"), "Name,Note\nfirst,=1+2\nsecond,-5\nthird,@cmd\n");
  {
    // The block ends the writer's life before the import opens the archive.
    auto zip = exports::ZipWriter::create(at("box.zip")).value();
    ASSERT_TRUE(zip.add("Zed.md", std::string_view("# Zed\n\nin the box\n")));
    ASSERT_TRUE(zip.finish());
  }
  for (const char* p : {"notes", "box.zip", "Tasks.csv"}) pick(at(p));
  // A parent of an unknown kind imports into the personal space.
  json::Value report = ok("import_files", {{"paths", json::Array{at("notes").string(), at("box.zip").string(),
                                                                 at("Tasks.csv").string()}},
                                           {"parent", json::Object{{"t", "folder"}, {"id", "x"}}},
                                           {"job", "imp"}});
  const json::Object* o = report.as_object();
  ASSERT_TRUE(o);
  std::vector<std::string> keys;
  for (const auto& [k, v] : *o) keys.push_back(k);
  // A vector is compared, so the order of the report's members is checked as well as their names.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"pages", "pages_written", "skipped", "skipped_codes", "warnings", "databases",
                                      "attachments"}));
  EXPECT_EQ(report["databases"], json::Value(1));
  EXPECT_EQ(report["pages_written"], json::Value(4));  // "notes" and Alpha below it, Zed, Tasks
  std::vector<std::string> titles;
  std::string db;
  // The report lists three pages although four were written, because Alpha sits below "notes" and
  // is not listed itself. The order follows the order of the paths in the request.
  for (const json::Value& id : *report["pages"].as_array()) {
    titles.push_back(title_of(*id.string_ptr()));
    if (titles.back() == "Tasks") db = *id.string_ptr();
  }
  // The picked folder is one page named after it.
  EXPECT_EQ(titles, (std::vector<std::string>{"notes", "Zed", "Tasks"})) << json::to_text(report);
  {
    auto repo = ws->repo().value();
    EXPECT_EQ(repo->page_index().row(db)->parent, store::ParentRef::space(repo->personal_space()));
  }
  // The interface saw the job's progress, its last event with the total.
  std::vector<json::Value> progress;
  for (const auto& e : shell.events())
    if (e.name == "file_job" && e.payload["job"] == json::Value("imp")) progress.push_back(e.payload);
  // Has to be an ASSERT: back() on an empty vector below would be undefined.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["kind"], json::Value("import"));
  EXPECT_EQ(progress.back()["total"], json::Value(4));

  pick(at("out.csv"));
  EXPECT_EQ(ok("export_db_csv", {{"db", db}, {"dest", at("out.csv").string()}}), json::Value());
  // The file starts with the UTF-8 byte order mark and ends its rows with CRLF. "=1+2" and "@cmd"
  // get a leading apostrophe, "-5" stays as it is. The \xBF escape ends at "N" because that is no
  // hex digit; a first column starting with A to F would be swallowed by the escape.
  EXPECT_EQ(read_file(at("out.csv")),
            "\xEF\xBB\xBFName,Note\r\nfirst,'=1+2\r\nsecond,-5\r\nthird,'@cmd\r\n");
  // The destination is picked so that the refusal comes from the unknown database and not from the
  // path check.
  pick(at("none.csv"));
  auto missing = call("export_db_csv", {{"db", "nodb"}, {"dest", at("none.csv").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, json::Value("base de datos nodb"));
}

TEST_F(IoCommands, RefusesPathsThatNoDialogPicked) {
  write_file(at("a.md"), "# A\n");
  const std::string space_id = personal_space();
  // A real page, so that export_page below can be refused for its destination alone.
  const std::string page = ws->repo().value()->create_page(store::ParentRef::space(space_id), std::string("P"),
                                                             std::nullopt, std::nullopt, {}).value();
  const std::string dest = at("out.zip").string();
  // Nothing in this test calls pick(). Database "x" does not exist, yet the expected answer is
  // about the path, so the path has to be checked before the database is looked up. The save_bytes
  // cases try an absolute path outside, a path that starts in the data folder and climbs out
  // through "..", and a relative name.
  const std::pair<const char*, json::Object> cases[] = {
      {"import_files", {{"paths", json::Array{at("a.md").string()}}}},
      {"export_db_csv", {{"db", "x"}, {"dest", dest}}},
      {"export_all", {{"dest", dest}}},
      {"export_page", {{"id", page}, {"dest", dest}, {"withChildren", true}}},
      {"save_bytes", {{"path", dest}, {"data", json::Array{1, 2}}}},
      {"save_bytes", {{"path", (dir.path() / ".." / fs::path(outside.path()).filename() / "out.zip").string()},
                      {"data", json::Array{1}}}},
      {"save_bytes", {{"path", "out.zip"}, {"data", json::Array{1}}}},
  };
  for (const auto& [name, args] : cases) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_TRUE(a.value.as_string() && a.value.as_string()->starts_with("path not picked ")) << json::to_text(a.value);
  }
  EXPECT_FALSE(fs::exists(dest));
  const std::string space = personal_space();
  // The one child is page "P" made above, so the refused import added nothing.
  EXPECT_EQ(ws->repo().value()->page_index().children(store::ParentRef::space(space)).size(), 1u);

  // Inside the data folder no pick is needed; an empty list makes an empty file.
  const fs::path inside = dir.path() / "bytes.bin";
  EXPECT_EQ(ok("save_bytes", {{"path", inside.string()}, {"data", json::Array{}}}), json::Value());
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_EQ(fs::file_size(inside), 0u);
  EXPECT_EQ(ok("save_bytes", {{"path", inside.string()}, {"data", json::Array{0, 104, 255}}}), json::Value());
  // The length is given because the text starts with a NUL byte; without it the string would end
  // there and be empty.
  EXPECT_EQ(read_file(inside), std::string("\0h\xFF", 3));
  // 256 and -1 lie just outside the byte range 0 to 255, 1.5 is not a whole number, and "1" is
  // text.
  for (const json::Value& bad : {json::Value(256), json::Value(-1), json::Value(1.5), json::Value("1")}) {
    auto a = call("save_bytes", {{"path", inside.string()}, {"data", json::Array{bad}}});
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.value.as_string()->starts_with("invalid args `data` for command `save_bytes`")) << json::to_text(a.value);
  }
}

TEST_F(IoCommands, ExportsAPageAsMarkdownOrArchiveAndTheWholeAccount) {
  std::string top, sub;
  {
    auto repo = ws->repo().value();
    top = repo->create_page(store::ParentRef::space(repo->personal_space()), std::string("Top"), std::nullopt,
                            std::nullopt, {}).value();
    sub = repo->create_page(store::ParentRef::page(top), std::string("Sub"), std::nullopt, std::nullopt, {}).value();
  }
  pick(at("top.md"));
  EXPECT_EQ(ok("export_page", {{"id", top}, {"dest", at("top.md").string()}, {"withChildren", false}}), json::Value());
  EXPECT_NE(read_file(at("top.md")).find("Top"), std::string::npos);
  // A ".zip" name gets an archive with the sub-pages, whatever "withChildren" says.
  pick(at("TOP.ZIP"));
  // The upper-case name also shows that the extension is matched without regard to case.
  EXPECT_EQ(ok("export_page", {{"id", top}, {"dest", at("TOP.ZIP").string()}, {"withChildren", false}}),
            json::Value());
  const std::string zip = read_file(at("TOP.ZIP"));
  EXPECT_TRUE(zip.starts_with("PK"));
  // A zip stores its entry names uncompressed, so the sub-page's name can be found in the raw
  // bytes.
  EXPECT_NE(zip.find("Sub"), std::string::npos);

  pick(at("all.zip"));
  // Two pages are Top and Sub; neither has an attachment.
  EXPECT_EQ(ok("export_all", {{"dest", at("all.zip").string()}, {"job", "all"}}),
            json::Value(json::Object{{"pages", 2}, {"attachments", 0}}));
  EXPECT_TRUE(read_file(at("all.zip")).starts_with("PK"));
  pick(at("nopage.md"));
  EXPECT_FALSE(call("export_page", {{"id", "nope"}, {"dest", at("nopage.md").string()}, {"withChildren", false}}).ok);
}

// What a browser tab does without a native dialog: it uploads into a staging
// folder, imports what it picked there, exports into another and reads it back.
TEST_F(IoCommands, ImportsAndExportsThroughStagingFolders) {
  // The id is also the name of the new folder below "staging" in the data folder.
  const std::string id = *ok("stage_create", {})["id"].string_ptr();
  const fs::path folder = st->env().data_dir() / "staging" / id;
  auto write = [&](const std::string& name, std::uint64_t offset, std::string_view text) {
    return call("stage_write", {{"id", id}, {"name", name}, {"offset", offset}, {"data", base64::encode_std(text)}});
  };
  EXPECT_TRUE(write("Notes/Alpha.md", 0, "# Alpha\n\n").ok);
  // "# Alpha" is 7 bytes and the two line ends make 9, so this piece continues exactly where the
  // first one stopped.
  EXPECT_TRUE(write("Notes/Alpha.md", 9, "hello\n").ok);
  EXPECT_TRUE(write("Notes/deep/Beta.md", 0, "# Beta\n").ok);
  // A name may have folders in it, as above, but may not lead out of the staging folder.
  EXPECT_FALSE(write("../Evil.md", 0, "x").ok);
  EXPECT_FALSE(call("stage_write", {{"id", id}, {"name", "a.md"}, {"offset", 0}, {"data", "not base64!"}}).ok);
  EXPECT_EQ(read_file(folder / "Notes" / "Alpha.md"), "# Alpha\n\nhello\n");

  EXPECT_FALSE(call("stage_pick", {{"id", id}, {"names", json::Array{"Missing"}}}).ok);
  // Begins with a folder that exists and then climbs above the staging folder, so checking the
  // first part of the name would not be enough.
  EXPECT_FALSE(call("stage_pick", {{"id", id}, {"names", json::Array{"Notes/../.."}}}).ok);
  const json::Value picked = ok("stage_pick", {{"id", id}, {"names", json::Array{"Notes"}}});
  EXPECT_EQ(picked, json::Value(json::Array{(folder / "Notes").string()}));
  // The picked paths are passed on as they came, with no pick() by the test. A null parent is
  // accepted.
  const json::Value report = ok("import_files", {{"paths", picked}, {"parent", json::Value()}});
  std::vector<std::string> titles;
  for (const json::Value& page : *report["pages"].as_array()) titles.push_back(title_of(*page.string_ptr()));
  EXPECT_EQ(titles, std::vector<std::string>{"Notes"}) << json::to_text(report);
  EXPECT_TRUE(ok("stage_remove", {{"id", id}}).is_null());
  EXPECT_FALSE(fs::exists(folder));

  std::string top;
  {
    auto repo = ws->repo().value();
    top = repo->create_page(store::ParentRef::space(repo->personal_space()), std::string("Top"), std::nullopt,
                            std::nullopt, {}).value();
  }
  // Unlike stage_write, stage_export takes no name with a folder in it.
  EXPECT_FALSE(call("stage_export", {{"name", "sub/Top.md"}}).ok);
  EXPECT_FALSE(call("stage_export", {{"name", ".."}}).ok);
  const json::Value staged = ok("stage_export", {{"name", "Top.md"}});
  const std::string out_id = *staged["id"].string_ptr();
  const fs::path dest{*staged["path"].string_ptr()};
  EXPECT_EQ(dest, st->env().data_dir() / "staging" / out_id / "Top.md");
  ok("export_page", {{"id", top}, {"dest", dest.string()}, {"withChildren", false}});
  std::string back;
  // Reads 4 bytes at a time and moves on by what really arrived, until a read at the end of the
  // file gives nothing. A 10-byte file would give 4, 4 and 2 bytes, then an empty piece at offset
  // 10. The ASSERTs leave the test on a bad piece, so the loop can't run on without progress.
  for (std::uint64_t at = 0;;) {
    const json::Value chunk = ok("stage_read", {{"id", out_id}, {"name", "Top.md"}, {"offset", at}, {"length", 4}});
    // "size" is the size of the complete file, not of the piece.
    EXPECT_EQ(chunk["size"], json::Value(static_cast<std::uint64_t>(fs::file_size(dest))));
    // Pieces are decoded one by one: 4 bytes don't fill groups of 3, so the base64 texts can't
    // simply be joined.
    const auto bytes = base64::decode_std(*chunk["data"].string_ptr());
    ASSERT_TRUE(bytes);
    if (bytes->empty()) break;
    ASSERT_LE(bytes->size(), 4u);
    back.append(bytes->begin(), bytes->end());
    at += bytes->size();
  }
  EXPECT_EQ(back, read_file(dest));
  EXPECT_NE(back.find("Top"), std::string::npos);
  EXPECT_FALSE(call("stage_read", {{"id", out_id}, {"name", "../Top.md"}, {"offset", 0}}).ok);
  ok("stage_remove", {{"id", out_id}});
  EXPECT_FALSE(fs::exists(dest.parent_path()));
}

TEST_F(IoCommands, CancelledJobsStopAndSaySo) {
  // An unknown job is answered with false, not with an error.
  EXPECT_EQ(ok("cancel_file_job", {{"job", "nothing-runs"}}), json::Value(false));
  write_file(at("many/a.md"), "# A\n");
  write_file(at("many/b.md"), "# B\n");
  pick(at("many"));
  pick(at("all.zip"));
  {
    auto repo = ws->repo().value();
    // Gives the account a page, so the export has something to write.
    ASSERT_TRUE(repo->create_page(store::ParentRef::space(repo->personal_space()), std::string("Keep"),
                                  std::nullopt, std::nullopt, {}));
  }
  CancellingShell cancelling;
  // From here events go to the cancelling shell, while call() still invokes through the fixture's.
  st->attach_shell(&cancelling);
  // The two commands report cancelling differently: the import succeeds with no pages and a
  // warning, the export fails with an error.
  json::Value report = ok("import_files", {{"paths", json::Array{at("many").string()}}});
  auto archive = call("export_all", {{"dest", at("all.zip").string()}});
  // Must come before `cancelling` goes out of scope, or the state would keep a pointer to a
  // destroyed shell. No ASSERT stands between the two attach calls, so this line is reached even
  // when a check fails.
  st->attach_shell(&shell);
  EXPECT_GE(cancelling.events.load(), 2);
  EXPECT_EQ(report["pages"], json::Value(json::Array{}));
  EXPECT_EQ(report["warnings"], json::Value(json::Array{"importación cancelada"})) << json::to_text(report);
  EXPECT_FALSE(archive.ok);
  EXPECT_EQ(archive.value, json::Value("exportación cancelada"));
  // A cancelled export leaves no partial archive at the destination.
  EXPECT_FALSE(fs::exists(at("all.zip")));
  // A job id is free again once its job ended.
  EXPECT_TRUE(start_file_job(*st, std::string("again"), "import"));
}

}  // namespace io_commands_test
}  // namespace plumwick::desktop
