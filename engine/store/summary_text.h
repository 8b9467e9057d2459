// The page list row's JSON text written straight from the summary, for
// answers of many rows: the same bytes as `json::to_text(to_json(summary))`
// without a value tree in between.
#pragma once

#include <string>

#include "engine/store/page_index.h"

namespace plumwick::store {

// Appends the summary's JSON object (see `to_json(const PageSummary&)`).
void append_json(const PageSummary& summary, std::string& out);

// The JSON array of the summaries, in their order.
template <class Rows>
std::string summaries_text(const Rows& rows) {
  std::string out;
  out.reserve(rows.size() * 512 + 2);
  out.push_back('[');
  bool first = true;
  for (const PageSummary& row : rows) {
    if (!first) out.push_back(',');
    first = false;
    append_json(row, out);
  }
  out.push_back(']');
  return out;
}

}  // namespace plumwick::store
