// The JSON document reader. A text that reads has one canonical form: the
// canonical and the pretty text both read back as the same value, and the
// positioned reader agrees with the plain one.
#include <string>

#include "crdt/json/json.h"
#include "crdt/json/json_record.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;

PLUMWICK_FUZZ_TARGET(json_document) {
  auto value = json::parse(data);
  auto doc = json::Document::parse(data);
  PW_FUZZ_CHECK(value.has_value() == doc.has_value(), "both readers accept the same texts");
  if (!value) {
    PW_FUZZ_CHECK(value.error() == doc.error(), "both readers report the same fault");
    return;
  }
  PW_FUZZ_CHECK(doc->value() == *value, "both readers read the same value");
  const std::string text = json::to_text(*value);
  auto again = json::parse(text);
  PW_FUZZ_CHECK(again.has_value(), "the canonical text reads");
  PW_FUZZ_CHECK(*again == *value, "the canonical text reads back as the value");
  PW_FUZZ_CHECK(json::to_text(*again) == text, "the canonical text is a fixed point");
  auto pretty = json::parse(json::to_pretty_text(*value));
  PW_FUZZ_CHECK(pretty.has_value() && *pretty == *value, "the pretty text reads back as the value");
}
