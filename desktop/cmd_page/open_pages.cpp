#include "desktop/cmd_page/open_pages.h"

#include <filesystem>

#include "common/log.h"
#include "desktop/cmd_page/page_changes.h"
#include "desktop/json/page_json.h"
#include "desktop/json/page_text.h"
#include "engine/repo/page_edit.h"
#include "engine/repo/user_ops.h"
#include "engine/store/attachments.h"

namespace plumwick::desktop::cmd_page {

namespace {

// The attachment's file is on this machine. Only a well-formed digest ever
// becomes a path.
bool local_file(const repo::Repo& repo, std::string_view sha256) {
  const auto file = store::attachment_file(repo.attachments_dir(), sha256);
  if (!file) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(*file, ec);
}

// Closes a page this command opened only for itself.
Result<void> close_if(repo::Repo& repo, const std::string& page_id, bool opened_here) {
  if (!opened_here) return {};
  return repo.close_page(page_id);
}

bool meta_or_field(const json::Array& ops) {
  for (const json::Value& op : ops)
    if (op.find("f") || op["op"].as_string() == "meta") return true;
  return false;
}

}  // namespace

namespace {

// What the page answer adds to the page object of an open page.
struct AnswerMembers {
  bool read_only = false;
  std::string role;
  std::optional<std::string> space_id;
  bool can_undo = false;
  bool can_redo = false;
  std::vector<std::string> local_atts;  // attachment ids, in the page's order
  std::uint64_t changes_gen = 0;
};

// The open page's derived page and the answer's own members; none when the
// page is not open.
std::optional<std::pair<const PageMeta*, AnswerMembers>> open_page_answer(repo::Repo& repo, const std::string& page_id) {
  AnswerMembers m;
  if (const store::PageRow* row = repo.page_index().row(page_id)) {
    m.space_id = row->space_id;
    m.role = repo.space_role(row->space_id).value_or("owner");
  }
  return repo.read_open_page(page_id, [&](const repo::OpenDoc& doc, PageCache& cache) {
    const PageMeta& page = *doc.editor.state.page();
    // The page as answered is the one the next edit's answer tells changes
    // from: the record starts again here.
    cache.changes.emplace();
    m.changes_gen = ++cache.changes_gen;
    m.read_only = doc.read_only;
    m.can_undo = !doc.editor.undo_stack().empty();
    m.can_redo = !doc.editor.redo_stack().empty();
    for (const auto& [id, meta] : page.atts)
      if (local_file(repo, meta.sha256)) m.local_atts.push_back(id);
    return std::pair{&page, std::move(m)};
  });
}

// The page answer; without "roots" and "blocks" unless `with_blocks`.
json::Value answer_object(repo::Repo& repo, const std::string& page_id, bool with_blocks) {
  auto answer = open_page_answer(repo, page_id);
  if (!answer) return {};
  const AnswerMembers& m = answer->second;
  json::Object o = with_blocks ? bridge::page_to_json(*answer->first) : bridge::page_fields_to_json(*answer->first);
  o.insert("readOnly", m.read_only);
  o.insert("role", m.role);
  o.insert("spaceId", m.space_id ? json::Value(*m.space_id) : json::Value());
  o.insert("canUndo", m.can_undo);
  o.insert("canRedo", m.can_redo);
  json::Array local;
  for (const std::string& id : m.local_atts) local.emplace_back(id);
  o.insert("localAtts", std::move(local));
  o.insert("changesGen", m.changes_gen);
  return o;
}

// Adds to `answer` what changed since the page was last answered:
// "block" (the views of `touched`, then of the other blocks changed),
// "gone", "rootSplice" when the top-level list changed, "fields" and
// "changesBase"; or "page" when the open page keeps no record to tell
// changes from.
void append_changes_since_answer(repo::Repo& repo, const std::string& page_id,
                                 const std::vector<std::string>& touched, json::Object& answer) {
  std::optional<std::uint64_t> base;
  repo.read_open_page(page_id, [&](const repo::OpenDoc& doc) {
    const PageCache& cache = doc.editor.state.cache();
    if (!cache.changes || cache.changes->whole) return;
    base = cache.changes_gen;
    append_page_changes(*doc.editor.state.page(), *cache.changes, touched, answer);
  });
  if (!base) {
    answer.insert("page", answer_object(repo, page_id, true));
    return;
  }
  answer.insert("fields", answer_object(repo, page_id, false));
  answer.insert("changesBase", *base);
}

}  // namespace

json::Value page_answer_json(repo::Repo& repo, const std::string& page_id) {
  return answer_object(repo, page_id, true);
}

std::string page_answer_text(repo::Repo& repo, const std::string& page_id) {
  auto answer = open_page_answer(repo, page_id);
  if (!answer) return "null";
  const AnswerMembers& m = answer->second;
  std::string out;
  out.reserve(64 * 1024);
  out.push_back('{');
  bridge::append_page_members(*answer->first, out);
  out.append(m.read_only ? ",\"readOnly\":true" : ",\"readOnly\":false");
  out.append(",\"role\":");
  json::write_string(m.role, out);
  out.append(",\"spaceId\":");
  if (m.space_id)
    json::write_string(*m.space_id, out);
  else
    out.append("null");
  out.append(m.can_undo ? ",\"canUndo\":true" : ",\"canUndo\":false");
  out.append(m.can_redo ? ",\"canRedo\":true" : ",\"canRedo\":false");
  out.append(",\"localAtts\":[");
  for (std::size_t i = 0; i < m.local_atts.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::write_string(m.local_atts[i], out);
  }
  out.append("],\"changesGen\":");
  out.append(std::to_string(m.changes_gen));
  out.push_back('}');
  return out;
}

Result<json::Value> page_get(repo::Repo& repo, const std::string& page_id) {
  const bool opened_here = !repo.open_doc(page_id);
  if (opened_here) PW_TRY(repo.open_page(page_id));
  json::Value answer = page_answer_json(repo, page_id);
  PW_TRY(close_if(repo, page_id, opened_here));
  return answer;
}

Result<std::string> page_open(repo::Repo& repo, const std::string& page_id) {
  PW_TRY(repo.open_page(page_id));
  log::warn_if_failed("plumwick_desktop_lib", "visita no guardada", mark_visited(repo, page_id));
  return page_answer_text(repo, page_id);
}

Result<void> page_close(repo::Repo& repo, const std::string& page_id) { return repo.close_page(page_id); }

Result<void> page_flush(repo::Repo& repo, const std::string& page_id) {
  PW_TRY(repo.flush_open_doc(page_id, std::nullopt));
  return {};
}

json::Value page_changes(repo::Repo& repo, const std::string& page_id) {
  if (!repo.open_doc(page_id)) return {};
  json::Object answer;
  append_changes_since_answer(repo, page_id, {}, answer);
  return answer;
}

Result<json::Value> page_edit(repo::Repo& repo, const std::string& page_id, const json::Array& ops) {
  const bool opened_here = !repo.open_doc(page_id);
  if (opened_here) PW_TRY(repo.open_page(page_id));
  repo::EditBatch batch;
  batch.operations = &ops;
  // What was applied is saved like any edit, even when the batch stopped.
  if (auto typed = repo::run_page_edit(repo, page_id, batch); !typed) {
    PW_TRY(close_if(repo, page_id, opened_here));
    if (typed.error().code == "read_only") return err_code("read_only", "read_only");
    return std::unexpected(std::move(typed).error());
  }

  std::optional<std::string> failure = batch.error;
  std::string failure_code = batch.error_code;
  if (!failure && (opened_here || batch.title || meta_or_field(ops))) {
    if (auto saved = repo.flush_open_doc(page_id, std::nullopt); !saved) {
      failure = saved.error().message;
      failure_code = saved.error().code;
    }
  }

  json::Object answer;
  if (failure) {
    answer.insert("error", *failure);
    if (!failure_code.empty()) answer.insert("errorCode", failure_code);
    answer.insert("results", std::move(batch.results));
    answer.insert("page", page_answer_json(repo, page_id));
  } else if (batch.full) {
    answer.insert("results", std::move(batch.results));
    append_changes_since_answer(repo, page_id, batch.touched, answer);
  } else {
    repo.read_open_page(page_id, [&](const repo::OpenDoc& open, PageCache& cache) {
      const bool can_undo = !open.editor.undo_stack().empty();
      const bool can_redo = !open.editor.redo_stack().empty();
      const PageMeta& page = *open.editor.state.page();
      std::optional<PageChanges>& record = cache.changes;
      const std::uint64_t base = cache.changes_gen;
      bool taken = false;
      json::Object blocks;
      for (const std::string& id : batch.touched)
        if (auto b = page.blocks.find(id); b != page.blocks.end()) {
          blocks.insert(id, bridge::block_view_to_json(b->second));
          // This view has the block now; another view of the page does not.
          if (record && record->blocks.erase(id)) taken = true;
        }
      if (taken) ++cache.changes_gen;
      answer.insert("results", std::move(batch.results));
      answer.insert("block", std::move(blocks));
      answer.insert("canUndo", can_undo);
      answer.insert("canRedo", can_redo);
      if (batch.title) answer.insert("title", bridge::rich_text_to_json(page.title));
      answer.insert("changesBase", base);
      answer.insert("changesGen", cache.changes_gen);
    });
  }
  PW_TRY(close_if(repo, page_id, opened_here));
  return json::Value(std::move(answer));
}

}  // namespace plumwick::desktop::cmd_page
