// Page records: a page (with its live children) read into a self-contained
// value, and new pages made from one.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <istream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <streambuf>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/parallel.h"
#include "crdt/units/fractional.h"
#include "crdt/units/random.h"

#include "engine/repo/attachments.h"
#include "engine/repo/page_builders.h"
#include "engine/repo/prepared_save.h"
#include "engine/repo/repo.h"
#include "engine/repo/tags.h"

namespace plumwick::repo {

namespace {

// Reads a byte buffer as a stream without copying it.
struct ByteStream : std::streambuf {
  explicit ByteStream(const std::vector<std::uint8_t>& bytes) {
    char* b = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    setg(b, b, b + bytes.size());
  }
};

std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The tag named `name` (ASCII case ignored) among `tags`.
std::optional<std::string> tag_named(const std::vector<TagRow>& tags, std::string_view name) {
  for (const TagRow& t : tags)
    if (ascii_iequal(t.name, name)) return t.id;
  return std::nullopt;
}

std::int64_t newest_change_time(const std::vector<Change>& changes) {
  std::int64_t t = 0;
  for (const Change& c : changes) t = std::max(t, c.time);
  return t;
}

// The states the cache let go of while a batch of pages was written, freed
// on a few threads when the last holder lets them go.
struct Leftovers {
  explicit Leftovers(unsigned t) : threads(t) {}
  Leftovers(const Leftovers&) = delete;
  Leftovers& operator=(const Leftovers&) = delete;
  ~Leftovers() {
    for_each_on_threads(states.size(), threads, 4, [&](std::size_t i) { states[i].reset(); });
  }
  unsigned threads;
  std::vector<std::optional<DocState>> states;
  std::shared_ptr<void> before;  // those of an earlier run of the same call
};

// The contents a record carries put into the attachment store, by
// attachment id; those kept by reference to content stored elsewhere are
// left out. A content file is durable before any page names it.
Result<std::map<std::string, StoredContent>> store_record_contents(Repo& repo, const PageRecord& record) {
  std::map<std::string, StoredContent> stored;
  for (const PageRecordAttachment& a : record.attachments) {
    if (!a.content && a.source) continue;  // kept by reference
    static const std::vector<std::uint8_t> kEmpty;
    ByteStream buf(a.content ? *a.content : kEmpty);
    std::istream in(&buf);
    const std::uint64_t size = a.content ? a.content->size() : 0;
    stored.insert_or_assign(a.id, PW_TRY(store_attachment_content(repo, in, {}, size)));
  }
  return stored;
}

// A page's document built by itself. Of the repository only the attachment
// store is touched, for the contents the record carries: its folder is fixed
// once the repository is open, and each content goes in through a staging
// file of its own, so that builders may store at once.
void build_page(PlannedPage& p, Repo& repo, const ActorId& actor, const std::string& user,
                const Editor::Clock& clock) {
  std::map<std::string, StoredContent> stored;
  if (!p.record->attachments.empty()) {
    auto contents = store_record_contents(repo, *p.record);
    if (!contents) {
      p.failed = std::move(contents).error();
      return;
    }
    stored = std::move(*contents);
  }
  Editor editor(DocState(p.id), actor, false, p.counters);
  editor.keep_no_history();  // dropped once the page is built
  if (clock) editor.clock = clock;
  if (auto seeded = Repo::copy_page_meta(editor, p.meta, false, *p.record, p.tag_ids, stored, p.now); !seeded) {
    p.failed = std::move(seeded).error();
    return;
  }
  auto built = std::make_unique<BuiltPage>();
  built->changes = editor.take_changes();
  if (!built->changes.empty()) {
    built->updated_at = p.record->updated ? *p.record->updated : newest_change_time(built->changes);
    built->prepared = prepare_first_save(editor.state, built->changes, p.space, built->updated_at, user);
    // The database projection reads the state of a database and of its rows.
    const bool of_database = p.meta.parent.kind == store::ParentRef::Kind::db || !built->prepared.extract ||
                             built->prepared.extract->row.is_db;
    if (!p.keep_state && !of_database) let_go_of_state(built->prepared, editor.state, built->changes, actor);
  }
  built->state = std::move(editor.state);
  p.built = std::move(built);
}

// Whether a page planned ahead is the page planned now, and so takes its
// build: all that the document is made from but the moment.
bool same_plan(const PlannedPage& ahead, const PlannedPage& now) {
  return ahead.record == now.record && ahead.id == now.id && ahead.space == now.space &&
         ahead.meta.parent == now.meta.parent && ahead.meta.sort == now.meta.sort &&
         ahead.meta.created_by == now.meta.created_by && ahead.tag_ids == now.tag_ids;
}

}  // namespace

std::optional<PageRecord> Repo::page_blocks(const std::string& page_id, bool with_children) {
  std::unordered_set<std::string> seen;
  std::optional<PageRecord> top = read_record(page_id, seen);
  if (!top || !with_children) return top;
  // Depth first, each page read before its sub-pages, with a stack of its
  // own: the page tree is shaped by peers and moves, and may be deep. A
  // frame's record joins its parent's children once its own are read.
  struct Frame {
    PageRecord record;
    std::vector<std::string> kids;
    std::size_t next = 0;
  };
  std::vector<Frame> open;
  open.push_back(Frame{std::move(*top), page_index_.children(store::ParentRef::page(page_id))});
  for (;;) {
    Frame& f = open.back();
    if (f.next == f.kids.size()) {
      PageRecord done = std::move(f.record);
      open.pop_back();
      if (open.empty()) return done;
      open.back().record.children.push_back(std::move(done));
      continue;
    }
    const std::string id = f.kids[f.next++];
    std::optional<PageRecord> r = read_record(id, seen);
    if (!r) continue;
    std::vector<std::string> kids = page_index_.children(store::ParentRef::page(id));
    open.push_back(Frame{std::move(*r), std::move(kids)});
  }
}

std::optional<PageRecord> Repo::read_record(const std::string& page_id, std::unordered_set<std::string>& seen) {
  // Without the index the page's children are unknown: no partial record.
  if (auto loaded = ensure_page_index(); !loaded) {
    warn("plumwick_engine::repo", loaded.error().message);
    return std::nullopt;
  }
  if (!seen.insert(page_id).second) return std::nullopt;  // a parent loop
  const DocState* state = load_doc_state(page_id);
  if (!state || !state->page()) return std::nullopt;
  const PageMeta page = *state->page();  // later reads may evict the cached state
  PageRecord r;
  r.id = page_id;
  r.title = rich_text::plain_text(page.title);
  r.icon = page.icon;
  r.cover = page.cover;
  r.source_url = page.source_url;
  if (page.created) r.created = page.created->at;
  r.reminder = page.reminder;
  const std::vector<TagRow> rows = list_tags(*this);
  std::unordered_map<std::string_view, std::string_view> names;
  for (const TagRow& t : rows) names.emplace(t.id, t.name);
  for (const std::string& t : page.tags)
    if (auto n = names.find(t); n != names.end()) r.tags.emplace_back(n->second);
  for (const auto& [id, a] : page.atts) {
    PageRecordAttachment att{a.w, a.h, id, a.name, a.mime, std::nullopt, a};
    if (auto file = attachment_path(*this, a.sha256)) att.content = read_file(*file);
    r.attachments.push_back(std::move(att));
  }
  r.blocks = rich_text::block_records(page.roots, page);
  return r;
}

Result<void> Repo::copy_page_meta(Editor& e, const NewPageMeta& m, bool is_template, const PageRecord& record,
                          const std::vector<std::string>& tag_ids,
                          const std::map<std::string, StoredContent>& stored, std::int64_t now) {
  write_new_page_meta(e, m);
  if (is_template) e.push_op(Path{"m", "template"}, json::Value(true));
  if (record.cover) e.push_op(Path{"m", "cover"}, json::Value(path::cover_to_json(*record.cover)));
  if (record.created)
    e.push_op(Path{"m", "created"}, json::Value(json::Object().set("at", *record.created).set("by", m.created_by)));
  if (record.source_url) e.push_op(Path{"m", "source_url"}, json::Value(*record.source_url));
  if (record.reminder)
    e.push_op(Path{"m", "reminder"},
              json::Value(json::Object().set("at", record.reminder->at).set("done", record.reminder->done)));
  if (record.trashed) e.push_op(Path{"m", "trashed"}, json::Value(*record.trashed));
  for (const std::string& t : tag_ids) e.push_op(Path{"tag", t}, json::Value(true));
  for (const PageRecordAttachment& a : record.attachments) {
    AttachmentMeta rec;
    if (auto s = stored.find(a.id); s != stored.end()) {
      rec.sha256 = s->second.sha256;
      rec.size = s->second.size;
    } else if (a.source) {
      // The content is not on this device: the copy points at the same
      // content, which the sync side can still fetch.
      rec = *a.source;
    }
    rec.name = a.name;
    rec.mime = a.mime;
    rec.w = a.w;
    rec.h = a.h;
    rec.created = now;
    e.push_op(Path{"att", a.id}, json::Value(path::attachment_meta(rec)));
  }
  if (!record.blocks.empty()) PW_TRY(e.insert_blocks(std::nullopt, std::nullopt, record.blocks));
  return {};
}

Result<std::string> Repo::create_page_from_record(const store::ParentRef& parent, const PageRecord& record,
                                                  bool is_template) {
  const std::string id = PW_TRY(create_one_page_from_record(parent, record, is_template));
  // Each page before its children, depth first, with a stack of its own.
  struct Frame {
    const PageRecord* record;
    std::size_t next;
    std::string id;
  };
  std::vector<Frame> open{Frame{&record, 0, id}};
  while (!open.empty()) {
    Frame& f = open.back();
    if (f.next == f.record->children.size()) {
      open.pop_back();
      continue;
    }
    const PageRecord& child = f.record->children[f.next++];
    std::string made = PW_TRY(create_one_page_from_record(store::ParentRef::page(f.id), child, false));
    open.push_back(Frame{&child, 0, std::move(made)});
  }
  return id;
}

Result<std::string> Repo::create_one_page_from_record(const store::ParentRef& parent, const PageRecord& record,
                                                      bool is_template) {
  const std::map<std::string, StoredContent> stored = PW_TRY(store_record_contents(*this, record));
  std::vector<std::string> tag_ids;
  for (const std::string& name : record.tags) {
    std::optional<std::string> found = tag_named(list_tags(*this), name);
    if (!found) found = PW_TRY(create_tag(*this, name, std::nullopt));
    if (std::find(tag_ids.begin(), tag_ids.end(), *found) == tag_ids.end()) tag_ids.push_back(*found);
  }
  const std::int64_t now = now_ms();
  const std::string id = PW_TRY(create_page_with(
      parent, record.id, std::nullopt, record.icon, record.title,
      [&](Editor& e, const NewPageMeta& m) -> Result<void> {
        return copy_page_meta(e, m, is_template, record, tag_ids, stored, now);
      },
      record.updated));
  return id;
}

Repo::PagesMade Repo::create_pages_from_records(std::span<const RecordPlace> pages, unsigned threads,
                                                store::Savepoint* batch, PageBuilders* builders,
                                                const std::function<NextPages()>& next) {
  // The database projection's first rebuild goes with the first page saved
  // and leaves its cache marked current, which no rollback takes back: that
  // batch is written a savepoint a page.
  if (!batch || (hooks_.database && !db_projection_built_))
    return write_pages_from_records(pages, threads, nullptr, builders, next);
  UnframedPages unframed;
  PagesMade out = write_pages_from_records(pages, threads, &unframed, builders, next);
  if (!unframed.failed) return out;
  // A page failed halfway with no savepoint of its own: back to the start of
  // the batch, on disk and in memory, and once more the careful way.
  out.leftovers.reset();
  auto undone = batch->undo();
  if (!undone) batch->rollback();
  forget_unframed_pages(unframed);
  if (!undone) {
    out.ids.clear();
    out.failed = std::move(undone).error();
    return out;
  }
  return write_pages_from_records(pages, threads, nullptr, builders, next);
}

void Repo::forget_unframed_pages(const UnframedPages& pages) {
  const std::unordered_set<std::string> ids(pages.ids.begin(), pages.ids.end());
  for (const std::string& id : pages.ids) {
    doc_cache_.erase(id);
    page_index_.remove_page(id);
    if (hooks_.database) hooks_.database->forget_doc(*this, id);
  }
  std::erase_if(cache_fifo_, [&](const std::string& id) { return ids.contains(id); });
  if (held_search_) std::erase_if(*held_search_, [&](const HeldSearchRow& r) { return ids.contains(r.page_id); });
  for (const std::string& id : pages.counters) counters_.erase(id);
}

std::shared_ptr<PageBuilders> Repo::page_builders(unsigned threads) {
  return std::make_shared<PageBuilders>(threads > 0 ? threads - 1 : 0);
}

Repo::PagesMade Repo::write_pages_from_records(std::span<const RecordPlace> pages, unsigned threads,
                                               UnframedPages* unframed, PageBuilders* builders,
                                               const std::function<NextPages()>& next_pages) {
  PagesMade out;
  // What the call before planned for this one, taken in order by the runs
  // below; what they do not take is built no further.
  std::shared_ptr<BuildRun> early = builders ? std::exchange(builders->ahead, nullptr) : nullptr;
  struct CutEarly {
    std::shared_ptr<BuildRun>& run;
    ~CutEarly() {
      if (run) run->cut_at(0);
    }
  } cut_early{early};
  std::size_t written_early = 0;
  if (auto loaded = ensure_page_index(); !loaded) {
    out.failed = std::move(loaded).error();
    return out;
  }
  // A test's own random source serves its thread only: the documents are
  // then built on it.
  if (&thread_random() != &system_random()) threads = 1;
  if (threads <= 1) builders = nullptr;
  Editor::Clock clock;
  if (hooks_.wall_ms)
    clock = [lock = std::make_shared<std::mutex>(), wall = hooks_.wall_ms] {
      std::lock_guard hold(*lock);
      return wall();
    };
  const BuildRun::Build build = [this, actor = actor_, user = user_id_, clock](PlannedPage& p) {
    build_page(p, *this, actor, user, clock);
  };

  // The pages of `list` from `at` on that can be made ahead, each in the
  // place it gets after the ones before it. For now (`later` false) each
  // takes the counters the repository keeps for it, or, when the call before
  // planned it the same and built it ahead, the counters that build used:
  // `matched` counts those, in the order planned, up to the first page
  // planned otherwise; `adopted` those of the run. For the next call
  // (`later`) each gets counters of its own, nothing is kept, and a page
  // that will be made by itself is passed over as if it were in its place,
  // as are the first `placed` pages, those of this call not written yet.
  std::size_t matched = 0, adopted = 0;
  bool early_off = false;
  const auto plan = [&](std::span<const RecordPlace> list, std::size_t& at, bool later, std::size_t placed = 0) {
    adopted = 0;
    std::vector<PlannedPage> run;
    std::unordered_map<store::ParentRef, std::string, store::ParentRefHash> last_key;
    std::unordered_set<std::string> ids;
    std::optional<std::vector<TagRow>> tags;
    // The spaces of the run's pages, which the index holds only once they
    // are written: a page below one of them goes into its space.
    std::unordered_map<std::string, std::string> spaces;
    for (; at < list.size(); ++at) {
      const PageRecord& record = *list[at].record;
      const store::ParentRef& parent = list[at].parent;
      if (later && !record.id) break;  // its id is made only when it is written
      if (!record.children.empty() || at < placed) {
        if (!later) break;
        const auto above = parent.kind == store::ParentRef::Kind::page ? spaces.find(parent.id) : spaces.end();
        spaces.emplace(*record.id, above != spaces.end() ? above->second : space_of_parent(parent));
        // The index is asked only for a parent the run has not placed a
        // page under yet: it reads all of the parent's children.
        std::optional<std::string> key;
        if (auto last = last_key.find(parent); last != last_key.end())
          if (auto after = fractional::key_between(std::optional<std::string_view>(last->second), std::nullopt))
            key = std::move(*after);
        if (!key) key = store::append_sort_key(page_index_, parent);
        last_key.insert_or_assign(parent, std::move(*key));
        ids.insert(*record.id);
        continue;
      }
      PlannedPage p;
      p.record = &record;
      bool known_tags = true;
      for (const std::string& name : record.tags) {
        if (!tags) tags = list_tags(*this);
        std::optional<std::string> found = tag_named(*tags, name);
        if (!found) {
          known_tags = false;
          break;
        }
        if (std::find(p.tag_ids.begin(), p.tag_ids.end(), *found) == p.tag_ids.end()) p.tag_ids.push_back(*found);
      }
      if (!known_tags) break;
      p.id = record.id ? *record.id : ids::new_uuid();
      if (ids.contains(p.id)) break;
      // What may refuse the page is asked when it is written: the call that
      // writes it plans it again.
      if (!later && (page_index_.row(p.id) || doc_meta(p.id))) break;
      const auto above = parent.kind == store::ParentRef::Kind::page ? spaces.find(parent.id) : spaces.end();
      p.space = above != spaces.end() ? above->second : space_of_parent(parent);
      if (!later)
        if (DocState empty(p.id); page_read_only(p.id, p.space, empty)) break;
      p.now = now_ms();
      p.meta.parent = parent;
      if (auto last = last_key.find(parent); last == last_key.end()) {
        p.meta.sort = store::append_sort_key(page_index_, parent);
      } else {
        auto key = fractional::key_between(std::optional<std::string_view>(last->second), std::nullopt);
        p.meta.sort = key ? std::move(*key) : std::string("a0");
      }
      last_key.insert_or_assign(parent, p.meta.sort);
      p.meta.created_at = now_ms();
      p.meta.created_by = user_id_;
      p.meta.icon = record.icon;
      p.meta.title = record.title;
      if (later) {
        p.counters = std::make_shared<DocCounters>();
      } else {
        const bool known_counters = counters_.contains(p.id);
        if (unframed && !known_counters) unframed->counters.push_back(p.id);
        if (early && !early_off && adopted == run.size() && matched < early->pages().size() &&
            !known_counters && same_plan(early->pages()[matched], p)) {
          p.counters = early->pages()[matched].counters;
          counters_.emplace(p.id, p.counters);
          ++matched;
          ++adopted;
        } else {
          if (early && !early_off) {
            // The rest of what was built ahead serves no page now.
            early_off = true;
            early->cut_at(matched);
          }
          p.counters = counters_for(p.id);
        }
      }
      ids.insert(p.id);
      spaces.emplace(p.id, p.space);
      run.push_back(std::move(p));
    }
    // The run's last pages go into the document cache once written.
    for (std::size_t i = run.size() > kDocCacheSize ? run.size() - kDocCacheSize : 0; i < run.size(); ++i)
      run[i].keep_state = true;
    return run;
  };

  // The caller's next pages planned after `unwritten`, this call's pages
  // not written yet, and built ahead for its next call: whether any were.
  bool planned_ahead = false;
  const auto plan_ahead = [&](std::span<const RecordPlace> unwritten) {
    const NextPages coming = next_pages();
    if (coming.pages.empty()) return false;
    std::vector<RecordPlace> list(unwritten.begin(), unwritten.end());
    list.insert(list.end(), coming.pages.begin(), coming.pages.end());
    std::size_t at = 0;
    std::vector<PlannedPage> later = plan(list, at, true, unwritten.size());
    if (later.empty()) return false;
    builders->ahead = std::make_shared<BuildRun>(std::move(later), build, coming.keep);
    builders->start(builders->ahead);
    return true;
  };

  std::size_t next = 0;
  while (next < pages.size()) {
    std::vector<PlannedPage> planned = plan(pages, next, false);
    const std::size_t from_early = adopted;
    if (planned.empty()) {
      // This page the one-at-a-time way, in savepoints of its own. Tags it
      // creates, and pages below it, are more than a rollback could take
      // back from memory: the pages after it are written the same way.
      const PageRecord& record = *pages[next].record;
      if (unframed && !record.children.empty()) unframed = nullptr;
      if (unframed && !record.tags.empty()) {
        const std::vector<TagRow> known = list_tags(*this);
        for (const std::string& name : record.tags)
          if (!tag_named(known, name)) unframed = nullptr;
      }
      const bool fresh_counters = !record.id || !counters_.contains(*record.id);
      auto made = create_page_from_record(pages[next].parent, record, false);
      if (!made) {
        out.failed = std::move(made).error();
        return out;
      }
      if (unframed) {
        unframed->ids.push_back(*made);
        if (fresh_counters) unframed->counters.push_back(*made);
      }
      out.ids.push_back(std::move(*made));
      ++next;
      continue;
    }

    // The run's pages after those built ahead are built now: on the
    // caller's builders, or on threads of this run's own, in order, while
    // the pages built are written in order, each page's row and first state
    // together; a page no thread has taken yet is built by the writer
    // itself.
    const std::size_t total = planned.size();
    planned.erase(planned.begin(), planned.begin() + static_cast<std::ptrdiff_t>(from_early));
    const auto fresh = std::make_shared<BuildRun>(std::move(planned), build);
    std::optional<PageBuilders> own;
    if (!builders && threads > 1 && fresh->pages().size() >= 4)
      own.emplace(static_cast<unsigned>(std::min<std::size_t>(threads - 1, fresh->pages().size() / 4)));
    PageBuilders* const on = builders ? builders : own ? &*own : nullptr;
    if (on && !fresh->pages().empty()) on->start(fresh);
    // With the rest of the call's pages in this run, the caller's next
    // pages are planned after them now, and built as soon as the builders
    // are done with these, while the writer writes them.
    if (builders && next_pages && !planned_ahead && next == pages.size())
      planned_ahead = plan_ahead(pages.subspan(next - total));
    // However the writes end, the pages not written are built no further,
    // and those built are freed; the call returns once no builder reads the
    // caller's records of this run any more (its caller may free them).
    std::size_t written_fresh = 0;
    struct CutOnExit {
      BuildRun& run;
      std::size_t& written;
      ~CutOnExit() { run.cut_and_wait(written); }
    } cut_on_exit{*fresh, written_fresh};

    // The states the cache lets go are freed on a few threads once the
    // caller lets them go, with those of the runs before.
    auto left = std::make_shared<Leftovers>(threads);
    if (out.leftovers) left->before = std::move(out.leftovers);
    out.leftovers = left;
    // Of the run's last pages, as many as the cache holds go into it; the
    // states of those before would leave it again within the run, and are
    // let go by their builds. A page built ahead in a run of another shape
    // may have let its state go: it is read from the store when needed.
    const std::size_t cached_from = total > kDocCacheSize ? total - kDocCacheSize : 0;
    for (std::size_t i = 0; i < total; ++i) {
      const bool ahead = i < from_early;
      BuildRun& from = ahead ? *early : *fresh;
      std::size_t& done = ahead ? written_early : written_fresh;
      PlannedPage& p = from.pages()[done];
      const bool by_writer = from.wait_built(done);
      const auto write = [&]() -> Result<void> {
        if (p.failed) return std::unexpected(*p.failed);
        BuiltPage& b = *p.built;
        if (b.changes.empty()) return store::insert_doc(conn_, p.id, p.space, "page");
        // No row yet (`doc_meta` found none while planning): the row is
        // written with the first state.
        DocMeta fresh_row;
        fresh_row.space_id = p.space;
        fresh_row.kind = "page";
        return save_doc(p.id, b.state, b.changes, b.updated_at, user_id_, &b.prepared, &fresh_row);
      };
      Result<void> made;
      if (unframed) {
        const UnframedWrites scope(*this, true);
        made = write();
        unframed->ids.push_back(p.id);
        if (!made) unframed->failed = true;
      } else {
        made = store::in_savepoint(conn_, write);
      }
      if (!made) {
        doc_cache_.erase(p.id);
        std::erase(cache_fifo_, p.id);
        page_index_.remove_page(p.id);
        if (held_search_) std::erase_if(*held_search_, [&](const HeldSearchRow& r) { return r.page_id == p.id; });
        out.failed = std::move(made).error();
        return out;
      }
      if (i >= cached_from && !p.built->prepared.version) cache_doc(p.id, std::move(p.built->state), &left->states);
      out.ids.push_back(p.id);
      // What a written page leaves is freed by the thread that built it,
      // from its own heap while it goes on building, rather than by another
      // thread that would contend for that heap's lock with the builders.
      if (by_writer) release_built(p);
      from.written_upto(++done);
    }
  }

  // Otherwise they are planned with these in place, built while the caller
  // finishes and until its next call takes them.
  if (builders && next_pages && !planned_ahead) plan_ahead({});
  return out;
}

}  // namespace plumwick::repo
