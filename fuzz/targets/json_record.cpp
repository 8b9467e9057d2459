// The strict record reader, over a record of every field kind: required,
// optional and defaulted fields, nested records, lists, both the object and
// the array form, unknown fields denied. A fault of a positioned document
// names its line and column and is the fault the plain value gives, or a
// repeated key, which only the text shows. An array longer than its record
// reads from text as trailing characters, as a wire record's reader reports
// it, and from a plain value as a length fault.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crdt/json/json_record.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;

namespace {

struct Inner {
  std::string name;
  std::optional<std::int32_t> count;
};

struct Outer {
  std::uint64_t id = 0;
  std::string text;
  bool flag = false;
  double ratio = 0;
  std::optional<std::int64_t> since;
  std::vector<std::string> tags;
  std::vector<Inner> items;
  std::optional<Inner> extra;
  std::uint8_t small = 0;
};

Result<Inner> read_inner(const json::Node& n) {
  json::Record r(n, "Inner", 2);
  Inner in;
  in.name = r.req<std::string>("name");
  in.count = r.opt<std::int32_t>("count");
  PW_TRY(r.deny_unknown().finish());
  return in;
}

Result<Outer> read_outer(const json::Node& n) {
  json::Record r(n, "Outer", 9);
  Outer o;
  o.id = r.req<std::uint64_t>("id");
  o.text = r.req<std::string>("text");
  o.flag = r.get_or<bool>("flag", false);
  o.ratio = r.get_or<double>("ratio", 1.0);
  o.since = r.opt<std::int64_t>("since");
  o.tags = r.get_or<std::vector<std::string>>("tags", {});
  o.items = r.req("items", json::list_of(read_inner));
  o.extra = r.opt("extra", read_inner);
  o.small = r.get_or<std::uint8_t>("small", 0);
  PW_TRY(r.deny_unknown().finish());
  return o;
}

}  // namespace

PLUMWICK_FUZZ_TARGET(json_record) {
  auto doc = json::Document::parse(data);
  if (!doc) return;
  auto positioned = read_outer(doc->root());
  // Without positions the repeated keys of the text are unknown (the value
  // holds the last one), so the plain reading finds every fault but those.
  auto plain = read_outer(json::Node(doc->value()));
  PW_FUZZ_CHECK(!positioned.has_value() || plain.has_value(), "what reads with positions reads without");
  if (positioned) return;
  const std::string& fault = positioned.error().message;
  PW_FUZZ_CHECK(fault.find(" at line ") != std::string::npos, "a fault in a document names its position");
  if (plain || fault.starts_with("duplicate field")) return;
  const std::string& plain_fault = plain.error().message;
  if (fault.starts_with("trailing characters"))
    PW_FUZZ_CHECK(plain_fault.starts_with("invalid length ") && plain_fault.ends_with(", expected fewer elements in array"),
                  "trailing characters in the text are the plain value's extra elements");
  else
    PW_FUZZ_CHECK(fault.starts_with(plain_fault), "the positioned fault is the plain one, placed");
}
