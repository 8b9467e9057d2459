/*
 * Answers the link requests that other suite applications send to this one.
 * `register_link_actions` puts one shared handler in the dispatch table; that handler builds a
 * LinkRequest, `handle_link_request` picks the function by action name, and the result becomes a
 * success or failure reply. Incoming notes go to the pending list, with their files copied into
 * the data folder, while searches, pins and exports read the open accounts. The app state may be
 * null, and each action has its own answer for that case.
 */
#include "desktop/link/request_handler.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>

#include "crdt/sequence/rich_text.h"
#include "desktop/link/link_out.h"
#include "desktop/link/link_services.h"
#include "desktop/link/pending_notes.h"
#include "desktop/link/staged_files.h"
#include "desktop/shell/shell_host.h"
#include "desktop/state/app_state.h"
#include "engine/app/app_env.h"
#include "engine/export/export.h"
#include "engine/export/names.h"
#include "engine/io/text.h"
#include "engine/repo/repo.h"
#include "link/dispatch.h"
#include "link/payload.h"
#include "link/staging.h"

namespace plumwick::desktop {

namespace fs = std::filesystem;
using link::LinkError;
using link::LinkResult;

namespace {

// Shared by both directions: `note_ref` builds links with this prefix, and `note_export` accepts
// only links that start with it.
constexpr std::string_view kPageLink = "plumwick:page/";

LinkError denied(std::string text) { return LinkError::with_text(LinkError::Kind::denied, std::move(text)); }

// Counts decoded characters, so `n` is not a byte limit: 200 two-byte characters pass whole as 400
// bytes.
std::string first_chars(std::string_view text, std::size_t n) {
  io::Chars chars = io::utf8_to_chars(text);
  if (chars.size() > n) chars.resize(n);
  return io::chars_to_utf8(chars);
}

json::Value note_ref(std::string title, std::string_view snippet, std::string_view page) {
  return json::Object{{"title", std::move(title)},
                      {"excerpt", first_chars(snippet, 200)},
                      {"link", std::string(kPageLink) + std::string(page)}};
}

// Brings the main window to the front, when there is a shell.
void show_main(AppState* st) {
  if (st && st->shell()) st->shell()->raise_window();
}

// Request ids whose files are being written right now. A second request with
// the id of a note that is pending or on its way in must not touch that
// note's folder.
class InFlight {
 public:
  // True only for the first caller with this id; the set's insert makes the test and the claim one
  // step under the lock. Whoever gets true must call `release`, or later requests with that id are
  // treated as repeats.
  bool claim(const std::string& id) {
    std::lock_guard lock(mu_);
    return ids_.insert(id).second;
  }
  void release(const std::string& id) {
    std::lock_guard lock(mu_);
    ids_.erase(id);
  }

 private:
  std::mutex mu_;
  std::set<std::string> ids_;
};

InFlight& notes_in_flight() {
  static InFlight f;
  return f;
}

bool is_pending(std::string_view id) {
  // Looks through a copy of the list, so the list's lock is not held while comparing.
  for (const json::Value& item : pending_notes().copy()) {
    if (const std::string* s = item["id"].string_ptr(); s && *s == id) return true;
  }
  return false;
}

// An absent text becomes JSON null, so the key is still present in the item.
json::Value opt_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

LinkResult<json::Value> app_open(AppState* st, const LinkRequest& r) {
  const std::string* link = r.payload["link"].string_ptr();
  if (st) {
    show_main(st);
    // Other links are ignored without an error: the window is raised and the reply is the same.
    if (link && link->starts_with("plumwick:")) {
      st->emit("external", json::Object{{"action", "link"}, {"text", *link}});
    }
  }
  return json::Value(json::Object{{"shown", true}});
}

// Copies the request's files into DATA/link-in/ID and gives the item's
// attachment list.
LinkResult<json::Array> take_files(AppState* st, const LinkRequest& r, const link::NoteCreate& note) {
  json::Array listed;
  std::optional<fs::path> dest;
  // Each request gets a folder named by its id, which keeps equal file names from different notes
  // apart. Without an app state `dest` stays empty.
  if (st) dest = st->env().data_dir() / "link-in" / r.id;
  for (const link::Attachment& a : note.attachments) {
    // An attachment without a path has no file to copy and does not appear in the item's list.
    if (!a.path) continue;
    auto bytes = read_request_attachment(r.id, *a.path);
    if (!bytes) return link::fail(bytes.error());
    // Reached only when there is a file to store, so a note without files is accepted even with no
    // app state.
    if (!dest) return link::fail(LinkError::io("sin carpeta de datos"));
    std::error_code ec;
    fs::create_directories(*dest, ec);
    if (ec) return link::fail(LinkError::from_io(ec));
    const fs::path file = *dest / a.name;
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
      // Closed before the test, because buffered data may be written only now and a full disk
      // would otherwise go unnoticed.
      out.close();
      if (!out) return link::fail(LinkError::io("no se puede escribir " + a.name));
    }
    listed.push_back(json::Object{{"name", a.name},
                                  {"mime", a.mime},
                                  {"path", file.string()},
                                  {"size", static_cast<std::uint64_t>(bytes->size())}});
  }
  return listed;
}

// Parses the payload, stores the files, lists the note and then tells the interface. The files
// come before the listing, so a listed note already has its attachments on disk. A repeated id
// skips the storing and listing but still raises the window, emits the event and gets the same
// reply.
LinkResult<json::Value> note_create(AppState* st, const LinkRequest& r) {
  auto note = link::NoteCreate::from_value(r.payload);
  if (!note) return link::fail(link::bad_payload_from_json(std::move(note).error()));

  // A repeated id is answered like the first one, but its files never
  // replace those of the note already waiting.
  const bool fresh = !is_pending(r.id) && notes_in_flight().claim(r.id);
  if (fresh) {
    auto files = take_files(st, r, *note);
    if (!files) {
      // Gives the id back after a failed copy, so that the sender can try again with the same id.
      notes_in_flight().release(r.id);
      return link::fail(files.error());
    }
    json::Object source;
    if (note->source) {
      source.set("kind", note->source->kind)
          .set("link", opt_text(note->source->link))
          .set("label", opt_text(note->source->label))
          .set("date", opt_text(note->source->date));
    } else {
      // A note without a source gets the same four keys, so readers of the item meet one shape in
      // both cases.
      source.set("kind", "other").set("link", nullptr).set("label", nullptr).set("date", nullptr);
    }
    // Only the process the link identified counts as verified; a link file
    // can be written by anything that can write the staging folder.
    const bool verified = r.caller_app.has_value();
    // "fromApp" is the name the message gives for itself; "verified" tells whether the link
    // identified the caller.
    pending_notes().add(json::Object{{"id", r.id},
                                     {"fromApp", r.from},
                                     {"verified", verified},
                                     {"title", std::string(link::trim_white_space(note->title))},
                                     {"body", note->body_md},
                                     {"kind", note->kind.value_or("page")},
                                     {"source", std::move(source)},
                                     {"attachments", std::move(*files)}});
    // Released only after the note is listed. Any sooner, a repeat could find the id neither
    // claimed nor pending and write into the same folder.
    notes_in_flight().release(r.id);
  }
  if (st) {
    show_main(st);
    st->emit("link", json::Object{{"action", "note.create"}, {"id", r.id}});
  }
  return json::Value(json::Object{{"shown", true}});
}

// Lists the pins in the order of the setting. Refuses when sharing is off, but gives an empty list
// when there is no app state or no pin array.
LinkResult<json::Value> note_pinned(AppState* st) {
  if (st && dock_share_hidden(*st)) return link::fail(LinkError::disabled());
  json::Array notes;
  if (!st) return json::Value(json::Object{{"notes", std::move(notes)}});
  const json::Object settings = st->settings_snapshot();
  const json::Value* pins = settings.find("dockPins");
  if (!pins || !pins->is_array()) return json::Value(json::Object{{"notes", std::move(notes)}});
  for (const json::Value& pin : *pins->as_array()) {
    const std::string* account = pin["account"].string_ptr();
    const std::string* id = pin["id"].string_ptr();
    // A pin that is malformed, or whose account or repository cannot be used, is skipped so that
    // it does not cost the others.
    if (!account || !id) continue;
    auto ws = st->account(*account);
    if (!ws) continue;
    auto repo = (*ws)->repo();
    if (!repo) continue;
    const DocState* state = (*repo)->load_doc_state(*id);
    // The setting alone is not enough: the page itself must still carry its "dock" mark and be out
    // of the trash.
    if (!state || !state->page() || state->page()->trashed || !state->page()->dock) continue;
    std::string title = rich_text::plain_text(state->page()->title);
    std::string snippet;
    // The excerpt is optional; without an index or a row the note is listed with an empty one.
    if ((*repo)->ensure_page_index()) {
      if (const store::PageRow* row = (*repo)->page_index().row(*id)) snippet = row->snippet;
    }
    notes.push_back(note_ref(std::move(title), snippet, *id));
  }
  return json::Value(json::Object{{"notes", std::move(notes)}});
}

LinkResult<json::Value> note_search_action(AppState* st, const LinkRequest& r) {
  if (st && dock_share_hidden(*st)) return link::fail(LinkError::disabled());
  auto q = link::NoteSearch::from_value(r.payload);
  if (!q) return link::fail(link::bad_payload_from_json(std::move(q).error()));
  json::Array notes;
  // A request without a limit asks for 20; `note_search` then brings any limit into 1 to 50, and
  // returns nothing for a null app state.
  for (NoteHit& hit : note_search(st, q->q, q->limit.value_or(20))) {
    notes.push_back(json::Object{{"title", std::move(hit.title)},
                                 {"excerpt", std::move(hit.excerpt)},
                                 {"link", std::move(hit.link)}});
  }
  return json::Value(json::Object{{"notes", std::move(notes)}});
}

std::atomic<std::uint64_t> export_serial{0};

// The page as Markdown, read back from a file of the link-out folder that
// no other export uses at the same time.
Result<std::string> export_markdown(repo::Repo& repo, const fs::path& folder, const std::string& page,
                                    std::string_view message_id) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(ec.message());
  // With id "a1" and serial 3 the page is ".a1-3.export.md" and its attachment folder
  // ".a1-3.export". The serial keeps two exports apart even when their requests share an id.
  const std::string stem = "." + std::string(message_id) + "-" + std::to_string(++export_serial) + ".export";
  const fs::path file = folder / (stem + ".md");
  auto written = exports::export_page_markdown(repo, page, file);
  // Runs after success as well as failure: the text is returned in memory, so neither the file nor
  // the folder is needed afterwards.
  auto clean = [&] {
    fs::remove(file, ec);
    fs::remove_all(folder / stem, ec);
  };
  if (!written) {
    clean();
    return std::unexpected(written.error());
  }
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that did not open also yields an empty string, so the stream's state tells that failure
  // from an empty page.
  const bool ok = !in.bad() && in.is_open();
  in.close();
  clean();
  if (!ok) return err("no se puede leer " + file.filename().string());
  return text;
}

// Checks run from the general to the particular: sharing, the caller's identity, the payload, the
// link's form and the app state. Only then are the accounts searched, and the first one holding
// the page outside the trash answers.
LinkResult<json::Value> note_export(AppState* st, const LinkRequest& r) {
  if (st && dock_share_hidden(*st)) return link::fail(LinkError::disabled());
  if (!r.caller_app) return link::fail(denied("note.export solo para apps QV verificadas"));
  auto req = link::NoteExport::from_value(r.payload);
  if (!req) return link::fail(LinkError::io(link::bad_payload_from_json(std::move(req).error()).fmt()));
  if (!req->link.starts_with(kPageLink)) return link::fail(LinkError::io("enlace no válido"));
  // The prefix is 14 characters long, so "plumwick:page/ab12" gives "ab12".
  const std::string page = req->link.substr(kPageLink.size());
  if (!st) return link::fail(LinkError::io("sin app"));
  for (const AccountPtr& ws : st->workspaces()) {
    auto repo = ws->repo();
    if (!repo) continue;
    const DocState* state = (*repo)->load_doc_state(page);
    // A trashed or missing page does not end the search, since another account may hold a live
    // one. Once a live page is found, an export or staging error is returned without trying
    // further accounts.
    if (!state || !state->page() || state->page()->trashed) continue;
    const std::string title = rich_text::plain_text(state->page()->title);
    const std::string name = link_out_name(title);
    auto text = export_markdown(**repo, st->env().data_dir() / "link-out", page, r.id);
    if (!text) return link::fail(LinkError::io(text.error().message));
    // The reply points to this staged copy, filed under the request's id; the file in "link-out"
    // is already gone.
    auto staged = link::stage_file(r.id, name, *text);
    if (!staged) return link::fail(LinkError::io(staged.error().to_error().message));
    return json::Value(json::Object{{"title", title},
                                    {"file", json::Object{{"name", name},
                                                          {"mime", "text/markdown"},
                                                          {"path", staged->string()},
                                                          {"size", static_cast<std::uint64_t>(text->size())}}}});
  }
  return link::fail(LinkError::io("la página no está"));
}

}  // namespace

LinkResult<json::Value> handle_link_request(AppState* st, const LinkRequest& r) {
  const std::string& a = r.action;
  if (a == "app.open") return app_open(st, r);
  if (a == "note.create") return note_create(st, r);
  if (a == "note.pinned") return note_pinned(st);
  if (a == "note.search") return note_search_action(st, r);
  if (a == "note.export") return note_export(st, r);
  // The three sticky-note actions share one handler, which receives the whole request and so can
  // tell them apart by its action.
  if (a == "note.sticky.list" || a == "note.sticky.put" || a == "note.sticky.delete") {
    return handle_sticky_request(st, r);
  }
  return link::fail(LinkError::not_served(a));
}

link::Handler link_request_handler(AppState* st) {
  // Captures the bare pointer, so a non-null app state must outlive the handler and every copy of
  // it.
  return [st](const link::Message& m, const link::CallerInfo& caller) {
    // `caller` comes from the link and not from the message. The "verified" flag and the export
    // check rest on its app, never on `m.from`, which the sender fills in.
    LinkRequest r{m.id, m.from, m.action, m.payload, caller.app, caller.origin};
    auto result = handle_link_request(st, r);
    return result ? link::Reply::success(m.id, std::move(*result)) : link::Reply::failure(m.id, result.error());
  };
}

void register_link_actions(AppState& st) {
  link::set_payload_check(&link::parse_payload);
  const link::Handler handler = link_request_handler(&st);
  // An action must stand both in this list and in `handle_link_request`: a name added only here
  // reaches the handler and is answered as not served.
  for (const char* action : {"app.open", "note.create", "note.pinned", "note.search", "note.export",
                             "note.sticky.list", "note.sticky.put", "note.sticky.delete"}) {
    link::dispatch().add(action, handler);
  }
}

}  // namespace plumwick::desktop
