/*
 * Turns a request object into a checked, trimmed record, stores it in a JSON outbox file and posts
 * it over HTTP. The file is the only queue: send() and pass() each read it, try delivery and write
 * back what is left, all under one lock, so neither sees the other's half-done work. The answer's
 * status decides whether a record leaves the file or waits. A background thread repeats the pass
 * until the destructor stops it through a second mutex and a condition variable, which are kept
 * apart from the outbox lock so that a stop can be signalled during a slow post.
 */
#include "desktop/suggest/suggest.h"

#include <sodium.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "common/log.h"
#include "common/panic.h"
#include "engine/app/env.h"
#include "engine/app/write_atomic.h"
#include "engine/store/text.h"
#include "crdt/units/text_units.h"
#include "crdt/units/random.h"

namespace plumwick::desktop::suggest {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "plumwick_desktop_lib::suggest";
constexpr std::string_view kBuiltInEndpoint = "https://api.quorvexsystems.com/api/app/v1/sugerencias";

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9, so only C3 is
// counted.
std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

bool has_white_space(std::string_view text) {
  int32_t i = 0;
  const auto len = static_cast<int32_t>(text.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(text.data(), i, len, c);
    // U8_NEXT moves i past the sequence it reads and sets c negative for ill-formed bytes, which
    // are passed over here rather than looked up.
    if (c >= 0 && u_isUWhiteSpace(c)) return true;
  }
  return false;
}

bool email_ok(std::string_view e) {
  if (e.size() > 254) return false;
  const auto at = e.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = e.substr(0, at);
  const std::string_view domain = e.substr(at + 1);
  if (local.empty() || local.size() > 64) return false;
  if (domain.find('.') == std::string_view::npos || domain.starts_with('.') || domain.ends_with('.')) return false;
  if (e.find_first_of("<>,") != std::string_view::npos) return false;
  return !has_white_space(e);
}

// A blank address becomes no address, so validate() accepts "   " and send() stores none.
std::optional<std::string> trimmed_email(const std::optional<std::string>& email) {
  if (!email) return std::nullopt;
  std::string_view t = utf::trim_white_space(*email);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

Result<std::string> text_field(const json::Object& o, std::string_view key, bool required) {
  const json::Value* v = o.find(key);
  // An optional field may be missing or null and then reads as "". A required field that is null
  // goes on to the string check and gets the type error, not the missing-field one.
  if (!v || (!required && v->is_null())) {
    if (required) return err("missing field `" + std::string(key) + "`");
    return std::string();
  }
  auto s = v->as_string();
  if (!s) return err("invalid type for field `" + std::string(key) + "`, expected a string");
  return std::string(*s);
}

json::Value record_json(const Pending& r) {
  json::Object o;
  o.insert("id", r.id);
  o.insert("tipo", r.tipo);
  o.insert("version", r.version);
  o.insert("texto", r.texto);
  if (r.correo) o.insert("correo", *r.correo);
  o.insert("idioma", r.idioma);
  o.insert("so", r.so);
  o.insert("prueba", r.prueba);
  o.insert("at", r.at);
  return o;
}

// All or nothing: one absent or wrongly typed field rejects the record. Only "correo" may be
// absent or null, and even then a value of another type fails.
std::optional<Pending> record_from(const json::Value& v) {
  const json::Object* o = v.as_object();
  if (!o) return std::nullopt;
  auto text = [&](std::string_view k) -> std::optional<std::string> {
    const json::Value* v = o->find(k);
    auto s = v ? v->as_string() : std::nullopt;
    return s ? std::optional<std::string>(std::string(*s)) : std::nullopt;
  };
  Pending p;
  auto id = text("id"), tipo = text("tipo"), version = text("version"), texto = text("texto"),
       idioma = text("idioma"), so = text("so");
  const json::Value* prueba = o->find("prueba");
  const json::Value* at = o->find("at");
  if (!id || !tipo || !version || !texto || !idioma || !so || !prueba || !prueba->is_bool() || !at) return std::nullopt;
  auto at_ms = at->as_i64();
  if (!at_ms) return std::nullopt;
  if (const json::Value* c = o->find("correo"); c && !c->is_null()) {
    auto s = c->as_string();
    if (!s) return std::nullopt;
    p.correo = std::string(*s);
  }
  p.id = *id;
  p.tipo = *tipo;
  p.version = *version;
  p.texto = *texto;
  p.idioma = *idioma;
  p.so = *so;
  p.prueba = *prueba->as_bool();
  p.at = *at_ms;
  return p;
}

std::string hex64(std::uint64_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the right, four bits at a time, so leading zeros stay: 0x1f gives fourteen zeros
  // and then "1f".
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kHex[v & 15];
  return out;
}

const char* arch_text() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

// PRETTY_NAME (else NAME) of an os-release file; none when there is neither.
std::optional<std::string> os_release_name(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::optional<std::string> name, pretty;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    // Strips one matching pair of quotes; escapes inside the value stay as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (value.empty() || !utf::is_valid(value)) continue;
    if (key == "PRETTY_NAME") pretty = value;
    if (key == "NAME") name = value;
  }
  return pretty ? pretty : name;
}

}  // namespace

// Unknown keys are ignored, and the first field that fails gives the error, in the order kind,
// text, email, lang.
Result<SuggestReq> read_request(const json::Value& req) {
  const json::Object* o = req.as_object();
  if (!o) return err("invalid type, expected a record");
  SuggestReq r;
  r.kind = PW_TRY(text_field(*o, "kind", true));
  r.text = PW_TRY(text_field(*o, "text", true));
  if (const json::Value* e = o->find("email"); e && !e->is_null()) {
    auto s = e->as_string();
    if (!s) return err("invalid type for field `email`, expected a string");
    r.email = std::string(*s);
  }
  r.lang = PW_TRY(text_field(*o, "lang", false));
  return r;
}

Result<void> validate(const SuggestReq& req) {
  if (req.kind != "sugerencia" && req.kind != "fallo") return err("bad_kind");
  // Measured after trimming and in code points: "  ab \n" counts 2 and is too short, while 4000
  // "é" fit although they take 8000 bytes.
  const std::size_t n = count_chars(utf::trim_white_space(req.text));
  if (n < 3) return err("too_short");
  if (n > 4000) return err("too_long");
  if (auto e = trimmed_email(req.email); e && !email_ok(*e)) return err("bad_email");
  return {};
}

Outcome classify(const Result<long>& status) {
  if (!status) return Outcome::retry;
  const long c = *status;
  if (c == 200 || c == 201) return Outcome::accepted;
  // Statuses that may pass with time keep the record queued. Others, such as 400 or 404, are
  // final, so a record the server will not take is not posted again and again.
  if (c == 408 || c == 429 || (c >= 500 && c <= 599)) return Outcome::retry;
  return Outcome::refused;
}

std::vector<Pending> read_outbox(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<Pending> out;
  for (const json::Value& v : *parsed->as_array()) {
    auto p = record_from(v);
    // One malformed record makes the whole file read as empty; the records before it are not
    // returned.
    if (!p) return {};
    out.push_back(std::move(*p));
  }
  return out;
}

Result<void> write_outbox(const fs::path& file, const std::vector<Pending>& records) {
  if (records.empty()) {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so writing an empty list twice succeeds.
    fs::remove(file, ec);
    if (ec) return err(file.string() + ": " + ec.message());
    return {};
  }
  json::Array list;
  for (const Pending& r : records) list.push_back(record_json(r));
  fs::path tmp = file;
  tmp.replace_extension(".tmp");
  return app::replace_file(file, tmp, json::to_pretty_text(json::Value(std::move(list))));
}

std::string wire_body(const Pending& r) {
  json::Object o;
  o.insert("app", "note");
  o.insert("id", r.id);
  o.insert("tipo", r.tipo);
  o.insert("version", r.version);
  o.insert("texto", r.texto);
  // A missing address is sent as an explicit null, whereas record_json leaves the key out of the
  // file.
  o.insert("correo", r.correo ? json::Value(*r.correo) : json::Value());
  o.insert("idioma", r.idioma);
  o.insert("so", r.so);
  o.insert("prueba", r.prueba);
  return json::to_text(json::Value(std::move(o)));
}

std::string endpoint() {
  if (auto url = app::env_text("PLUM_SUGGEST_URL")) {
    if (url->starts_with("https://") || url->starts_with("http://127.0.0.1:") || url->starts_with("http://localhost:"))
      return *url;
  }
  return std::string(kBuiltInEndpoint);
}

std::string os_version_string() {
  std::string name = os_release_name("/etc/os-release").value_or(os_release_name("/usr/lib/os-release").value_or("Linux"));
  std::string text = name + " (" + arch_text() + ")";
  return std::string(store::prefix_chars(text, 60));
}

// Hashes the time and process id under a fresh random key, so two calls in the same millisecond
// still differ. The two halves share key and process id, and flipping the lowest bit of the time
// separates them. Each gives 64 bits, or 16 hex digits.
std::string new_id() {
  unsigned char key[crypto_shorthash_KEYBYTES];
  random_fill(key);
  const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count());
  const auto pid = static_cast<std::uint32_t>(::getpid());
  std::string id;
  for (std::uint64_t half = 0; half < 2; ++half) {
    unsigned char input[12];
    const std::uint64_t t = now ^ half;
    for (int i = 0; i < 8; ++i) input[i] = static_cast<unsigned char>(t >> (8 * i));
    for (int i = 0; i < 4; ++i) input[8 + i] = static_cast<unsigned char>(pid >> (8 * i));
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, input, sizeof input, key);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(out[i]) << (8 * i);
    id += hex64(v);
  }
  return id;
}

SuggestBox::SuggestBox(Options options)
    : opts_(std::move(options)), outbox_(opts_.data_dir / "suggestions" / "outbox.json") {}

SuggestBox::~SuggestBox() {
  {
    // Set under the mutex the thread waits with, so the change cannot fall between its check of
    // the flag and its sleep and be missed. The join then lets a running pass finish, because the
    // thread uses this object's members.
    std::lock_guard g(thread_mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Outcome SuggestBox::deliver(const Pending& record) {
  // Without a client nothing can be sent, so the record stays queued.
  if (!opts_.http) return Outcome::retry;
  update::HttpPost post;
  post.url = opts_.endpoint;
  post.content_type = "application/json";
  post.body = wire_body(record);
  post.user_agent = "Plumwick";
  post.timeout = std::chrono::seconds(20);
  return classify(opts_.http->post(post));
}

// Validation comes first, so a rejected request touches neither disk nor network. The record is
// written before it is posted: if the process dies during the post, a later pass finds it.
Result<std::string> SuggestBox::send(const SuggestReq& req, std::string_view os, std::int64_t now_ms) {
  PW_TRY(validate(req));
  Pending p;
  p.id = new_id();
  p.tipo = req.kind;
  p.version = std::string(store::prefix_chars(opts_.version, 32));
  p.texto = std::string(utf::trim_white_space(req.text));
  p.correo = trimmed_email(req.email);
  p.idioma = std::string(store::prefix_chars(req.lang, 12));
  p.so = std::string(store::prefix_chars(os, 60));
  p.prueba = app::env_text("PLUM_SUGGEST_TEST") == "1";
  p.at = std::max<std::int64_t>(now_ms, 0);

  // Held from the read to the last write. Otherwise a pass could rewrite the file in between and
  // drop this record, or post it a second time.
  std::lock_guard g(lock_);
  std::vector<Pending> list = read_outbox(outbox_);
  list.push_back(p);
  if (auto w = write_outbox(outbox_, list); !w) return std::unexpected(w.error());
  // The file already holds the record, so a retry needs no further write. Accepted and refused
  // both go on to remove it.
  if (deliver(p) == Outcome::retry) return std::string("queued");
  std::erase_if(list, [&](const Pending& r) { return r.id == p.id; });
  PW_TRY(write_outbox(outbox_, list));
  return std::string("sent");
}

std::size_t SuggestBox::pass(std::int64_t now_ms) {
  std::lock_guard g(lock_);
  std::error_code ec;
  if (!fs::exists(outbox_, ec)) return 0;
  std::vector<Pending> kept;
  bool hold = false;
  for (Pending& r : read_outbox(outbox_)) {
    // A record stamped later than now, as after the clock was set back, counts as new instead of
    // getting a negative age.
    const std::int64_t age = r.at > now_ms ? 0 : now_ms - r.at;
    // Checked before the hold, so expired records go even when nothing more is sent. A record of
    // exactly 30 days is still tried.
    if (age > kMaxAgeMs) continue;
    // After the first retry the rest are kept untried and in order, so being offline costs one
    // timeout rather than one per record.
    if (hold) {
      kept.push_back(std::move(r));
      continue;
    }
    if (deliver(r) == Outcome::retry) {
      hold = true;
      kept.push_back(std::move(r));
    }
  }
  // A failed write is only logged. The file may then still hold delivered records, which a later
  // pass posts again under the same id.
  log::warn_if_failed(kLog, "sugerencias: no se pudo guardar la cola", write_outbox(outbox_, kept));
  PW_LOG_INFO(kLog, "sugerencias: quedan {} por enviar", kept.size());
  return kept.size();
}

void SuggestBox::start_outbox_thread(std::chrono::milliseconds first, std::chrono::milliseconds every) {
  std::lock_guard g(thread_mu_);
  // A second call does nothing, as assigning to a running std::thread would end the process.
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this, first, every] {
    // Returns true when the time has run out and false when stopping. The predicate also covers
    // spurious wake-ups and a stop set before the wait began.
    auto wait = [&](std::chrono::milliseconds d) {
      std::unique_lock l(thread_mu_);
      return !wake_.wait_for(l, d, [&] { return stopping_; });
    };
    if (!wait(first)) return;
    for (;;) {
      const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      // An exception leaving the thread function would terminate the process, so it is recorded
      // and the loop goes on.
      try {
        pass(now);
      } catch (...) {
        record_panic(std::current_exception());
      }
      if (!wait(every)) return;
    }
  });
}

}  // namespace plumwick::desktop::suggest
