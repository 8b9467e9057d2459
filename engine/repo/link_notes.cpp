/*
 * Reads a note handed over as JSON into a LinkNote and turns that into a stored page.
 * link_note_from_item works on its arguments alone and needs no repository; create_note_from_link
 * then creates the page, inserts the blocks, adds a file block for each file it can still open,
 * records the origin and flushes. The steps run in that order because each needs the page id, and
 * the first error ends the run.
 */
#include "engine/repo/link_notes.h"

#include <fstream>

#include "engine/io/bridge.h"
#include "engine/io/to_blocks.h"
#include "engine/repo/repo.h"
#include "engine/repo/search_query.h"
#include "engine/repo/attachments.h"
#include "crdt/units/text_units.h"

namespace plumwick::repo {

namespace {

std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  auto s = m ? m->as_string() : std::nullopt;
  return s ? std::string(*s) : std::string();
}

}  // namespace

LinkNote link_note_from_item(const json::Value& item, std::string_view title) {
  LinkNote note;
  note.title = std::string(utf::trim_white_space(title));
  if (text_of(item, "kind") == "checklist") {
    // A checklist titled "Milk" starts with an unchecked to-do reading "Milk"; with an empty title
    // the to-do is still added, without text.
    RichText text;
    if (!note.title.empty()) text.push_back(Run::text_run(note.title));
    note.blocks.push_back(BlockRecord("todo", std::move(text)).with_attr("checked", false));
  }
  for (BlockRecord& b : io::to_blocks::markdown_to_blocks(text_of(item, "body"), io::bridge::default_target_resolver(),
                                                         [](std::string_view) { return false; }, true, true))
    note.blocks.push_back(std::move(b));
  if (const json::Value* atts = item.find("attachments"); atts && atts->is_array()) {
    for (const json::Value& a : *atts->as_array()) {
      // An attachment needs a string path to be kept; a missing name or type just reads as empty.
      if (!a.find("path") || !a.find("path")->is_string()) continue;
      note.files.push_back({text_of(a, "path"), text_of(a, "name"), text_of(a, "mime")});
    }
  }
  note.origin.insert("app", text_of(item, "fromApp"));
  const json::Value& source = item["source"];
  const json::Value* kind = source.find("kind");
  // "kind" is set in any case, with "other" as the fallback, while label, date and link are left
  // out when absent or null.
  note.origin.insert("kind", kind ? *kind : json::Value("other"));
  for (const char* key : {"label", "date", "link"})
    if (const json::Value* v = source.find(key); v && !v->is_null()) note.origin.insert(key, *v);
  return note;
}

Result<std::string> Repo::create_note_from_link(const LinkNote& note, const store::ParentRef& parent) {
  const std::string page = PW_TRY(create_page_from_link(parent, note.title, std::nullopt, std::nullopt, std::nullopt));
  if (!note.blocks.empty()) {
    PW_TRY(edit(page, EditOptions::on_page(),
                [&](Editor& e) { return e.insert_blocks(std::nullopt, std::nullopt, note.blocks); }));
  }
  for (const LinkNoteFile& file : note.files) {
    std::ifstream in(file.path, std::ios::binary);
    if (!in) continue;  // a file that went away is left out
    const std::string att = PW_TRY(add_attachment(*this, page, file.name, file.mime, in, std::nullopt, std::nullopt)).first;
    PW_TRY(edit(page, EditOptions::on_page(), [&](Editor& e) -> Result<std::vector<std::string>> {
      // The last root is looked up again for each file, since the previous file's block has taken
      // that place: roots A, B and two files end as A, B, file 1, file 2. On a page without roots
      // `last` stays empty.
      const PageMeta& now = e.state.refresh();
      std::optional<std::string> last;
      if (!now.roots.empty()) last = now.roots.back();
      return e.insert_blocks(std::nullopt, last, {BlockRecord("file").with_attr("att", att)});
    }));
  }
  json::Object origin = note.origin;
  origin.insert("at", now_ms());
  PW_TRY(set_page_meta(page, "origin", json::Value(std::move(origin))));
  // Edits of an open page can still be waiting in memory, so they are saved before the id is
  // returned. This covers all open documents, and an error from another page is returned here too.
  PW_TRY(flush_all_open_docs());
  return page;
}

}  // namespace plumwick::repo
