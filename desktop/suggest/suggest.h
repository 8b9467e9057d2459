// The suggestion box: suggestions and problem reports sent to the maker.
//
// Every accepted submission is written to DATA/"suggestions"/"outbox.json"
// first and sent at once; one that cannot be delivered stays there and is
// retried by the outbox thread (20 s after start, then every 30 minutes)
// until it is delivered, refused, or 30 days old. One lock per box serialises
// the command and the passes, delivery attempts included.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "crdt/json/json.h"
#include "engine/update/http_client.h"

namespace plumwick::desktop::suggest {

// The request of `suggest_send` (its argument `req`).
struct SuggestReq {
  std::string kind;  // "sugerencia" or "fallo"
  std::string text;
  std::optional<std::string> email;
  std::string lang;
};

// Reads the argument object; the error is the reader's reason, e.g.
// "missing field `kind`".
Result<SuggestReq> read_request(const json::Value& req);

// "bad_kind", "too_short", "too_long" or "bad_email", checked in that order.
Result<void> validate(const SuggestReq& req);

// One queued submission, as kept in the outbox file.
struct Pending {
  std::string id;  // 32 lowercase hex digits
  std::string tipo;
  std::string version;
  std::string texto;
  std::optional<std::string> correo;
  std::string idioma;
  std::string so;
  bool prueba = false;
  std::int64_t at = 0;
  bool operator==(const Pending&) const = default;
};

// What one delivery attempt came to.
enum class Outcome { accepted, retry, refused };
// 200/201 accepted; no answer, 408, 429 and 5xx retry; anything else refused.
Outcome classify(const Result<long>& status);

// The outbox: a missing, unreadable or malformed file reads as empty.
std::vector<Pending> read_outbox(const std::filesystem::path& file);
// Replaces the file through "outbox.tmp" beside it; an empty list deletes it.
Result<void> write_outbox(const std::filesystem::path& file, const std::vector<Pending>& records);

// The compact body of one delivery ({"app":"note","id":...}; `at` is not sent).
std::string wire_body(const Pending& record);

// PLUM_SUGGEST_URL when it is https, or http to 127.0.0.1/localhost with an
// explicit port; else the built-in endpoint.
std::string endpoint();

// The operating-system text the box shows and sends: "NAME (ARCH)", at most
// 60 characters.
std::string os_version_string();

// A fresh 32-digit id.
std::string new_id();

struct Options {
  std::filesystem::path data_dir;
  std::string version;  // the package version text
  std::shared_ptr<update::HttpClient> http;
  std::string endpoint;  // where submissions go
};

class SuggestBox {
 public:
  explicit SuggestBox(Options options);
  ~SuggestBox();  // stops the outbox thread

  const std::filesystem::path& outbox_file() const { return outbox_; }

  // Accepts and sends one submission: "sent" (delivered or refused) or
  // "queued"; fails with a validation code or the outbox write's error.
  Result<std::string> send(const SuggestReq& req, std::string_view os, std::int64_t now_ms);

  // One pass of the outbox thread; returns how many records are kept.
  std::size_t pass(std::int64_t now_ms);

  // Starts the outbox thread once: a pass after `first`, then every `every`.
  void start_outbox_thread(std::chrono::milliseconds first = std::chrono::seconds(20),
                           std::chrono::milliseconds every = std::chrono::seconds(1800));

 private:
  Outcome deliver(const Pending& record);

  Options opts_;
  std::filesystem::path outbox_;
  std::mutex lock_;  // the outbox lock
  std::mutex thread_mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

inline constexpr std::int64_t kMaxAgeMs = 2'592'000'000;  // 30 days

}  // namespace plumwick::desktop::suggest
