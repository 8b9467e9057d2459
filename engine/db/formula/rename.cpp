#include "engine/db/formula/rename.h"

#include <algorithm>

#include "crdt/units/text_units.h"
#include "engine/db/formula/types.h"

namespace plumwick::formula {

namespace {

bool is_list_function(std::string_view name) {
  static constexpr std::string_view kNames[] = {"map", "filter", "find", "findIndex", "some", "every", "count", "sort"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

BoundNames with(const BoundNames& bound, std::initializer_list<std::string_view> names) {
  BoundNames out = bound;
  for (std::string_view n : names) out.emplace(n);
  return out;
}

// Applies the edits (sorted by start, largest first; equal edits once) to
// `source`, whose offsets count UTF-16 units. Bytes outside the edits are
// kept as they are, malformed ones included.
std::string apply_edits(std::string_view source, std::vector<TextEdit> edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const TextEdit& a, const TextEdit& b) { return a.start > b.start; });
  edits.erase(std::unique(edits.begin(), edits.end()), edits.end());
  // The byte position of every UTF-16 offset that starts a character, read
  // the way the lexer reads the text.
  std::vector<std::size_t> byte_at;
  std::size_t i = 0;
  while (i < source.size()) {
    const std::size_t at = i;
    const char32_t c = utf::next_or_replacement(source, i);
    byte_at.push_back(at);
    if (utf::is_astral(c)) byte_at.push_back(at);
  }
  byte_at.push_back(source.size());
  std::string out(source);
  std::int32_t limit = static_cast<std::int32_t>(byte_at.size());
  for (const TextEdit& e : edits) {
    // Offsets come from the parse of this text; anything else is skipped,
    // as is an edit overlapping one already applied.
    if (e.start < 0 || e.end < e.start || e.end >= static_cast<std::int32_t>(byte_at.size()) || e.end > limit)
      continue;
    const std::size_t from = byte_at[static_cast<std::size_t>(e.start)];
    const std::size_t to = byte_at[static_cast<std::size_t>(e.end)];
    out.replace(from, to - from, e.text);
    limit = e.start;
  }
  return out;
}

std::string rewrite_references(ParseCache& cache, std::string_view source, const ReferenceRewrite& rewrite) {
  ParseResult tree = parse_cached(cache, source);
  if (!tree) return std::string(source);
  std::vector<TextEdit> edits;
  collect_references(**tree, {}, rewrite, edits);
  if (edits.empty()) return std::string(source);
  return apply_edits(source, std::move(edits));
}

}  // namespace

void collect_references(const Expr& node, const BoundNames& bound, const ReferenceRewrite& rewrite,
                        std::vector<TextEdit>& edits) {
  const auto walk = [&](const Expr& child, const BoundNames& scope) { collect_references(child, scope, rewrite, edits); };
  const std::vector<Expr>& args = node.children;
  switch (node.kind) {
    case Expr::Kind::Name: {
      if (bound.contains(node.name()) || node.name() == "e" || node.name() == "pi") return;
      std::optional<std::string> name = rewrite(node.name());
      // A bare name that a local binding here would capture is written
      // prop("…") instead.
      if (name) edits.push_back(TextEdit{node.start, node.end, reference_text(*name, !bound.contains(*name))});
      return;
    }
    case Expr::Kind::Prop:
      if (std::optional<std::string> name = rewrite(node.name()))
        edits.push_back(TextEdit{node.start, node.end, reference_text(*name, false)});
      return;
    case Expr::Kind::Number:
    case Expr::Kind::Text:
    case Expr::Kind::Bool: return;
    case Expr::Kind::List:
    case Expr::Kind::Prefix:
    case Expr::Kind::Infix:
    case Expr::Kind::Cond:
      for (const Expr& child : args) walk(child, bound);
      return;
    case Expr::Kind::Call: break;
  }
  const std::string& name = node.name();
  if (name == "let" && args.size() == 3 && args[0].kind == Expr::Kind::Name) {
    walk(args[1], bound);
    walk(args[2], with(bound, {args[0].name()}));
  } else if (name == "lets" && args.size() > 2) {
    BoundNames scope = bound;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
      walk(args[i + 1], scope);
      if (args[i].kind == Expr::Kind::Name) scope.emplace(args[i].name());
    }
    walk(args.back(), scope);
  } else if (is_list_function(name) && args.size() >= 2) {
    walk(args[0], bound);
    const BoundNames inner = with(bound, {"current", "index"});
    for (std::size_t i = 1; i < args.size(); ++i) walk(args[i], inner);
  } else {
    for (const Expr& child : args) walk(child, bound);
  }
}

std::string rename_property(ParseCache& cache, std::string_view source, std::span<const PropDef> props,
                            std::string_view prop_id, std::string_view new_name) {
  std::vector<PropDef> renamed(props.begin(), props.end());
  for (PropDef& p : renamed)
    if (p.id == prop_id) p.name = std::string(new_name);
  const auto finds = [&](std::string_view text, const PropDef& wanted) {
    const PropDef* found = find_property(renamed, text);
    return found && found->id == wanted.id;
  };
  return rewrite_references(cache, source, [&](std::string_view ref) -> std::optional<std::string> {
    const PropDef* before = find_property(props, ref);
    if (!before) return std::nullopt;
    if (before->id == prop_id) return std::string(new_name);
    // Another property's reference stays with it; where the new name would
    // take it over, it is written with a text that still finds it.
    if (finds(ref, *before)) return std::nullopt;
    if (finds(before->name, *before)) return before->name;
    if (finds(before->id, *before)) return before->id;
    return std::nullopt;
  });
}

std::string rename_property(ParseCache& cache, std::string_view source, std::string_view old_name,
                            std::string_view new_name) {
  return rewrite_references(cache, source, [&](std::string_view ref) -> std::optional<std::string> {
    if (ref == old_name) return std::string(new_name);
    return std::nullopt;
  });
}

}  // namespace plumwick::formula
