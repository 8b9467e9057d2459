// The search language: plain words, quoted phrases ("…", «…», “…”) and
// key:value filters (in, notebook, tag, has, type, todo, intitle, created,
// updated, reminder), each negatable with a leading minus. Parsing never
// fails: a value that makes no sense for its key is dropped.
//
// Words and filter values are folded with `fold_search_text`, the folding the
// full-text rows are written with. Dates are read in a local time zone (an
// IANA name; the empty name is the machine's zone).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/dates.h"
#include "engine/io/fts.h"

namespace plumwick::repo {

// The names the search code uses for the two functions of the fold.
inline std::string fold_search_text(std::string_view text) { return fts::normalize(text); }
inline std::vector<std::string> search_tokens(std::string_view text) { return fts::tokens(text); }

// UTC milliseconds; the lower bound inclusive, the upper exclusive.
struct DateRange {
  bool has_from = false;
  std::int64_t from = 0;
  bool has_to = false;
  std::int64_t to = 0;

  bool contains(std::int64_t t) const { return (!has_from || t >= from) && (!has_to || t < to); }
  bool operator==(const DateRange&) const = default;
};

struct SearchQuery {
  std::vector<std::string> words;
  std::vector<std::string> not_words;
  std::vector<std::string> intitle;
  std::vector<std::string> tags;
  std::vector<std::string> not_tags;
  std::vector<std::string> within;
  std::vector<std::string> not_within;
  std::vector<std::string> has;
  std::vector<DateRange> created;
  std::vector<DateRange> updated;
  std::optional<std::string> todo;  // "open", "done" or "any"
  std::optional<bool> is_db;
  std::optional<bool> reminder;
  bool operator==(const SearchQuery&) const = default;
};

// A period's first day and the day after its last one.
struct SearchPeriod {
  db::dates::CivilDay first;
  db::dates::CivilDay after;
  bool operator==(const SearchPeriod&) const = default;
};

SearchQuery parse_search_query(std::string_view text, std::int64_t now_ms, std::string_view zone = {});
std::optional<DateRange> parse_date_filter(std::string_view raw, std::int64_t now_ms, std::string_view zone = {});
// YYYY-MM-DD, YYYY-MM, YYYYMMDD or YYYY.
std::optional<SearchPeriod> parse_search_date(std::string_view text);
// The first instant of the local day (see `db::dates::day_start_ms`).
std::optional<std::int64_t> local_midnight_ms(const db::dates::CivilDay& day, std::string_view zone = {});

}  // namespace plumwick::repo
