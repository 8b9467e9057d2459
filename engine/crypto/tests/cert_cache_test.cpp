#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>

#include "engine/crypto/cert_cache.h"
#include "engine/crypto/primitives.h"
#include "engine/crypto/tests/key_fixtures.h"
#include "engine/crypto/trusted_keys.h"

namespace plumwick::crypto {
namespace cert_cache_test {

using namespace std::chrono_literals;

// The account repository's key-value table behind a lock that does not
// re-enter, as the real repository's mutex. A call made while the lock is
// already held would deadlock; this fake waits a few seconds instead and
// records the fault, so a regression fails rather than hangs.
class FakeRepo : public RepoKv {
 public:
  std::optional<std::string> kv_get(std::string_view key) override {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!lock.try_lock_for(3s)) {
      reentered = true;
      return std::nullopt;
    }
    ++reads;
    auto it = rows.find(key);
    if (it == rows.end()) return std::nullopt;
    return it->second;
  }
  Result<void> kv_put(std::string_view key, std::string_view value) override {
    if (before_write) before_write();
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!lock.try_lock_for(3s)) {
      reentered = true;
      return err("locked");
    }
    ++writes;
    rows[std::string(key)] = std::string(value);
    return {};
  }
  // Runs `f` with the repository lock held, as a repository call does.
  template <class F>
  void locked(F&& f) {
    std::lock_guard lock(mutex_);
    f();
  }

  std::map<std::string, std::string, std::less<>> rows;
  int reads = 0;
  int writes = 0;
  bool reentered = false;
  std::function<void()> before_write;

 private:
  std::timed_mutex mutex_;
};

struct Fixture {
  UserKeys alice = test::user_named("alice");
  UserKeys bob = test::user_named("bob");
  FakeRepo repo;
  TeamContext context{"alice", alice.sign.public_b64(), &repo};
  DeviceCertCache::TrustedKey trusted = [this](std::string_view user) {
    return kv::trusted_key(context, user);
  };
  DeviceCertDto cert(const UserKeys& owner, const std::string& device, const std::string& name,
                     std::int64_t t = 1000) {
    return account::sign_device_cert(owner, device, new_sign_keypair().public_key(), name, "linux",
                                     t);
  }
  void pin(const UserKeys& user) {
    repo.rows["sync2.tofu." + user.user_id] = user.sign.public_b64();
  }
};

TEST(TrustedKeys, OwnKeyFirstThenPins) {
  Fixture f;
  f.repo.rows["sync2.tofu.alice"] = "pinned-under-own-id";
  EXPECT_EQ(kv::trusted_key(f.context, "alice"), f.alice.sign.public_b64());
  EXPECT_EQ(f.repo.reads, 0);
  EXPECT_EQ(kv::trusted_key(f.context, "bob"), std::nullopt);
  f.pin(f.bob);
  EXPECT_EQ(kv::trusted_key(f.context, "bob"), f.bob.sign.public_b64());
  // Exact comparison: another letter case is another user.
  f.repo.rows["sync2.tofu.Alice"] = "other";
  EXPECT_EQ(kv::trusted_key(f.context, "Alice"), "other");
}

TEST(CertCache, StoresOnlyVerifiedCertificatesOfTheUser) {
  Fixture f;
  DeviceCertCache cache(f.repo, f.trusted);
  auto good1 = f.cert(f.alice, "dev-1", "Laptop");
  auto good2 = f.cert(f.alice, "dev-2", "Phone");
  auto bobs = f.cert(f.bob, "dev-3", "Bob's");
  auto badly_signed = f.cert(f.bob, "dev-4", "Forged");
  badly_signed.u = "alice";  // claims alice, signed by bob's key
  auto renamed = good2;
  renamed.n = "Renamed";  // changed after signing
  EXPECT_EQ(cache.store_device_certs("alice", {good1, bobs, badly_signed, renamed, good2}), 2u);
  EXPECT_EQ(cache.get("dev-1"), good1);
  EXPECT_EQ(cache.get("dev-2"), good2);
  EXPECT_FALSE(cache.get("dev-3"));
  EXPECT_FALSE(cache.get("dev-4"));
  EXPECT_EQ(f.repo.rows.at("sync2.cert.dev-1"), device_cert_json(good1));

  // The same list again writes nothing.
  int writes = f.repo.writes;
  EXPECT_EQ(cache.store_device_certs("alice", {good1, good2}), 0u);
  EXPECT_EQ(f.repo.writes, writes);

  // A re-issued certificate (new name and time) replaces the cached one.
  PublicKey dev1_public{};
  auto sp = *decode_b64_std(good1.sp);
  std::copy(sp.begin(), sp.end(), dev1_public.begin());
  auto reissued =
      account::sign_device_cert(f.alice, "dev-1", dev1_public, "Work laptop", "linux", 2000);
  EXPECT_EQ(cache.store_device_certs("alice", {reissued}), 1u);
  EXPECT_EQ(cache.get("dev-1"), reissued);
  EXPECT_EQ(f.repo.rows.at("sync2.cert.dev-1"), device_cert_json(reissued));
}

TEST(CertCache, NothingForAUserWithoutATrustedKey) {
  Fixture f;
  DeviceCertCache cache(f.repo, f.trusted);
  EXPECT_EQ(cache.store_device_certs("bob", {f.cert(f.bob, "dev-b", "Bob")}), 0u);
  EXPECT_TRUE(f.repo.rows.empty());
  f.pin(f.bob);
  EXPECT_EQ(cache.store_device_certs("bob", {f.cert(f.bob, "dev-b", "Bob")}), 1u);
}

TEST(CertCache, ADeviceIdNeverChangesHands) {
  Fixture f;
  f.pin(f.bob);
  auto alices = f.cert(f.alice, "dev-1", "Laptop");
  // Bob's genuine certificate for a device id that is already alice's.
  auto bobs = f.cert(f.bob, "dev-1", "Laptop");
  {
    DeviceCertCache cache(f.repo, f.trusted);
    EXPECT_EQ(cache.store_device_certs("alice", {alices}), 1u);
    EXPECT_EQ(cache.store_device_certs("bob", {bobs}), 0u);
    EXPECT_EQ(cache.get("dev-1"), alices);
  }
  // After a restart the row alone still tells whose device it is.
  DeviceCertCache restarted(f.repo, f.trusted);
  EXPECT_EQ(restarted.store_device_certs("bob", {bobs}), 0u);
  EXPECT_EQ(f.repo.rows.at("sync2.cert.dev-1"), device_cert_json(alices));
  EXPECT_EQ(restarted.get("dev-1"), alices);
}

TEST(CertCache, RestartReadsRowsOnceThenServesFromMemory) {
  Fixture f;
  auto c1 = f.cert(f.alice, "dev-1", "Laptop");
  {
    DeviceCertCache cache(f.repo, f.trusted);
    cache.store_device_certs("alice", {c1});
  }
  DeviceCertCache restarted(f.repo, f.trusted);
  int reads = f.repo.reads;
  EXPECT_EQ(restarted.get("dev-1"), c1);
  EXPECT_EQ(restarted.get("dev-1"), c1);
  EXPECT_EQ(f.repo.reads, reads + 1);

  // Rows that are not this device's certificate give nothing.
  f.repo.rows["sync2.cert.dev-x"] = "{not json";
  f.repo.rows["sync2.cert.dev-y"] = device_cert_json(c1);  // names dev-1
  f.repo.rows["sync2.cert.dev-z"] = device_cert_json(c1) + " trailing";
  EXPECT_FALSE(restarted.get("dev-x"));
  EXPECT_FALSE(restarted.get("dev-y"));
  EXPECT_FALSE(restarted.get("dev-z"));

  // The map starts empty, so an unchanged list is written once more.
  DeviceCertCache again(f.repo, f.trusted);
  EXPECT_EQ(again.store_device_certs("alice", {c1}), 1u);
}

// The trusted-key lookup and the row writes lock the repository themselves,
// and the map's mutex is never held during a repository call. Were either
// order to regress, these calls would deadlock; the fake turns that into a
// recorded fault after a few seconds.
TEST(CertCache, LocksAreNeverNested) {
  Fixture f;
  f.pin(f.bob);
  DeviceCertCache cache(f.repo, f.trusted);
  int probes = 0;
  f.repo.before_write = [&] {
    // Another thread takes the map's mutex (and then reads the free
    // repository): both must be free while a row is being written.
    auto probe = std::async(std::launch::async, [&] { return cache.get("probe"); });
    if (probe.wait_for(3s) != std::future_status::ready) {
      ADD_FAILURE() << "map mutex held during a repository call";
      probe.wait();
    }
    ++probes;
  };
  EXPECT_EQ(cache.store_device_certs("bob", {f.cert(f.bob, "dev-b1", "B1"),
                                             f.cert(f.bob, "dev-b2", "B2")}),
            2u);
  EXPECT_EQ(probes, 2);
  EXPECT_FALSE(f.repo.reentered);

  // Calling the lookup with the repository lock held is the fault the
  // callers must avoid: it is detected here, not silently deadlocked.
  f.repo.locked([&] { EXPECT_EQ(kv::trusted_key(f.context, "bob"), std::nullopt); });
  EXPECT_TRUE(f.repo.reentered);
}

}  // namespace cert_cache_test
}  // namespace plumwick::crypto
