/*
 * Maps texts to select options, making an option where none fits. The constructor indexes the
 * given options by folded name, and resolve looks each text up there. On a miss it adds the new
 * option to options_, created_ and the index together, so a later text that folds alike gets the
 * same id.
 */
#include "engine/db/option_resolver.h"

#include <algorithm>
#include <array>

#include "crdt/units/fractional.h"
#include "crdt/units/text_units.h"
#include "engine/db/conversion.h"
#include "engine/db/order_keys.h"
#include "engine/io/text.h"

namespace plumwick::db {

namespace {

constexpr std::array<std::string_view, 10> kColors = {"default", "gray",   "brown", "orange", "yellow",
                                                      "green",   "blue",   "purple", "pink",  "red"};

std::string fold(std::string_view name) { return io::to_lower(utf::trim_white_space(name)); }

// The first `n` characters of valid UTF-8 (a malformed sequence counts as one).
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) (void)utf::next_or_replacement(text, i);
  return text.substr(0, i);
}

}  // namespace

std::vector<std::string> split_option_texts(std::vector<std::string> texts) {
  std::vector<std::string> out;
  for (const std::string& text : texts) {
    std::size_t from = 0;
    while (true) {
      const std::size_t comma = text.find(',', from);
      if (comma == std::string::npos) {
        // What follows the last comma is a piece too: "a,,b" gives a, an empty piece and b, and an
        // empty text gives one empty piece.
        out.push_back(text.substr(from));
        break;
      }
      out.push_back(text.substr(from, comma - from));
      from = comma + 1;
    }
  }
  return out;
}

OptionResolver::OptionResolver(std::vector<SelectOption> options) : options_(std::move(options)) {
  for (const SelectOption& o : options_) by_name_.try_emplace(fold(o.name), o.id);
}

bool OptionResolver::has(std::string_view id) const {
  return std::any_of(options_.begin(), options_.end(), [&](const SelectOption& o) { return o.id == id; });
}

std::optional<std::string> OptionResolver::resolve(std::string_view text) {
  const std::string_view name = first_chars(utf::trim_white_space(text), kOptionNameChars);
  if (name.empty()) return std::nullopt;
  // The key comes from the cut name, so texts that differ only after the first 100 characters
  // share one option.
  std::string key = fold(name);
  if (auto it = by_name_.find(key); it != by_name_.end()) return it->second;

  SelectOption option;
  do option.id = new_short_id();
  while (has(option.id));
  // options_ need not be in key order, so the greatest key is searched for; an empty one gives no
  // bound.
  const std::string* greatest = nullptr;
  for (const SelectOption& o : options_)
    if (!greatest || o.k > *greatest) greatest = &o.k;
  std::optional<std::string_view> lower;
  if (greatest && !greatest->empty()) lower = *greatest;
  option.k = key_between_or_fallback(lower, std::nullopt);
  // With 3 options the index is 4, yellow; with 9 it wraps to 0, default.
  option.color = std::string(kColors[(options_.size() + 1) % kColors.size()]);
  option.name = std::string(name);
  options_.push_back(option);
  created_.push_back(option);
  by_name_.insert_or_assign(std::move(key), option.id);
  return option.id;
}

}  // namespace plumwick::db
