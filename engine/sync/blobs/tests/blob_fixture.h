// Two devices of one account against the sync test server: the first
// creates the account (which registers its personal space), the second is
// paired to it. Each has its own data folder. A page's attachment record
// reaches the second device by copying the record into its own page, as the
// page's sync would.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "common/log.h"
#include "common/testing/temp_dir.h"
#include "crdt/page/doc_state.h"
#include "engine/crypto/primitives.h"
#include "engine/repo/attachments.h"
#include "engine/repo/repo.h"
#include "engine/store/attachments.h"
#include "engine/sync/account/account_store.h"
#include "engine/sync/account/sync_account.h"
#include "engine/sync/keys/account_keys.h"
#include "engine/sync/testing/devices.h"
#include "engine/sync/transport/tests/harness.h"

namespace plumwick::sync::testing {

// The sync log's lines, kept for the tests that look for one.
class LogLines final : public log::Backend {
 public:
  bool enabled(std::string_view, log::Level) const override { return true; }
  void write(std::string_view target, log::Level, std::string_view message) override {
    std::lock_guard lock(mu);
    if (target == "plumwick_engine::sync") lines.emplace_back(message);
  }
  bool has(std::string_view text) {
    std::lock_guard lock(mu);
    for (const std::string& l : lines)
      if (l == text) return true;
    return false;
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

struct Device {
  std::shared_ptr<account::LockedRepo> store;
  std::shared_ptr<account::SyncAccount> account;

  template <class F>
  auto with_repo(F body) {
    std::invoke_result_t<F, repo::Repo&> out{};
    EXPECT_TRUE(store->with_repo([&](repo::Repo& r) -> Result<void> {
      out = body(r);
      return {};
    }));
    return out;
  }
  std::filesystem::path attachments_dir() { return with_repo([](repo::Repo& r) { return r.attachments_dir(); }); }
  std::filesystem::path tmp_dir() { return with_repo([](repo::Repo& r) { return r.tmp_dir(); }); }
  std::string space() { return with_repo([](repo::Repo& r) { return r.personal_space(); }); }
  std::vector<store::AttachmentSyncRow> rows() {
    return with_repo([](repo::Repo& r) {
      EXPECT_TRUE(r.ensure_page_index());
      return store::attachments_to_sync(r.db(), r.page_index(), store::AttachmentFilter::all);
    });
  }
  store::AttachmentSyncRow row(const std::string& page, const std::string& id) {
    for (store::AttachmentSyncRow& r : rows())
      if (r.page_id == page && r.id == id) return r;
    ADD_FAILURE() << "no attachment row " << page << "/" << id;
    return {};
  }
  // Files in a folder (none when it is missing).
  static std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    return out;
  }
};

class TwoDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_backend(log_lines);
    ASSERT_TRUE(server.process);
    auto devices = sync_test::paired_devices(rt.executor(), pool.get_executor(), *server.process, dir.path());
    ASSERT_TRUE(devices) << devices.error().message;
    a.store = devices->a.store;
    a.account = devices->a.account;
    b.store = devices->b.store;
    b.account = devices->b.account;
    server.clear_log();
  }
  void TearDown() override { log::set_backend(nullptr); }

  // The device's keys as stored in its workspace.
  static std::shared_ptr<AccountKeys> stored_keys(const Device& d) {
    auto keys = AccountKeys::open(d.account);
    EXPECT_TRUE(keys) << keys.error().message;
    return keys ? *keys : std::make_shared<AccountKeys>(d.account);
  }

  // Runs a step that has no result.
  void run_void(boost::asio::awaitable<void> step) { rt.run(as_int(std::move(step))); }
  static boost::asio::awaitable<int> as_int(boost::asio::awaitable<void> step) {
    co_await std::move(step);
    co_return 0;
  }

  // A page of the space on the device (made when missing).
  static void make_page(Device& d, const std::string& page, const std::string& space) {
    d.with_repo([&](repo::Repo& r) {
      auto made = r.edit(page, repo::EditOptions::creating(repo::CreateDoc{space, "page"}), [&](Editor& e) {
        e.begin_edit([&] { e.push_op(Path{"m", "parent"}, json::Value(json::Object().set("t", "space").set("id", space))); });
      });
      EXPECT_TRUE(made) << made.error().message;
      return 0;
    });
  }
  // Stores `content` as an attachment of the page on the first device; its id.
  std::string attach(const std::string& page, const std::string& content) {
    make_page(a, page, a.space());
    return a.with_repo([&](repo::Repo& r) {
      std::istringstream in(content);
      auto added = repo::add_attachment(r, page, "file.bin", "application/octet-stream", in, std::nullopt, std::nullopt);
      EXPECT_TRUE(added) << added.error().message;
      return added ? added->first : std::string();
    });
  }
  // The first device's record of the attachment as a JSON object, changed by
  // `edit`, written into the same page on the second device.
  void mirror(const std::string& page, const std::string& id,
              const std::function<void(json::Object&)>& edit = [](json::Object&) {}) {
    json::Object record = a.with_repo([&](repo::Repo& r) {
      const DocState* state = r.load_doc_state(page);
      const json::Value* v = state ? state->value_at(Path{"att", id}) : nullptr;
      EXPECT_TRUE(v && v->as_object());
      return v && v->as_object() ? *v->as_object() : json::Object();
    });
    edit(record);
    const std::string space = a.space();
    make_page(b, page, space);
    b.with_repo([&](repo::Repo& r) {
      auto written = r.edit(page, {}, [&](Editor& e) {
        e.begin_edit([&] { e.push_op(Path{"att", id}, json::Value(record)); });
      });
      EXPECT_TRUE(written) << written.error().message;
      return 0;
    });
  }
  // Requests of the log whose target holds `part`.
  std::size_t requests_with(std::string_view part) {
    std::size_t n = 0;
    for (const std::string& r : server.requests())
      if (r.find(part) != std::string::npos) ++n;
    return n;
  }

  std::shared_ptr<LogLines> log_lines = std::make_shared<LogLines>();
  plumwick::testing::TempDir dir;
  transport::testing::Server server;
  transport::testing::Runtime rt;
  boost::asio::thread_pool pool{2};
  Device a, b;
};

// Deterministic bytes that differ from chunk to chunk.
inline std::string pattern(std::size_t n, std::uint32_t seed = 1) {
  std::string out(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x);
  }
  return out;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace plumwick::sync::testing
