// The bookmark preview's reading of a fetched page: any text gives a title
// and description (or none), each valid UTF-8 when the page is, without
// white space at either end, and taken from the first 200,000 bytes only.
#include <string>

#include "crdt/units/text_units.h"
#include "engine/io/page_meta.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;

PLUMWICK_FUZZ_TARGET(page_meta) {
  const io::PageMeta meta = io::page_meta(data);
  for (const auto* field : {&meta.title, &meta.description}) {
    if (!*field) continue;
    PW_FUZZ_CHECK((*field)->size() <= std::min<std::size_t>(data.size(), 200'000), "a field comes from the head");
    if (utf::is_valid(data)) {
      PW_FUZZ_CHECK(utf::is_valid(**field), "valid text gives valid fields");
      PW_FUZZ_CHECK(utf::trim_white_space(**field) == **field, "fields are trimmed");
    }
  }
  if (meta.title && !data.empty()) PW_FUZZ_CHECK(io::page_meta(data).title == meta.title, "the reading is stable");
}
