/*
 * Reads a selection endpoint in steps: path items become texts, the texts pick the edit target,
 * then element and side are added. A part that is present but unreadable refuses the whole
 * endpoint.
 */
#include "engine/repo/presence.h"

#include <string>
#include <vector>

namespace plumwick::presence {

namespace {

std::optional<std::vector<std::string>> path_texts(const json::Value* p) {
  const json::Array* items = p ? p->as_array() : nullptr;
  if (!items) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(items->size());
  for (const json::Value& v : *items) {
    if (auto s = v.as_string()) {
      out.emplace_back(*s);
    } else if (v.is_number()) {
      // Numbers and booleans are taken as text, so ["b", 12, "t"] reads as "b", "12", "t"; null,
      // arrays and objects refuse the path.
      out.push_back(json::to_text(v));
    } else if (auto b = v.as_bool()) {
      out.push_back(*b ? "true" : "false");
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<EditTarget> target_of(const std::vector<std::string>& p) {
  if (p.size() == 1 && p[0] == "title") return EditTarget::title();
  if (p.size() == 3 && p[2] == "t") {
    if (p[0] == "prop") return EditTarget::prop(p[1]);
    if (p[0] == "b") return EditTarget::block(p[1]);
  }
  if (p.size() == 4 && p[0] == "b" && p[2] == "cell") return EditTarget::cell(p[1], p[3]);
  return std::nullopt;
}

}  // namespace

std::optional<SelectionEndpoint> read_endpoint(const json::Value& endpoint) {
  const auto path = path_texts(endpoint.find("p"));
  if (!path) return std::nullopt;
  auto target = target_of(*path);
  if (!target) return std::nullopt;
  SelectionEndpoint out;
  out.target = std::move(*target);
  // A missing or non-string "e" leaves the element empty, but a string that is no operation id
  // refuses the endpoint.
  if (const json::Value* e = endpoint.find("e"); e && e->is_string()) {
    out.element = ids::parse_op_id(*e->as_string());
    if (!out.element) return std::nullopt;
  }
  // Without a string here the side stays "a".
  if (const json::Value* s = endpoint.find("s"); s && s->is_string()) {
    const std::string_view side = *s->as_string();
    if (side != "a" && side != "b") return std::nullopt;
    out.side_a = side == "a";
  }
  return out;
}

}  // namespace plumwick::presence
