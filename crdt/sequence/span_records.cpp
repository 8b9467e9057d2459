/*
 * Packs snapshot spans into records that point into shared text, mask and embed buffers, and
 * unpacks them again. `push_back` sets a record's places, and `copy_to` is the way back to an
 * owning span, used by indexing, `spans()` and the comparison of two lists. Equality looks at
 * contents, so lists whose buffers are laid out differently can still be equal.
 */
#include "crdt/sequence/span_records.h"

#include <algorithm>

#include "common/panic.h"

namespace plumwick {

namespace {

// Whether record `r` of `list` says what `span` says.
bool record_is(const SpanRecords& list, const SpanRecord& r, const SnapshotSpan& span) {
  // The presence flags are compared here too, so the checks that follow need to ask only `span`
  // whether there is a text or an embed to compare.
  if (r.actor != span.actor || r.start != span.start || r.len != span.len || r.origin != span.origin ||
      r.side != span.side || r.has_text != span.text.has_value() || r.has_embed() != span.embed.has_value())
    return false;
  if (span.text && list.text_of(r) != *span.text) return false;
  if (span.embed && list.embed_of(r) != *span.embed) return false;
  const auto mask = list.mask_of(r);
  // The four-iterator form also compares the lengths, so a mask that is a prefix of the other does
  // not pass for equal.
  return std::equal(mask.begin(), mask.end(), span.deleted.begin(), span.deleted.end());
}

}  // namespace

SpanRecords::SpanRecords(std::span<const SnapshotSpan> spans) {
  records.reserve(spans.size());
  std::size_t text_bytes = 0;
  for (const SnapshotSpan& s : spans) text_bytes += s.text ? s.text->size() : 0;
  text.reserve(text_bytes);
  for (const SnapshotSpan& s : spans) push_back(s);
}

void SpanRecords::push_back(const SnapshotSpan& span) {
  // Checked before anything is appended, as the places below are narrowed to 32 bits.
  if (!fits(span.text ? span.text->size() : 0, span.deleted.size())) panic("registros de tramos demasiado grandes");
  SpanRecord& r = records.emplace_back();
  r.actor = span.actor;
  r.start = span.start;
  r.len = span.len;
  r.origin = span.origin;
  r.side = span.side;
  r.has_text = span.text.has_value();
  if (span.embed) {
    r.embed = static_cast<std::uint32_t>(embeds.size());
    embeds.push_back(*span.embed);
  }
  // After texts "ab" and "c" the next record gets `text_at` 3; without a text it gets the same
  // place and a length of 0.
  r.text_at = static_cast<std::uint32_t>(text.size());
  if (span.text) text += *span.text;
  r.text_len = static_cast<std::uint32_t>(text.size() - r.text_at);
  r.mask_at = static_cast<std::uint32_t>(masks.size());
  masks.insert(masks.end(), span.deleted.begin(), span.deleted.end());
  r.mask_len = static_cast<std::uint32_t>(span.deleted.size());
}

// `out` may still hold another record, so optional parts this one lacks are reset rather than left
// alone.
void SpanRecords::copy_to(std::size_t i, SnapshotSpan& out) const {
  const SpanRecord& r = records[i];
  out.actor = r.actor;
  out.start = r.start;
  out.len = r.len;
  out.origin = r.origin;
  out.side = r.side;
  if (r.has_text)
    (out.text ? *out.text : out.text.emplace()).assign(text_of(r));
  else
    out.text.reset();
  if (r.has_embed())
    out.embed = embed_of(r);
  else
    out.embed.reset();
  const auto mask = mask_of(r);
  out.deleted.assign(mask.begin(), mask.end());
}

SnapshotSpan SpanRecords::operator[](std::size_t i) const {
  SnapshotSpan out;
  copy_to(i, out);
  return out;
}

std::vector<SnapshotSpan> SpanRecords::spans() const {
  std::vector<SnapshotSpan> out(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) copy_to(i, out[i]);
  return out;
}

bool SpanRecords::operator==(const SpanRecords& other) const {
  if (records.size() != other.records.size()) return false;
  // One span serves the whole loop, letting `copy_to` reuse its text and mask storage.
  SnapshotSpan theirs;
  for (std::size_t i = 0; i < records.size(); ++i) {
    other.copy_to(i, theirs);
    if (!record_is(*this, records[i], theirs)) return false;
  }
  return true;
}

bool SpanRecords::operator==(std::span<const SnapshotSpan> other) const {
  if (records.size() != other.size()) return false;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!record_is(*this, records[i], other[i])) return false;
  return true;
}

}  // namespace plumwick
