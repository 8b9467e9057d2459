/*
 * Turns small structs into JSON objects and back, with each member name spelled out by hand. A
 * reader takes its members from one json::Record without checking them singly, then asks finish()
 * for the verdict, so a half-filled struct never reaches the caller. The writers build their
 * objects in the listed order.
 */
#include "desktop/json/records.h"

#include "crdt/json/json_record.h"

namespace plumwick::desktop::bridge {

json::Object WinState::serialize() const {
  return json::Object{{"x", x}, {"y", y}, {"w", w}, {"h", h}, {"maximized", maximized}};
}

Result<WinState> WinState::deserialize(const json::Value& value) {
  json::Record r(value, "WinState", 5);
  WinState s;
  s.x = r.req<std::int32_t>("x");
  s.y = r.req<std::int32_t>("y");
  s.w = r.req<std::uint32_t>("w");
  s.h = r.req<std::uint32_t>("h");
  s.maximized = r.req<bool>("maximized");
  PW_TRY(r.finish());
  return s;
}

Result<Crop> Crop::deserialize(const json::Value& value) {
  json::Record r(value, "Crop", 3);
  Crop c;
  c.x = r.req<double>("x");
  c.y = r.req<double>("y");
  c.size = r.req<double>("size");
  PW_TRY(r.finish());
  return c;
}

Result<PickReq> PickReq::deserialize(const json::Value& value) {
  json::Record r(value, "PickReq", 7);
  PickReq p;
  p.kind = r.req<std::string>("kind");
  p.purpose = r.req<std::string>("purpose");
  p.title = r.req<std::string>("title");
  p.filter_name = r.opt<std::string>("filterName");
  p.extensions = r.opt<std::vector<std::string>>("extensions");
  // A missing flag reads as false here, while the optional members beside it stay empty.
  p.multiple = r.get_or<bool>("multiple", false);
  p.name = r.opt<std::string>("name");
  PW_TRY(r.finish());
  return p;
}

json::Object backlink_json(const repo::Backlink& link) {
  return json::Object{{"src", store::to_json(link.src)}, {"blockId", link.block_id}, {"kind", link.kind}};
}

json::Object ChildSummary::serialize() const {
  json::Value base = store::to_json(page);
  // Held in a local so that its object can be moved out instead of copied.
  json::Object o = base.as_object() ? std::move(*base.as_object()) : json::Object{};
  // The flag is derived from the count, so the two cannot disagree: 3 gives true and 3, 0 gives
  // false and 0.
  o.insert("hasChildren", child_count != 0);
  o.insert("childCount", child_count);
  return o;
}

Result<app::AppFile> set_setting(app::AppEnv& env, std::string_view key, json::Value value) {
  return env.update([&](app::AppFile& file) { file.settings.insert(std::string(key), std::move(value)); });
}

}  // namespace plumwick::desktop::bridge
