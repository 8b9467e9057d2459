/*
 * Flattens a row page into ProjEntry rows and rebuilds a RowRecord from them. row_entries walks
 * the title, values, sets, texts, cover, blocks and edit stamp; on the way back
 * RowRecordBuilder::add sorts entries by pseudo key first and by ord after that. Runs entries wait
 * in runs_ until take, because the plain text they replace may arrive later. The two directions
 * share unwritten rules, such as a sort key marking a string, so a change to how one side stores a
 * value needs the matching change on the other.
 */
#include "engine/db/projection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "engine/io/fts.h"
#include "engine/db/numbers.h"
#include "engine/io/block_store.h"

namespace plumwick::db::values {

namespace {

constexpr std::int64_t kLastMsOfDay = 86'399'999;

ProjEntry entry(std::string key, std::int64_t ord = 0) {
  ProjEntry e;
  e.key = std::move(key);
  e.ord = ord;
  return e;
}



// The JSON value of a single entry read back.
json::Value single_value(const ProjEntryView& e) {
  // row_entries gives a sort key to strings but not to bools, arrays or objects, so the string
  // "12" comes back as text and is not parsed into the number 12.
  if (e.has_sort && e.text_v) return json::Value(std::string(*e.text_v));
  if (e.text_v) {
    // A bool carries num_v beside its text, which tells it from JSON text; other text that does
    // not parse is kept as a string.
    if (e.num_v && (*e.text_v == "true" || *e.text_v == "false")) return json::Value(*e.text_v == "true");
    auto parsed = json::parse(*e.text_v);
    return parsed ? std::move(*parsed) : json::Value(std::string(*e.text_v));
  }
  if (!e.num_v || !std::isfinite(*e.num_v)) return json::Value(nullptr);
  const double n = *e.num_v;
  // Whole values come back as integers, 3.0 as 3, while 2.5 stays a double; the 1e15 bound keeps
  // the cast well within the exact range.
  if (n == std::trunc(n) && std::fabs(n) < 1e15) return json::Value(static_cast<std::int64_t>(n));
  return json::Value(n);
}

}  // namespace

json::Array runs_to_json(const RichText& runs) {
  json::Value v = io::rich_text_to_json(runs);
  json::Array* a = v.as_array();
  return a ? std::move(*a) : json::Array{};
}

std::optional<Run> run_from_json(const json::Value& value) {
  const json::Object* o = value.as_object();
  if (!o) return std::nullopt;
  MarkMap marks;
  if (const json::Value* m = o->find("m"); m && m->is_object())
    for (const auto& member : *m->as_object()) marks[member.key()] = member.value;
  // An object under e wins over t; with neither usable the run is an empty text that keeps its
  // marks.
  if (const json::Value* e = o->find("e"); e && e->is_object()) return Run::embed_run(*e, std::move(marks));
  const json::Value* t = o->find("t");
  return Run::text_run(t && t->is_string() ? std::string(*t->as_string()) : std::string(), std::move(marks));
}

RichText runs_from_json(const json::Array& items) {
  RichText out;
  for (const json::Value& item : items)
    if (auto run = run_from_json(item)) out.push_back(std::move(*run));
  return out;
}

void text_cells(std::vector<ProjEntry>& out, const std::string& key, const RichText& text) {
  std::string plain = plumwick::rich_text::plain_text(text);
  if (plain.empty()) return;
  ProjEntry e = entry(key, -1);
  e.sort_v = fts::normalize(plain);
  // A lone unmarked text run can be rebuilt from the plain text by add, so the second entry is
  // needed just for marks, embeds or several runs.
  const bool single_plain = text.size() == 1 && !text[0].is_embed && text[0].marks.empty();
  e.text_v = std::move(plain);
  out.push_back(std::move(e));
  if (!single_plain) {
    ProjEntry runs = entry(key, -2);
    runs.text_v = json::to_text(json::Value(runs_to_json(text)));
    out.push_back(std::move(runs));
  }
}

// Pushes roots and kids in reverse so the first is popped first: root a with kids b and c, then
// root d, gives a, b, c, d. The pointers lead into page.blocks, so the page must outlive the
// result.
std::vector<const BlockView*> walk_blocks(const PageMeta& page) {
  std::vector<const BlockView*> out;
  std::vector<const std::string*> stack;
  for (auto it = page.roots.rbegin(); it != page.roots.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const std::string* id = stack.back();
    stack.pop_back();
    auto found = page.blocks.find(*id);
    if (found == page.blocks.end()) continue;
    out.push_back(&found->second);
    for (auto k = found->second.kids.rbegin(); k != found->second.kids.rend(); ++k) stack.push_back(&*k);
  }
  return out;
}

std::vector<std::string> block_texts(const std::vector<const BlockView*>& blocks, std::size_t count) {
  std::vector<std::string> out;
  for (const BlockView* b : blocks) {
    if (out.size() >= count) break;
    if (!b->text) continue;
    std::string t = plumwick::rich_text::plain_text(*b->text);
    if (!is_blank(t)) out.push_back(std::move(t));
  }
  return out;
}

std::string take_chars(std::string_view text, std::size_t count) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  // U8_FWD_1 steps over a whole UTF-8 sequence, so the cut does not split a character; a two-byte
  // é counts as one.
  for (std::size_t taken = 0; i < n && taken < count; ++taken) U8_FWD_1(s, i, n);
  return std::string(text.substr(0, static_cast<std::size_t>(i)));
}

std::vector<ProjEntry> row_entries(const PageMeta& page, const RowValues& row, dates::Zone zone,
                                   const std::optional<EditStamp>& edit) {
  std::vector<ProjEntry> out;
  text_cells(out, "title", page.title);
  for (const auto& [id, v] : row.values) {
    ProjEntry e = entry(id);
    if (v.is_number()) {
      e.num_v = v.as_f64();
    } else if (auto s = v.as_string()) {
      // An empty string leaves no entry, so the property is absent from the record read back.
      if (s->empty()) continue;
      e.text_v = std::string(*s);
      e.sort_v = fts::normalize(*s);
    } else if (auto b = v.as_bool()) {
      e.text_v = *b ? "true" : "false";
      e.num_v = *b ? 1 : 0;
    } else if (v.is_array()) {
      e.text_v = json::to_text(v);
    } else if (v.is_object()) {
      e.text_v = json::to_text(v);
      if (auto d = database::date_prop(&v)) {
        const dates::Zone z = dates::value_zone(*d, zone);
        // A start that does not read is stored as 0, so date_v is set for each object date_prop
        // accepts; reading back uses the JSON in text_v, not these two columns.
        e.date_v = dates::day_time_ms(d->start, d->time, z).value_or(0);
        e.date_end = dates::end_ms(*d, zone);
      }
    } else {
      continue;
    }
    out.push_back(std::move(e));
  }
  for (const auto& [id, items] : row.sets) {
    std::int64_t ord = 0;
    for (const std::string& item : items) {
      // Counts from 1 because ord 0 marks a single value.
      ProjEntry e = entry(id, ++ord);
      e.text_v = item;
      out.push_back(std::move(e));
    }
  }
  for (const auto& [id, text] : row.texts) text_cells(out, id, text);
  if (page.cover) {
    ProjEntry e = entry("~cover");
    e.text_v = json::to_text(json::Value(path::cover_to_json(*page.cover)));
    out.push_back(std::move(e));
  }
  const std::vector<const BlockView*> blocks = walk_blocks(page);
  for (const BlockView* b : blocks) {
    if (b->type != "image") continue;
    auto att = b->attrs.find("att");
    if (att != b->attrs.end() && att->second.is_string()) {
      ProjEntry e = entry("~image");
      e.text_v = std::string(*att->second.as_string());
      out.push_back(std::move(e));
    }
    // Stops at the first image block even when it has no string att, so a later image does not
    // stand in for it.
    break;
  }
  std::string preview;
  for (const std::string& t : block_texts(blocks, 3)) {
    if (!preview.empty()) preview += '\n';
    preview += t;
  }
  // The limit covers the joined text, so the line breaks count among the 200 characters.
  preview = take_chars(preview, 200);
  if (!preview.empty()) {
    ProjEntry e = entry("~preview");
    e.text_v = std::move(preview);
    out.push_back(std::move(e));
  }
  if (edit) {
    ProjEntry e = entry("~edited");
    e.num_v = static_cast<double>(edit->at);
    e.text_v = edit->by;
    out.push_back(std::move(e));
  }
  return out;
}

void RowRecordBuilder::add(const ProjEntryView& e) {
  // Copies the text, since the view lasts no longer than the statement's current row.
  const auto owned = [](const std::optional<std::string_view>& v) {
    return v ? std::optional<std::string>(std::in_place, *v) : std::nullopt;
  };
  if (e.key == "~cover") {
    if (e.text_v)
      if (auto parsed = json::parse(*e.text_v)) r_.cover = meta::cover(&*parsed);
  } else if (e.key == "~image") {
    r_.image = owned(e.text_v);
  } else if (e.key == "~edited") {
    if (e.num_v) r_.edited_at = saturating_i64(*e.num_v);
    r_.edited_by = owned(e.text_v);
  } else if (e.key == "~preview") {
    r_.preview = e.text_v.value_or("");
  } else if (e.ord == 0) {
    // Keys mostly come in order, so the end is the usual place.
    auto& values = r_.values.values;
    values.insert_or_assign(values.end(), std::string(e.key), single_value(e));
  } else if (e.ord > 0) {
    if (e.text_v) r_.values.sets[std::string(e.key)].emplace(*e.text_v);
  } else if (e.ord == -1) {
    // The plain text stands until runs of the same key replace it.
    RichText rich;
    rich.push_back(Run::text_run(std::string(e.text_v.value_or(""))));
    if (e.key == "title") {
      r_.title = std::move(rich);
      // Lets take tell a row that had a plain title entry from one that did not, which r_.title
      // alone does not show.
      title_plain_ = true;
    } else {
      auto& texts = r_.values.texts;
      texts.insert_or_assign(texts.end(), std::string(e.key), std::move(rich));
    }
  } else if (e.ord == -2) {
    // The last runs of a key count.
    auto it = std::find_if(runs_.begin(), runs_.end(), [&](const auto& r) { return r.first == e.key; });
    if (it == runs_.end()) runs_.emplace_back(std::string(e.key), std::string(e.text_v.value_or("")));
    else it->second = std::string(e.text_v.value_or(""));
  }
}

RowRecord RowRecordBuilder::take() {
  // Runs count only beside a plain text of their key, and only when they
  // are a JSON array; otherwise the plain text stays.
  for (const auto& [key, text] : runs_) {
    RichText* target = nullptr;
    if (key == "title") {
      if (title_plain_) target = &r_.title;
    } else if (auto it = r_.values.texts.find(key); it != r_.values.texts.end()) {
      target = &it->second;
    }
    if (!target) continue;
    auto parsed = json::parse(text);
    if (parsed && parsed->is_array()) *target = plumwick::rich_text::normalize(runs_from_json(*parsed->as_array()));
  }
  // Clears what belongs to this row, so the same builder can start the next one from empty.
  runs_.clear();
  title_plain_ = false;
  return std::exchange(r_, RowRecord{});
}

RowRecord row_record(const std::vector<ProjEntry>& entries) {
  RowRecordBuilder b;
  for (const ProjEntry& e : entries) {
    ProjEntryView v;
    v.key = e.key;
    v.ord = e.ord;
    // The view points into e, which outlives the add call; add copies what it keeps.
    if (e.text_v) v.text_v = *e.text_v;
    v.num_v = e.num_v;
    v.has_sort = e.sort_v.has_value();
    b.add(v);
  }
  return b.take();
}

}  // namespace plumwick::db::values
