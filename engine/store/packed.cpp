/*
 * Deflates values before they are stored and inflates them when read, in two forms. SQL statements
 * use `pw_pack` and `pw_unpack`, where the value's type tells the form: a BLOB is deflated, a TEXT
 * is plain. C++ callers use `pack_data` and `unpack_data`, which carry a flag instead. A
 * `PackedAhead` in scope lets `pw_pack` take results made earlier, found through a stack of scopes
 * kept per thread.
 */
#include "engine/store/packed.h"

#include <sqlite3.h>

#include "engine/crypto/compress.h"

namespace plumwick::store {

namespace {

// Shorter values gain too little to be worth the deflate.
constexpr std::size_t kPackFrom = 256;
// The fastest level: the long texts here (page texts, whole-page changes)
// lose almost nothing against the default level and take a third of its
// time, which the import pays for every page.
constexpr int kLevel = 1;

// This thread's innermost `PackedAhead`.
thread_local const PackedAhead* t_packed_ahead = nullptr;

void pack_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  const int n = sqlite3_value_bytes(v);
  if (sqlite3_value_type(v) != SQLITE_TEXT || static_cast<std::size_t>(n) < kPackFrom) {
    sqlite3_result_value(ctx, v);
    return;
  }
  const std::string_view text(reinterpret_cast<const char*>(sqlite3_value_text(v)), static_cast<std::size_t>(n));
  std::optional<Bytes> made;
  const std::optional<Bytes>* packed = t_packed_ahead ? t_packed_ahead->find(text) : nullptr;
  // A null pointer means no scope knows the text, so it is deflated now; a pointer to none means
  // it is known not to be worth packing and stays plain. `made` sits outside the condition because
  // `packed` may point to it.
  if (!packed) packed = &(made = packed_text(text));
  if (!*packed) {
    sqlite3_result_value(ctx, v);
    return;
  }
  sqlite3_result_blob64(ctx, (*packed)->data(), (*packed)->size(), SQLITE_TRANSIENT);
}

void unpack_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  if (sqlite3_value_type(v) != SQLITE_BLOB) {
    sqlite3_result_value(ctx, v);
    return;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(v));
  const std::size_t n = static_cast<std::size_t>(sqlite3_value_bytes(v));
  auto text = crypto::inflate_limited(std::span<const std::uint8_t>(bytes, n), crypto::kStateInflateCap);
  if (!text) {
    // Fails the statement, so deflated bytes are not handed on as if they were text.
    sqlite3_result_error(ctx, "texto comprimido ilegible", -1);
    return;
  }
  sqlite3_result_text64(ctx, reinterpret_cast<const char*>(text->data()), text->size(), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
}

}  // namespace

std::optional<Bytes> packed_text(std::string_view text) {
  if (text.size() < kPackFrom) return std::nullopt;
  Bytes packed = crypto::deflate(crypto::as_bytes(text), kLevel);
  // Only a strictly smaller result is kept: 300 bytes that deflate to 300 stay plain.
  if (packed.size() >= text.size()) return std::nullopt;
  return packed;
}

PackedAhead::PackedAhead(const PackedTexts& texts) : texts_(&texts), outer_(t_packed_ahead) { t_packed_ahead = this; }

// Keeps the address of `packed`, so the caller's optional must outlive this scope.
PackedAhead::PackedAhead(std::string_view text, const std::optional<Bytes>& packed)
    : text_(text), packed_(&packed), outer_(t_packed_ahead) {
  t_packed_ahead = this;
}

// Scopes must end in reverse order of creation, on the thread that made them; otherwise the stack
// would lead to one that has ended.
PackedAhead::~PackedAhead() { t_packed_ahead = outer_; }

const std::optional<Bytes>* PackedAhead::find(std::string_view text) const {
  for (const PackedAhead* s = this; s; s = s->outer_) {
    if (!s->texts_) {
      if (s->text_ == text) return s->packed_;
    } else if (auto it = s->texts_->find(text); it != s->texts_->end()) {
      return &it->second;
    }
  }
  return nullptr;
}

Result<void> register_packing(Db& db) {
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  // Registering both with exactly one argument is what lets them read argv[0] without checking the
  // count.
  for (auto [name, fn] : {std::pair{"pw_pack", &pack_fn}, std::pair{"pw_unpack", &unpack_fn}}) {
    if (sqlite3_create_function_v2(db.handle(), name, 1, flags, nullptr, fn, nullptr, nullptr, nullptr) != SQLITE_OK)
      return std::unexpected(db.last_error());
  }
  return {};
}

PackedData pack_data(std::span<const std::uint8_t> data) {
  if (data.size() >= kPackFrom) {
    Bytes packed = crypto::deflate(data, kLevel);
    if (packed.size() < data.size()) return PackedData{std::move(packed), true};
  }
  return PackedData{Bytes(data.begin(), data.end()), false};
}

Result<Bytes> unpack_data(Bytes stored, bool deflated) {
  if (!deflated) return stored;
  auto plain = crypto::inflate_limited(stored, crypto::kStateInflateCap);
  if (!plain) return err("datos comprimidos ilegibles: " + plain.error().message);
  return std::move(*plain);
}

}  // namespace plumwick::store
