// Deflated forms of the long texts the workspace keeps beside the document
// states: the full-text table's content and the outbox's change data.
//
// The full-text table stores its content through the SQL functions
// "pw_pack" and "pw_unpack" (its declaration names them), so every
// connection that reads or writes that table registers them first
// (`register_packing`). An outbox row says in its `deflated` column whether
// its data is deflated; rows written before that column existed are plain.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/store/sqlite.h"
#include "engine/store/text_hash.h"

namespace plumwick::store {

// Registers "pw_pack" (a text of some length to a BLOB of its deflated
// bytes, where that is shorter; anything else unchanged) and "pw_unpack"
// (a BLOB back to its text; anything else unchanged).
Result<void> register_packing(Db& db);

// What "pw_pack" makes of a text: its deflated bytes, or none when the
// text is kept as it is (too short, or no shorter deflated).
std::optional<Bytes> packed_text(std::string_view text);

// Texts packed ahead of the statements that store them (by `packed_text`,
// on other threads): while a `PackedAhead` lives, "pw_pack" on this thread
// answers a text it holds with its packed form instead of deflating it
// again. A scope holds a map of texts, or one text (none: kept as it is).
// Scopes nest; the innermost one holding the text answers.
using PackedTexts = std::unordered_map<std::string, std::optional<Bytes>, TextHash, std::equal_to<>>;
class PackedAhead {
 public:
  explicit PackedAhead(const PackedTexts& texts);
  // `packed` is what `packed_text(text)` gives.
  PackedAhead(std::string_view text, const std::optional<Bytes>& packed);
  ~PackedAhead();
  PackedAhead(const PackedAhead&) = delete;
  PackedAhead& operator=(const PackedAhead&) = delete;

  // The packed form of `text` held by this scope or one around it; null
  // when none holds it.
  const std::optional<Bytes>* find(std::string_view text) const;

 private:
  const PackedTexts* texts_ = nullptr;
  std::string_view text_;
  const std::optional<Bytes>* packed_ = nullptr;
  const PackedAhead* outer_;
};

struct PackedData {
  Bytes bytes;
  bool deflated = false;
};
// The bytes as the outbox keeps them: deflated when long enough for that to
// pay, as they are otherwise.
PackedData pack_data(std::span<const std::uint8_t> data);
// The stored bytes back as written; an error when deflated bytes do not
// inflate.
Result<Bytes> unpack_data(Bytes stored, bool deflated);

}  // namespace plumwick::store
