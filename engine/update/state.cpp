/*
 * Renders an UpdateState in two forms, JSON for the interface and a one-line diagnostic text for
 * the console. Both visit the variant with one lambda per alternative, and small helpers give
 * optional fields their null or None form.
 */
#include "engine/update/state.h"

#include <cstdio>

namespace plumwick::update {
namespace {

// Merges several lambdas into one callable so std::visit can choose by type. An alternative added
// to UpdateState without a matching lambda fails to compile in both functions below.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the lambdas' types be deduced from the braces.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

json::Value opt_json(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }
json::Value opt_json(const std::optional<std::uint64_t>& v) { return v ? json::Value(*v) : json::Value(); }

// Quotes text so that it stays on one line and its end is visible. Bytes from 0x80 up pass
// unchanged, so UTF-8 such as "Ó" remains readable. The loop variable must be unsigned: as a
// negative char those bytes would fall below 0x20 and be escaped.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Some("x") and None keep a present but empty string distinct from an absent one.
std::string opt_text(const std::optional<std::string>& v) { return v ? "Some(" + debug_quoted(*v) + ")" : "None"; }
std::string opt_text(const std::optional<std::uint64_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : "None";
}

}  // namespace

// The "state" tag tells the reader which other fields to expect.
json::Value to_json(const UpdateState& state) {
  return std::visit(
      Overloaded{
          [](const Idle&) { return json::Value(json::Object{{"state", "idle"}}); },
          [](const Checking&) { return json::Value(json::Object{{"state", "checking"}}); },
          [](const UpToDate& s) { return json::Value(json::Object{{"state", "upToDate"}, {"at", s.at}}); },
          [](const Available& s) {
            return json::Value(json::Object{{"state", "available"},
                                            {"version", s.version},
                                            {"notes", s.notes},
                                            {"kind", opt_json(s.kind)},
                                            {"page", opt_json(s.page)},
                                            {"size", opt_json(s.size)}});
          },
          [](const Downloading& s) {
            return json::Value(json::Object{
                {"state", "downloading"}, {"version", s.version}, {"done", s.done}, {"total", s.total}});
          },
          [](const Ready& s) {
            return json::Value(json::Object{{"state", "ready"}, {"version", s.version}, {"path", s.path}});
          },
          [](const Failed& s) { return json::Value(json::Object{{"state", "failed"}, {"error", s.error}}); },
      },
      state);
}

std::string diagnostic_text(const UpdateState& state) {
  return std::visit(
      Overloaded{
          [](const Idle&) { return std::string("Idle"); },
          [](const Checking&) { return std::string("Checking"); },
          [](const UpToDate& s) { return "UpToDate { at: " + std::to_string(s.at) + " }"; },
          [](const Available& s) {
            return "Available { version: " + debug_quoted(s.version) + ", notes: " + debug_quoted(s.notes) +
                   ", kind: " + opt_text(s.kind) + ", page: " + opt_text(s.page) + ", size: " + opt_text(s.size) +
                   " }";
          },
          [](const Downloading& s) {
            return "Downloading { version: " + debug_quoted(s.version) + ", done: " + std::to_string(s.done) +
                   ", total: " + std::to_string(s.total) + " }";
          },
          [](const Ready& s) { return "Ready { version: " + debug_quoted(s.version) + ", path: " + debug_quoted(s.path) + " }"; },
          [](const Failed& s) { return "Failed { error: " + debug_quoted(s.error) + " }"; },
      },
      state);
}

}  // namespace plumwick::update
