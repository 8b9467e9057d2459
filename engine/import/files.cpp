#include "engine/import/files.h"

#include "engine/import/archives.h"
#include "engine/import/create.h"
#include "engine/import/tree_tables.h"
#include "engine/import/notes.h"
#include "engine/import/page_tree.h"
#include "engine/import/task_thread.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <span>
#include <system_error>

#include "common/free_memory.h"
#include "crdt/units/ids.h"
#include "crdt/units/random.h"
#include "engine/db/conversion.h"
#include "engine/db/dates.h"
#include "engine/io/block_store.h"
#include "engine/io/csv.h"
#include "engine/io/html_writer.h"
#include "engine/io/roundtrip.h"
#include "engine/io/text.h"
#include "engine/repo/held_search_rows.h"
#include "engine/repo/repo.h"
#include "engine/store/text.h"
#include "crdt/units/text_units.h"

namespace plumwick::imports {

namespace fs = std::filesystem;
using page_tree::ImportedPage;
using page_tree::ImportResult;
using page_tree::ImportTree;

namespace {

std::string new_id() { return ids::new_uuid(); }

std::string bytes_text(std::span<const std::uint8_t> b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string utf8_lossy(std::string_view s) {
  if (utf::is_valid(s)) return std::string(s);
  return io::chars_to_utf8(io::utf8_to_chars(s));
}

// The page-tree reader: the walk over the tree, each page handed to the
// sink, its tables handed on with the pages they belong to.
ImportTree read_tree(const tree::TreeSource& source, bool names_have_ids, const page_tree::IdSource& ids,
                     const page_tree::ImportProgress& progress, const page_tree::PageSink& sink) {
  page_tree::ImportOptions options;
  options.new_id = ids;
  options.progress = progress;
  page_tree::TreeWalk walked = page_tree::walk_tree(source, names_have_ids, options, sink);
  ImportTree out;
  out.warnings = std::move(walked.result.warnings);
  out.page_count = walked.result.node_count;
  out.attachments = walked.result.attachments;
  out.tree_tables = std::move(walked.result.databases);
  out.stopped = std::move(walked.stopped);
  return out;
}

}  // namespace

ImportServices::ImportServices()
    : import_tree(read_tree),
      unpack_archives([](const fs::path& archive, const fs::path& work,
                         std::vector<fs::path>& recorded) -> Result<std::shared_ptr<const tree::TreeSource>> {
        return tree::unpack_archives(archive, work, recorded, 0, std::make_shared<tree::ArchiveBudget>());
      }),
      read_export(read_note_export),
      read_csv_rows(database::read_csv_rows),
      infer_columns(database::infer_columns),
      create_database_page(database::create_database_page) {}

}  // namespace plumwick::imports

namespace plumwick::imports::page_tree {

json::Value to_json(const ImportResult& r) {
  auto list = [](const std::vector<std::string>& v) {
    json::Array a;
    for (const std::string& s : v) a.push_back(json::Value(s));
    return json::Value(std::move(a));
  };
  return json::Value(json::Object()
                         .set("pages", list(r.pages))
                         .set("pages_written", json::Value(static_cast<std::int64_t>(r.pages_written)))
                         .set("skipped", list(r.skipped))
                         .set("skipped_codes", list(r.skipped_codes))
                         .set("warnings", list(r.warnings))
                         .set("databases", json::Value(static_cast<std::int64_t>(r.databases)))
                         .set("attachments", json::Value(static_cast<std::int64_t>(r.attachments))));
}

void skip_file(ImportResult& result, std::string text, std::string code) {
  result.skipped.push_back(std::move(text));
  result.skipped_codes.push_back(std::move(code));
}

repo::PageRecord to_record(const ImportedPage& node) {
  repo::PageRecord rec = node.page;
  rec.children.clear();
  for (const ImportedPage& child : node.children) rec.children.push_back(to_record(child));
  return rec;
}

}  // namespace plumwick::imports::page_tree

namespace plumwick::imports::database {

namespace {

std::string decode_utf16(std::span<const std::uint8_t> b, bool little) {
  std::string out;
  const std::size_t n = b.size() / 2;
  auto unit = [&](std::size_t i) -> char16_t {
    return little ? static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8))
                  : static_cast<char16_t>((b[2 * i] << 8) | b[2 * i + 1]);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const char16_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        utf::append(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    utf::append(out, (u >= 0xD800 && u <= 0xDFFF) ? U'\uFFFD' : static_cast<char32_t>(u));
  }
  return out;
}

}  // namespace

std::string decode_text(std::span<const std::uint8_t> b) {
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return utf8_lossy(bytes_text(b.subspan(3)));
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return decode_utf16(b.subspan(2), true);
  if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return decode_utf16(b.subspan(2), false);
  std::string raw = bytes_text(b);
  if (utf::is_valid(raw)) return raw;
  return io::decode_windows_1252(raw);
}

std::string known_zone_or_utc(const std::optional<std::string>& name) {
  if (name && !name->empty() && db::dates::zone_known(*name)) return *name;
  return "UTC";
}

TableImportOptions make_table_options(bool names_have_ids) {
  TableImportOptions o;
  o.locale = store::locale_from_env();
  o.new_page_id = new_id;
  o.new_short_id = db::new_short_id;
  o.time_zone = db::dates::local_zone_name();
  o.names_have_ids = names_have_ids;
  return o;
}

TableImportSettings table_settings(const TableImportOptions& options) {
  TableImportSettings settings;
  settings.lang = options.locale.lang;
  settings.region = options.locale.region;
  settings.view_name = options.default_title;
  settings.new_page_id = options.new_page_id;
  settings.new_short_id = options.new_short_id;
  settings.time_zone = options.time_zone;
  return settings;
}

namespace {

TableProgress table_progress(const ImportServices& services) {
  TableProgress progress;
  progress.cancelled = services.progress.cancelled;
  return progress;
}

}  // namespace

Result<std::string> import_csv_file(const page_tree::RepoAccess& repo, const ImportServices& services,
                                    const store::ParentRef& parent, const std::string& name,
                                    std::span<const std::uint8_t> contents, const TableImportOptions& options) {
  const std::string page_id = options.new_page_id();
  const DatabasePlace place{parent, std::nullopt, name, std::nullopt};
  const CsvTable table = services.read_csv_rows(decode_text(contents), page_id, place, false, table_settings(options));
  std::optional<Error> failed;
  PW_TRY(repo.run([&](repo::Repo& r) -> Result<void> {
    DatabaseWrite written = services.create_database_page(r, {table.database}, options.time_zone,
                                                          options.new_page_id, table_progress(services));
    failed = std::move(written.error);
    return {};
  }));
  if (failed) return std::unexpected(std::move(*failed));
  return page_id;
}

}  // namespace plumwick::imports::database

namespace plumwick::imports::tree {

ArchiveImport::~ArchiveImport() {
  source.reset();
  for (const fs::path& p : recorded) {
    std::error_code ec;
    fs::remove(p, ec);
  }
}

Result<ArchiveImport> start_archive_import(const ImportServices& services, const fs::path& archive,
                                           const fs::path& folder) {
  std::vector<fs::path> recorded;
  auto r = services.unpack_archives(archive, folder, recorded);
  if (!r) {
    for (const fs::path& p : recorded) {
      std::error_code ec;
      fs::remove(p, ec);
    }
    return std::unexpected(r.error());
  }
  return ArchiveImport(std::move(recorded), std::move(*r));
}

}  // namespace plumwick::imports::tree

namespace plumwick::imports::page_tree {

namespace {

// The threads that build a batch's documents.
constexpr unsigned kBuildThreads = 4;
// The full-text entries of this many pages, of several batches, are written
// together: the index writes the terms of one transaction as a segment of
// its own, and merges every 16 segments of one level, so that segments of 32
// pages cost about half as much again as segments of 256. Past about 1 MB
// of terms held the index writes a segment before the commit anyway: 1024
// pages took longer than 512, and made the step that writes them longer.
// With batches of as many pages, only a batch cut short by its attachments'
// bytes leaves its entries to a later one.
constexpr std::size_t kSearchRowsTogether = 512;
// Batches read ahead of the one being written: a batch that writes its
// full-text entries takes several times as long as one that does not, and
// the batches read meanwhile keep the writer busy after it.
constexpr std::size_t kBatchesAhead = 2;
// Each batch's step makes the next this many milliseconds part of the
// repository's long run of commits (its log copied less often); a few
// batches' time, so that the run ends soon after the import however it ends.
constexpr std::int64_t kLongRunMs = 3000;
// How many batches' leftovers may wait to be freed.
constexpr std::size_t kFreesPending = 2;

// Writes the pages of one tree as they come, a parent before its children,
// in batches: each in one step of the repository and one transaction, so
// that only two batches of pages are held (one read, one written), and the
// lock is let go between them.
// It keeps the shape of the tree (ids, titles, children, where the tables
// are) for the tables' databases.
class PageWriter {
 public:
  PageWriter(const RepoAccess& repo, const ImportServices& services, ImportPlace place, std::set<std::string>* used)
      : repo_(repo), services_(services), place_(std::move(place)), used_(used) {}

  Result<void> add(ImportedPage node, const std::optional<std::string>& parent) {
    if (!parent && place_.folder_title && !folder_id_) {
      ImportedPage folder;
      folder.page.id = new_id();
      folder.page.title = *place_.folder_title;
      folder_id_ = folder.page.id;
      queue(std::move(folder), place_.parent, true);
    }
    if (!node.page.id) node.page.id = new_id();
    store::ParentRef to = place_.parent;
    if (parent) to = store::ParentRef::page(*parent);
    else if (folder_id_) to = store::ParentRef::page(*folder_id_);
    if (used_) used_->insert(node.attachment_sources.begin(), node.attachment_sources.end());
    remember(node.page, parent);
    queue(std::move(node), to, !parent && !folder_id_);
    if (batch_.size() >= kImportBatchPages || batch_bytes_ >= kImportBatchBytes) PW_TRY(hand_off());
    return {};
  }

  // A tree of nodes, each with its children.
  Result<void> add_tree(const std::vector<ImportedPage>& nodes, const std::optional<std::string>& parent) {
    for (const ImportedPage& n : nodes) {
      ImportedPage page;
      page.page = n.page;
      page.page.children.clear();
      if (!page.page.id) page.page.id = new_id();
      page.attachment_sources = n.attachment_sources;
      const std::string id = *page.page.id;
      PW_TRY(add(std::move(page), parent));
      PW_TRY(add_tree(n.children, id));
    }
    return {};
  }

  // Writes the pages read so far, once the batch being written is done;
  // after a cancel they are dropped.
  Result<void> flush() {
    PW_TRY(wait_written());
    return write(std::make_shared<const std::vector<Pending>>(take_batch()), true);
  }

  const std::vector<std::string>& roots() const { return roots_; }
  std::size_t written() const { return written_; }
  const std::vector<repo::PageRecord>& shape() const { return shape_; }

 private:
  struct Pending {
    store::ParentRef parent;
    repo::PageRecord record;
    bool root = false;  // a top page of the import
  };
  using Batch = std::shared_ptr<const std::vector<Pending>>;

  std::vector<Pending> take_batch() {
    std::vector<Pending> batch = std::move(batch_);
    batch_.clear();
    batch_bytes_ = 0;
    return batch;
  }

  // A full batch is written on a thread of its own while the next ones are
  // read, each once the one before it is done, with at most
  // `kBatchesAhead` batches waiting or being written: the error of the
  // oldest, if any, ends the walk. With a test's own random source the
  // writes stay on the calling thread, which owns that source.
  Result<void> hand_off() {
    if (writing_.size() >= kBatchesAhead) PW_TRY(wait_oldest());
    Batch batch = std::make_shared<const std::vector<Pending>>(take_batch());
    if (&thread_random() != &system_random()) return write(std::move(batch));
    {
      const std::lock_guard hold(handed_lock_);
      handed_.push_back(batch);
    }
    // The writer's thread writes the batches in the order handed off.
    std::optional<std::future<Result<void>>> queued =
        writer_.post<Result<void>>([this, batch]() mutable { return write(std::move(batch)); });
    if (!queued) {
      {
        const std::lock_guard hold(handed_lock_);
        handed_.pop_back();
      }
      PW_TRY(wait_written());  // no thread to be had
      return write(std::move(batch));
    }
    writing_.push_back(std::move(*queued));
    return {};
  }

  // Nothing after a batch that failed is written.
  Result<void> wait_oldest() {
    Result<void> done = writing_.front().get();
    writing_.pop_front();
    if (!done) {
      take_batch();
      PW_TRY(wait_written());
    }
    return done;
  }

  Result<void> wait_written() {
    while (!writing_.empty()) PW_TRY(wait_oldest());
    return {};
  }

  // One batch in one step and one transaction; the roots and the count of
  // pages written are kept by whichever thread writes, one batch at a time.
  // The last batch, one after a cancel and one with a page that could not
  // be made also write the full-text entries carried from the batches
  // before them.
  // While one batch is written and committed, the documents of the batch
  // handed off after it are built ahead, for its own write to take.
  Result<void> write(Batch written, bool last = false) {
    {
      const std::lock_guard hold(handed_lock_);
      if (!handed_.empty() && handed_.front() == written) handed_.pop_front();
    }
    if (stopped_) return {};
    std::span<const Pending> batch = *written;
    if (services_.progress.is_cancelled()) {
      batch = {};
      last = true;
    }
    if (batch.empty() && (!last || carried_.empty())) return {};
    std::optional<Error> failed;
    std::vector<std::string> roots;
    std::size_t made_count = 0;
    std::vector<repo::Repo::HeldSearchRow> carry, spent;
    bool carried_written = false;
    std::shared_ptr<void> leftovers;
    Result<void> step = repo_.run([&](repo::Repo& r) -> Result<void> {
      r.long_run_for(kLongRunMs);
      store::Savepoint together = PW_TRY(store::Savepoint::begin(r.db()));
      // The batch's full-text entries go in together, after its last
      // savepoint; whatever ends the step drops those not written.
      const repo::HeldSearchRows held(r);
      std::vector<repo::Repo::RecordPlace> places;
      places.reserve(batch.size());
      for (const Pending& p : batch) places.push_back({p.parent, &p.record});
      // Nothing is written in `together` before the pages: a page that fails
      // may take it back to its start and write them again.
      // The batch after this one, as handed off by the time its pages are
      // written.
      std::vector<repo::Repo::RecordPlace> next_places;
      const auto next = [&]() -> repo::Repo::NextPages {
        Batch after;
        if (!last) {
          const std::lock_guard hold(handed_lock_);
          if (!handed_.empty()) after = handed_.front();
        }
        if (!after) return {};
        next_places.clear();
        next_places.reserve(after->size());
        for (const Pending& p : *after) next_places.push_back({p.parent, &p.record});
        return {next_places, after};
      };
      repo::Repo::PagesMade made =
          r.create_pages_from_records(places, kBuildThreads, &together, builders_.get(), next);
      for (std::size_t i = 0; i < made.ids.size(); ++i)
        if (batch[i].root) roots.push_back(std::move(made.ids[i]));
      made_count = made.ids.size();
      failed = std::move(made.failed);
      leftovers = std::move(made.leftovers);
      // Until enough are held, they are left due and carried to a later
      // batch: a search in between, or the next start after a crash, still
      // finds the pages through their marks.
      if (!last && !failed && carried_.size() + made_count < kSearchRowsTogether) {
        carry = PW_TRY(r.carry_held_search_rows());
      } else {
        PW_TRY(r.write_carried_search_rows(carried_));
        PW_TRY(r.write_held_search_rows(&spent));
        carried_written = true;
      }
      return together.release();
    });
    // Counted once committed.
    if (step && carried_written) {
      std::move(carried_.begin(), carried_.end(), std::back_inserter(spent));
      carried_.clear();
    }
    // The batch's records go with what it left and the full-text entries
    // written, off the way of the next batch's write, which waits for this
    // one to return.
    free_later(std::move(leftovers), std::move(written), std::move(spent));
    if (!step) {
      carried_.clear();  // nothing more is written, and they stay due
      stop();
      return step;
    }
    std::move(carry.begin(), carry.end(), std::back_inserter(carried_));
    roots_.insert(roots_.end(), roots.begin(), roots.end());
    const std::size_t before = written_;
    written_ += made_count;
    if (services_.progress.on_pages_written)
      for (std::size_t i = before; i < written_; ++i) services_.progress.on_pages_written(i + 1);
    if (failed) {
      stop();
      return std::unexpected(std::move(*failed));
    }
    return {};
  }

  // No batch is written any more: what is built ahead goes.
  void stop() {
    stopped_ = true;
    builders_.reset();
  }

  // What a batch left is freed on a thread of its own while the next ones
  // are written, once what the batch two before it left is gone: the writer
  // waits for the freeing only when it falls that far behind.
  void free_later(std::shared_ptr<void> leftovers, Batch batch, std::vector<repo::Repo::HeldSearchRow> rows) {
    if (!leftovers && !batch && rows.empty()) return;
    if (freeing_.size() >= kFreesPending) {
      freeing_.front().get();
      freeing_.pop_front();
    }
    if (std::optional<std::future<void>> queued = freer_.post<void>(
            [left = std::move(leftovers), records = std::move(batch), texts = std::move(rows)]() mutable {
              left.reset();
              records.reset();
              std::vector<repo::Repo::HeldSearchRow>().swap(texts);
            }))
      freeing_.push_back(std::move(*queued));
    // Otherwise freed here, as the task goes.
  }

  void queue(ImportedPage node, const store::ParentRef& parent, bool root) {
    for (const repo::PageRecordAttachment& a : node.page.attachments)
      if (a.content) batch_bytes_ += a.content->size();
    node.page.children.clear();
    batch_.push_back(Pending{parent, std::move(node.page), root});
  }

  // The page's place in the shape of the tree: its id, title and, for the
  // tables' databases, a bare "table" block for each of its own.
  void remember(const repo::PageRecord& page, const std::optional<std::string>& parent) {
    while (!path_.empty() && (!parent || *path_.back().second != *parent)) path_.pop_back();
    std::vector<repo::PageRecord>& siblings = path_.empty() ? shape_ : *path_.back().first;
    repo::PageRecord& bare = siblings.emplace_back();
    bare.id = page.id;
    bare.title = page.title;
    for (const BlockRecord& b : page.blocks)
      if (b.t == "table") bare.blocks.emplace_back("table");
    path_.emplace_back(&bare.children, &*bare.id);
  }

  const RepoAccess& repo_;
  const ImportServices& services_;
  ImportPlace place_;
  std::set<std::string>* used_;
  std::optional<std::string> folder_id_;
  std::vector<std::string> roots_;
  std::vector<Pending> batch_;
  std::size_t batch_bytes_ = 0;
  std::size_t written_ = 0;
  // The full-text entries of written batches left due, to be written with
  // a later batch's.
  std::vector<repo::Repo::HeldSearchRow> carried_;
  std::vector<repo::PageRecord> shape_;
  std::vector<std::pair<std::vector<repo::PageRecord>*, const std::string*>> path_;
  std::deque<std::future<void>> freeing_;
  // Set by the write that failed: the batches after it are dropped.
  bool stopped_ = false;
  // The batches handed off and not written yet, in order.
  std::mutex handed_lock_;
  std::deque<Batch> handed_;
  // The threads that build the batches' documents, the next batch's while
  // one is committed.
  std::shared_ptr<repo::PageBuilders> builders_ = repo::Repo::page_builders(kBuildThreads);
  // The results of the batches handed off and not waited for, in order.
  std::deque<std::future<Result<void>>> writing_;
  // Last, so that their tasks are done before the members they use go: the
  // writer's, which hand what they leave to the freer's, first.
  TaskThread freer_;
  TaskThread writer_;
};

// The pages written, then the tree's tables as databases of their pages; a
// table that cannot be written adds a warning and leaves the pages. The
// pages (and databases) written count in the result even when a step
// failed, whose error is returned.
Result<void> finish_tree(const RepoAccess& repo, const ImportServices& services, PageWriter& writer,
                         const ImportTree& tree, bool names_have_ids, ImportResult& result) {
  auto written = writer.flush();
  if (written && tree.stopped) written = std::unexpected(*tree.stopped);
  result.pages.insert(result.pages.end(), writer.roots().begin(), writer.roots().end());
  result.pages_written += writer.written();
  result.attachments += tree.attachments;
  result.warnings.insert(result.warnings.end(), tree.warnings.begin(), tree.warnings.end());
  PW_TRY(written);
  if (tree.tree_tables.empty() || services.progress.is_cancelled()) return {};
  const database::TableImportOptions options = database::make_table_options(names_have_ids);
  const std::vector<database::NewDatabase> made =
      services.infer_columns(writer.shape(), tree.tree_tables, database::table_settings(options));
  if (made.empty()) return {};
  database::TableProgress progress;
  progress.cancelled = services.progress.cancelled;
  return repo.run([&](repo::Repo& r) -> Result<void> {
    const database::DatabaseWrite done =
        services.create_database_page(r, made, options.time_zone, options.new_page_id, progress);
    result.databases += done.databases.size();
    if (done.error) {
      const std::string& failed_id = made[done.databases.size()].id;
      std::string source = "table";
      for (const database::DatabaseSource& t : tree.tree_tables)
        if (t.page_id == failed_id) source = t.source;
      result.warnings.push_back(source + ": " + done.error->message);
    }
    return {};
  });
}

}  // namespace

Result<void> store_tree(const RepoAccess& repo, const ImportServices& services, const store::ParentRef& parent,
                        const ImportTree& tree, bool names_have_ids, ImportResult& result) {
  PageWriter writer(repo, services, ImportPlace{parent, std::nullopt}, nullptr);
  ImportTree rest;  // all but the pages, which the writer takes
  rest.warnings = tree.warnings;
  rest.tree_tables = tree.tree_tables;
  rest.attachments = tree.attachments;
  rest.stopped = tree.stopped;
  if (auto added = writer.add_tree(tree.nodes, std::nullopt); !added && !rest.stopped) rest.stopped = added.error();
  return finish_tree(repo, services, writer, rest, names_have_ids, result);
}

Result<void> import_unpacked(const RepoAccess& repo, const ImportServices& services, const ImportPlace& place,
                             const tree::TreeSource& source, ImportResult& result, std::set<std::string>* used) {
  const bool ids = names_have_ids(source);
  PageWriter writer(repo, services, place, used);
  ImportTree tree = services.import_tree(source, ids, new_id, services.progress,
                                         [&](ImportedPage page, const std::optional<std::string>& parent) {
                                           return writer.add(std::move(page), parent);
                                         });
  // Pages a reader gave back whole follow the streamed ones.
  if (!tree.stopped)
    if (auto added = writer.add_tree(tree.nodes, std::nullopt); !added) tree.stopped = added.error();
  tree.nodes.clear();
  return finish_tree(repo, services, writer, tree, ids, result);
}

namespace {

bool is_markdown_ext(std::string_view ext) { return ext == "md" || ext == "markdown" || ext == "txt"; }

// "md" after the last "." of the name, even when that "." starts it.
bool counts_as_markdown(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return is_markdown_ext(ext);
}

bool is_blank_text(std::string_view s) {
  for (char32_t c : io::utf8_to_chars(s)) {
    if (!io::is_md_whitespace(c)) return false;
  }
  return true;
}

struct Loose {
  std::vector<std::pair<std::string, tree::Bytes>> files;
  std::vector<std::pair<std::string, std::string>> shown;  // file name, displayed path
};

}  // namespace

RepoAccess direct_access(repo::Repo& repo) {
  RepoAccess access;
  access.run = [&repo](const std::function<Result<void>(repo::Repo&)>& step) { return step(repo); };
  access.tmp_dir = repo.tmp_dir();
  return access;
}

Result<ImportResult> import_paths(repo::Repo& repo, const store::ParentRef& parent,
                                  const std::vector<fs::path>& paths, const ImportServices& services) {
  return import_paths(direct_access(repo), parent, paths, services);
}

namespace {

Result<ImportResult> import_all(const RepoAccess& repo, const store::ParentRef& parent,
                                const std::vector<fs::path>& paths, const ImportServices& services) {
  ImportResult result;
  Loose loose;
  for (const fs::path& path : paths) {
    if (services.progress.is_cancelled()) break;
    const std::string shown = utf8_lossy(path.string());
    auto fail = [&](const Error& e, const char* code = "import_failed") {
      skip_file(result, shown + ": " + e.message, e.code.empty() ? code : e.code);
    };
    // A folder or an archive that made no page holds nothing to import.
    auto import_tree_of = [&](const tree::TreeSource& source, const ImportPlace& place) {
      const std::size_t before = result.pages.size();
      if (auto r = import_unpacked(repo, services, place, source, result); !r) {
        fail(r.error());
      } else if (result.pages.size() == before && !services.progress.is_cancelled()) {
        skip_file(result, shown + ": nada que importar", "import_empty");
      }
    };
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (!ec && fs::is_directory(st)) {
      // A picked folder is one page named after it, with its files below.
      tree::FolderSource source(path);
      const fs::path named = path.has_filename() ? path : path.parent_path();
      std::string title = utf8_lossy(named.filename().string());
      if (is_blank_text(title)) title = shown;
      import_tree_of(source, ImportPlace{parent, std::move(title)});
      continue;
    }
    if (ec || !fs::is_regular_file(st)) {
      skip_file(result, shown, "import_unreadable");
      continue;
    }
    const std::string file_name = utf8_lossy(path.filename().string());
    const std::string ext = extension_of(file_name);
    if (ext == "zip") {
      const fs::path folder = repo.tmp_dir / ("import-" + new_id());
      {
        auto unpacked = tree::start_archive_import(services, path, folder);
        if (unpacked) {
          import_tree_of(*unpacked->source, ImportPlace{parent, std::nullopt});
        } else {
          fail(unpacked.error(), "import_unreadable");
        }
      }  // the temporary files go with the opened archive
      fs::remove_all(folder, ec);
      continue;
    }
    if (ext == "csv") {
      auto bytes = tree::read_file(path);
      if (!bytes) {
        fail(bytes.error(), "import_unreadable");
        continue;
      }
      const std::string text = database::decode_text(*bytes);
      if (is_blank_text(text)) {  // no table without a line
        skip_file(result, shown + ": nada que importar", "import_empty");
        continue;
      }
      if (auto broken = io::csv::unclosed_quote(text)) result.warnings.push_back(shown + ": " + *broken);
      std::string name = file_stem(file_name);
      if (is_blank_text(name)) name = file_name;
      const auto options = database::make_table_options(false);
      auto r = database::import_csv_file(repo, services, parent, name, *bytes, options);
      if (!r) {
        fail(r.error());
        continue;
      }
      result.pages.push_back(*r);
      ++result.pages_written;
      ++result.databases;
      continue;
    }
    if (ext == "html" || ext == "htm") {
      auto bytes = tree::read_file(path);
      if (!bytes) {
        fail(bytes.error(), "import_unreadable");
        continue;
      }
      // The page as it is made: a file has no pages below it, so its
      // records go to the repository as they are, never copied.
      repo::PageRecord page;
      page.title = file_stem(file_name);
      page.blocks = io::html::html_to_blocks(utf8_lossy(bytes_text(*bytes)));
      // A first heading that only repeats the title is not kept under it.
      if (std::vector<BlockRecord>& blocks = page.blocks;
          !blocks.empty() && blocks.front().t == "h1" && blocks.front().text &&
          io::trim(rich_text::plain_text(*blocks.front().text)) == io::trim(page.title))
        blocks.erase(blocks.begin());
      std::string id;
      auto made = repo.run([&](repo::Repo& r) -> Result<void> {
        id = PW_TRY(r.create_page_from_record(parent, page, false));
        return {};
      });
      if (!made) {
        fail(made.error());
        continue;
      }
      result.pages.push_back(id);
      ++result.pages_written;
      continue;
    }
    if (ext == "enex") {
      std::ifstream in;
      char buffer[8192];
      in.rdbuf()->pubsetbuf(buffer, sizeof buffer);
      in.open(path, std::ios::binary);
      if (!in) {
        fail(err("no se puede leer " + shown).error(), "import_unreadable");
        continue;
      }
      EnexContext ctx;
      ctx.new_id = new_id;
      if (auto r = services.read_export(in, ctx); !r) {
        fail(r.error(), "import_unreadable");
        continue;
      }
      if (ctx.notes.empty()) {  // no notebook without a note
        skip_file(result, shown + ": ninguna nota", "import_empty");
        continue;
      }
      ImportedPage book;
      book.page.title = file_stem(file_name);
      book.page.icon = Icon::emoji("\xF0\x9F\x93\x92");
      book.page.id = new_id();
      book.children = std::move(ctx.notes);
      ImportTree tree;
      tree.nodes.push_back(std::move(book));
      tree.warnings = std::move(ctx.warnings);
      tree.attachments = ctx.attachments;
      if (auto r = store_tree(repo, services, parent, tree, false, result); !r) fail(r.error());
      continue;
    }
    auto bytes = tree::read_file(path);
    if (!bytes) {
      fail(bytes.error(), "import_unreadable");
      continue;
    }
    loose.files.emplace_back(file_name, std::move(*bytes));
    loose.shown.emplace_back(file_name, shown);
  }

  if (services.progress.is_cancelled()) {
    result.warnings.push_back("importación cancelada");
    return result;
  }
  bool any_markdown = false;
  for (const auto& f : loose.files) any_markdown = any_markdown || counts_as_markdown(f.first);
  if (!any_markdown) {
    for (const auto& s : loose.shown) skip_file(result, s.second, "import_unsupported");
    return result;
  }
  tree::MemorySource source;
  for (auto& [name, bytes] : loose.files) source.add(name, std::move(bytes));
  std::set<std::string> used;
  PW_TRY(import_unpacked(repo, services, ImportPlace{parent, std::nullopt}, source, result, &used));
  if (services.progress.is_cancelled()) result.warnings.push_back("importación cancelada");
  // Each unused file by its own displayed path.
  for (const auto& [name, shown] : loose.shown) {
    if (!is_markdown_ext(extension_of(name)) && !used.contains(name)) skip_file(result, shown, "import_unsupported");
  }
  return result;
}

}  // namespace

Result<ImportResult> import_paths(const RepoAccess& repo, const store::ParentRef& parent,
                                  const std::vector<fs::path>& paths, const ImportServices& services) {
  Result<ImportResult> result = import_all(repo, parent, paths, services);
  return_free_memory();  // what the pages took while they were read and written
  return result;
}

}  // namespace plumwick::imports::page_tree
