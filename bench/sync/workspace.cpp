/*
 * Builds a data folder with one account and a set of pages, and later edits page titles in it.
 * Both writers open the workspace through one shared helper, wrap their writes in explicit BEGIN
 * and COMMIT statements, and flush the open documents after the last commit. The text comes from a
 * generator with a fixed seed, so the same sizes give the same paragraphs.
 */
#include "bench/sync/workspace.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "bench/figure.h"
#include "crdt/page/block_records.h"
#include "crdt/sequence/rich_text_edit.h"
#include "engine/app/account_repo.h"
#include "engine/app/app_env.h"
#include "engine/app/app_file.h"
#include "engine/app/data_dir.h"
#include "engine/repo/repo.h"

namespace plumwick::bench::sync {

namespace fs = std::filesystem;

namespace {

template <class T>
T must_have(Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "bench setup failed: %s: %s\n", what, r.error().message.c_str());
    std::exit(1);
  }
  // A Result<void> carries no value to move out, so for void the function just returns.
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The account's workspace, opened as the application opens it.
std::unique_ptr<repo::Repo> open_workspace(const fs::path& data, bool create) {
  auto env = must_have(app::AppEnv::open(data), "data folder");
  if (create) {
    must_have(env->update([](app::AppFile& f) { f.legacy_done = true; }), "app.json");
    must_have(env->add_account("new", app::unix_now_ms()), "account");
  }
  // Loaded from the folder after any account was added, so a new folder and an existing one take
  // the same path from here; the first account listed is used.
  auto file = must_have(app::AppFile::load(data), "app.json");
  must(!file.accounts.empty(), "an account");
  app::DisabledKeyStore keys;
  return must_have(app::open_account_repo(must_have(env->account_dir(file.accounts[0].id), "account folder"),
                                          "Personal", keys),
                   "workspace");
}

// Appends whole words until the length is reached, so the text may run over: for 400 bytes it ends
// between 400 and 408, the longest word plus its space being 9. Lengths are UTF-8 bytes, not
// characters.
std::string sentence(std::mt19937& rng, std::size_t bytes) {
  static const char* words[] = {"puerto", "linterna", "prado", "huerto", "cantera", "río", "nube", "camino",
                                "piedra", "viento", "mesa", "libro", "tarde", "mar", "luz", "campo"};
  std::string out;
  while (out.size() < bytes) {
    out += words[rng() % 16];
    out += ' ';
  }
  return out;
}

}  // namespace

std::vector<std::vector<std::string>> page_paragraphs(int pages, std::size_t bytes_each) {
  // One generator runs through all the pages, so a page's text depends on those before it. Each
  // page gets whole paragraphs: a bytes_each of 1000 gives three, about 1200 bytes, and 0 gives
  // none.
  std::mt19937 rng(5000);
  std::vector<std::vector<std::string>> out(static_cast<std::size_t>(pages));
  // Paragraphs of about 400 bytes, as notes are written.
  for (std::vector<std::string>& page : out)
    for (std::size_t have = 0; have < bytes_each; have += 400) page.push_back(sentence(rng, 400));
  return out;
}

std::vector<std::string> make_data_folder(const fs::path& data, int pages, std::size_t bytes_each) {
  auto r = open_workspace(data, true);
  const auto space = store::ParentRef::space(r->personal_space());
  const std::vector<std::vector<std::string>> texts = page_paragraphs(pages, bytes_each);
  std::vector<std::string> ids;
  must_have(r->db().exec("BEGIN"), "begin");
  for (int i = 0; i < pages; ++i) {
    std::vector<BlockRecord> blocks;
    for (const std::string& paragraph : texts[static_cast<std::size_t>(i)])
      blocks.emplace_back("p", rich_text::from_text(paragraph));
    ids.push_back(must_have(r->create_page(space, "Nota " + std::to_string(i), std::nullopt, std::nullopt, blocks),
                            "page"));
    (void)r->take_changes();
    // Commits after pages 499, 999 and so on, and opens the next transaction at once, so the
    // COMMIT after the loop has one to close even when it holds no pages.
    if (i % 500 == 499) {
      must_have(r->db().exec("COMMIT"), "commit");
      must_have(r->db().exec("BEGIN"), "begin");
    }
  }
  must_have(r->db().exec("COMMIT"), "commit");
  must_have(r->flush_all_open_docs(), "flush");
  return ids;
}

void add_title_changes(const fs::path& data, const std::vector<std::string>& pages, int over, int count) {
  auto r = open_workspace(data, false);
  must_have(r->db().exec("BEGIN"), "begin");
  for (int i = 0; i < count; ++i) {
    // Changes go round the first `over` pages, so `over` must be at least 1 and no more than
    // pages.size(). With over 3 and count 7, page 0 takes changes 0, 3 and 6.
    const std::string& page = pages[static_cast<std::size_t>(i % over)];
    must_have(r->set_title(page, "Nota editada " + std::to_string(i)), "title");
    (void)r->take_changes();
  }
  must_have(r->db().exec("COMMIT"), "commit");
  must_have(r->flush_all_open_docs(), "flush");
}

}  // namespace plumwick::bench::sync
