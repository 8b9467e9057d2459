/*
 * Stores, reads and deletes secrets in the desktop keyring through libsecret's blocking calls.
 * Each operation builds its target string and hands a closure to `on_worker`, which runs it on a
 * detached thread and waits up to the time-out. Because that thread can outlive the caller,
 * closures own what they use and the result travels through shared state. `system_key_store`
 * decides whether this store or the disabled one is used.
 */
#include "desktop/platform/secret_service.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "common/panic.h"

namespace plumwick::desktop::platform {

namespace {

// Static, so the pointer stays valid for worker threads that are still running after a time-out.
// Lookup, store and clear must use the same schema and "target" attribute to find each other's
// entries.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.quorvexsystems.note.LocalKey",
      SECRET_SCHEMA_NONE,
      {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::string target_of(std::string_view entry) { return "Plumwick/" + std::string(entry); }

// Takes ownership of `error`: the message is copied before the free, and callers must not touch
// the pointer afterwards.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "error del llavero";
  if (error) g_error_free(error);
  return text;
}

// Runs `work` on its own thread; gives up after `timeout` (cancelling the call).
template <class T>
Result<T> on_worker(std::chrono::milliseconds timeout, std::function<Result<T>(GCancellable*)> work) {
  // Held by shared_ptr because a late worker still locks and writes here after the caller has
  // returned.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<T>> result;
  };
  auto shared = std::make_shared<Shared>();
  GCancellable* cancellable = g_cancellable_new();
  // Each side drops its own reference once, and whichever finishes last frees the object.
  g_object_ref(cancellable);  // one reference for the worker, one for us
  std::thread([shared, work = std::move(work), cancellable] {
    Result<T> r = err("el llavero del sistema falló");
    try {
      r = work(cancellable);
    } catch (...) {
      // An exception leaving a thread function would end the whole process, so it is turned into
      // an error result.
      r = err(record_panic(std::current_exception()));
    }
    g_object_unref(cancellable);
    std::lock_guard lock(shared->mu);
    shared->result = std::move(r);
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mu);
  // The predicate covers a worker that finishes before the wait starts, as well as spurious
  // wake-ups.
  bool done = shared->cv.wait_for(lock, timeout, [&] { return shared->result.has_value(); });
  if (!done) {
    // Asks the pending call to stop but does not wait for it; a result that arrives later is
    // dropped. After a time-out the caller cannot tell whether a store or removal took effect.
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    return err("el llavero del sistema no respondió a tiempo");
  }
  g_object_unref(cancellable);
  return std::move(*shared->result);
}

}  // namespace

std::optional<std::string> SecretServiceStore::name() const { return "Secret Service"; }

Result<std::optional<std::string>> SecretServiceStore::get(std::string_view entry) {
  std::string target = target_of(entry);
  return on_worker<std::optional<std::string>>(
      timeout_, [target](GCancellable* c) -> Result<std::optional<std::string>> {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), c, &error, "target", target.c_str(), nullptr);
        if (error) return err(take_error(error));
        // Null without an error means there is no such entry, which is a successful empty answer
        // and not a failure.
        if (!secret) return std::optional<std::string>();
        std::string out(secret);
        secret_password_free(secret);  // wipes the copy libsecret held
        return std::optional<std::string>(std::move(out));
      });
}

Result<void> SecretServiceStore::set(std::string_view entry, std::string_view secret) {
  std::string target = target_of(entry);
  // The closure needs its own copy, since the caller's view may be gone after a time-out. Sharing
  // it means copies of the closure refer to one buffer, so a single wipe covers them.
  auto copy = std::make_shared<std::string>(secret);
  auto r = on_worker<bool>(timeout_, [target, copy](GCancellable* c) -> Result<bool> {
    GError* error = nullptr;
    // 9 is the length of "Plumwick/": the target "Plumwick/main" gets the label "Plumwick main".
    // Changing the prefix in `target_of` means changing this number.
    std::string label = "Plumwick " + target.substr(9);
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), copy->c_str(), c,
                                             &error, "target", target.c_str(), nullptr);
    // Comes before the error checks so that a failed store wipes the buffer too.
    sodium_memzero(copy->data(), copy->size());
    if (error) return err(take_error(error));
    if (!ok) return err("el llavero del sistema no guardó la llave");
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<bool> SecretServiceStore::remove(std::string_view entry) {
  std::string target = target_of(entry);
  return on_worker<bool>(timeout_, [target](GCancellable* c) -> Result<bool> {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), c, &error, "target", target.c_str(), nullptr);
    if (error) return err(take_error(error));
    // False without an error means nothing matched the target.
    return removed != FALSE;
  });
}

std::unique_ptr<app::KeyStore> system_key_store() {
  if (!app::keyring::enabled()) return std::make_unique<app::DisabledKeyStore>();
  return std::make_unique<SecretServiceStore>();
}

}  // namespace plumwick::desktop::platform
