// Writes the data folder the interface benchmark (bench/ui) runs on: one
// local account (its key in lk.key, as with the keyring switched off) whose
// personal space holds 20,000 pages, and prints what the benchmark needs as
// one JSON line.
//
// The tree, titles and texts are the same on every run (a fixed seed; only
// ids and times differ): 20 notebooks at the top; the first holds "Archive" with 1,000
// children, "Long page" with 3,000 paragraphs, "Enter page" with 5,000,
// "Short page" with 20 and "Empty page" with neither (the references beside
// the figures); the others hold sections of
// about fifty short pages each. Titles mix made-up words with a few search
// words whose one-letter-shorter prefixes also match a sibling word, so the
// last key typed in a search changes what it finds.
//
// Usage: ui_workspace DATA_FOLDER   (the folder must not exist or be empty)
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "crdt/page/block_records.h"
#include "crdt/json/json.h"
#include "crdt/sequence/rich_text_edit.h"
#include "engine/app/account_repo.h"
#include "engine/app/app_env.h"
#include "engine/app/data_dir.h"
#include "engine/repo/repo.h"

using namespace plumwick;

namespace {

constexpr int kPages = 20'000;
constexpr int kNotebooks = 20;
constexpr int kSectionsPerNotebook = 20;
constexpr int kArchiveChildren = 1'000;
constexpr int kLongPageBlocks = 3'000;
constexpr int kEnterPageBlocks = 5'000;
constexpr int kShortPageBlocks = 20;

// The search words, each with a sibling that shares all but its last letter.
constexpr const char* kQueries[] = {"harbor", "lantern", "meadow", "orchard", "quarry"};
constexpr const char* kSiblings[] = {"harbox", "lanterk", "meadoq", "orcharv", "quarrz"};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "ui_workspace: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(Result<T> r, const char* what) {
  if (!r) fail(std::string(what) + ": " + r.error().message);
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

class Words {
 public:
  Words() : rng_(20'000) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<int> len(4, 9), letter(0, 25);
    for (int i = 0; i < 3000; ++i) {
      std::string w;
      for (int n = len(rng_); n > 0; --n) w.push_back(letters[static_cast<std::size_t>(letter(rng_))]);
      vocabulary_.push_back(std::move(w));
    }
  }

  std::string word() {
    // One title word in thirty is a search word or its sibling.
    if (std::uniform_int_distribution<int>(0, 29)(rng_) == 0) {
      const auto k = static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 9)(rng_));
      return k < 5 ? kQueries[k] : kSiblings[k - 5];
    }
    return vocabulary_[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 2999)(rng_))];
  }

  std::string title(int words) {
    std::string t = word();
    t[0] = static_cast<char>(t[0] - 'a' + 'A');
    for (int i = 1; i < words; ++i) t += " " + word();
    return t;
  }

  std::string sentence(int words) { return title(words) + "."; }

 private:
  std::mt19937 rng_;
  std::vector<std::string> vocabulary_;
};

std::vector<BlockRecord> paragraphs(Words& words, int n, int words_each) {
  std::vector<BlockRecord> blocks;
  blocks.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) blocks.emplace_back("p", rich_text::from_text(words.sentence(words_each)));
  return blocks;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: ui_workspace DATA_FOLDER");
  const std::filesystem::path data = argv[1];
  std::error_code ec;
  if (std::filesystem::exists(data, ec) && !std::filesystem::is_empty(data, ec)) fail(data.string() + " is not empty");

  auto env = must(app::AppEnv::open(data), "data folder");
  must(env->update([](app::AppFile& f) { f.legacy_done = true; }), "app.json");
  const app::AccountEntry account = must(env->add_account("new", app::unix_now_ms()), "account");
  app::DisabledKeyStore keys;
  auto opened = must(app::open_account_repo(must(env->account_dir(account.id), "account folder"), "Personal", keys),
                     "workspace");
  repo::Repo& r = *opened;
  const auto space = store::ParentRef::space(r.personal_space());

  Words words;
  int made = 0;
  auto page = [&](const store::ParentRef& parent, const std::string& title, const std::vector<BlockRecord>& blocks) {
    ++made;
    std::string id = must(r.create_page(parent, title, std::nullopt, std::nullopt, blocks), "page");
    // Nobody listens for change notices here; dropping them keeps each
    // creation's duplicate check short.
    (void)r.take_changes();
    return id;
  };

  must(r.db().exec("BEGIN"), "begin");
  std::vector<std::string> notebooks;
  const std::string first_title = words.title(2);
  notebooks.push_back(page(space, first_title, {}));
  for (int n = 1; n < kNotebooks; ++n) notebooks.push_back(page(space, words.title(2), {}));

  const auto first = store::ParentRef::page(notebooks[0]);
  const std::string archive = page(first, "Archive", paragraphs(words, 1, 8));
  for (int i = 0; i < kArchiveChildren; ++i)
    page(store::ParentRef::page(archive), words.title(3), paragraphs(words, 1, 12));
  const std::string long_page = page(first, "Long page", paragraphs(words, kLongPageBlocks, 10));
  const std::string enter_page = page(first, "Enter page", paragraphs(words, kEnterPageBlocks, 10));
  const std::string short_page = page(first, "Short page", paragraphs(words, kShortPageBlocks, 10));
  const std::string empty_page = page(first, "Empty page", {});

  // The rest, section by section, as evenly as the count allows.
  const int sections = (kNotebooks - 1) * kSectionsPerNotebook;
  const int leaves = kPages - made - sections;
  for (int s = 0; s < sections; ++s) {
    const auto notebook = store::ParentRef::page(notebooks[static_cast<std::size_t>(1 + s / kSectionsPerNotebook)]);
    const std::string section = page(notebook, words.title(2), paragraphs(words, 2, 10));
    const int count = leaves / sections + (s < leaves % sections ? 1 : 0);
    for (int i = 0; i < count; ++i)
      page(store::ParentRef::page(section), words.title(3), paragraphs(words, 1 + i % 3, 12));
    if (s % 40 == 39) {
      // Commit now and then: one transaction of 20,000 pages holds a lot.
      must(r.db().exec("COMMIT"), "commit");
      must(r.db().exec("BEGIN"), "begin");
    }
  }
  must(r.db().exec("COMMIT"), "commit");
  must(r.flush_all_open_docs(), "flush");
  if (made != kPages) fail("made " + std::to_string(made) + " pages");

  json::Array queries;
  for (const char* q : kQueries) queries.push_back(json::Value(std::string(q)));
  json::Object out;
  out.set("data", data.string())
      .set("account", account.id)
      .set("pages", made)
      .set("notebook", notebooks[0])
      .set("notebookTitle", first_title)
      .set("archive", archive)
      .set("archiveChildren", kArchiveChildren)
      .set("longPage", long_page)
      .set("longPageBlocks", kLongPageBlocks)
      .set("enterPage", enter_page)
      .set("enterPageBlocks", kEnterPageBlocks)
      .set("shortPage", short_page)
      .set("shortPageBlocks", kShortPageBlocks)
      .set("emptyPage", empty_page)
      .set("queries", json::Value(std::move(queries)));
  std::printf("%s\n", json::to_text(json::Value(std::move(out))).c_str());
  return 0;
}
