// The profile photo commands: a preview of a picked picture for the crop
// dialog, setting the photo from a square of it, removing it, and the photos
// of every known user. None of them talks to the server: the next sync pass
// publishes the change.
#include <fmt/format.h>

#include <map>

#include "common/log.h"
#include "desktop/cmd_app/app_commands.h"
#include "desktop/lib/account_command.h"
#include "desktop/lib/commands.h"
#include "desktop/state/app_state.h"
#include "desktop/state/sync_side.h"
#include "engine/avatar/avatar_images.h"
#include "engine/avatar/avatar_records.h"
#include "engine/avatar/picture_preview.h"
#include "engine/media/decode_picture.h"
#include "engine/repo/repo.h"

namespace plumwick::desktop {

namespace {

constexpr std::string_view kAvatarLog = "plumwick_desktop_lib::cmd_avatar";

// "crop": {x, y, size}, all three numbers; null or absent: none.
Result<std::optional<avatar::Crop>> read_crop(const Args& args) {
  const json::Value v = args.opt_value("crop");
  if (v.is_null()) return std::optional<avatar::Crop>();
  if (!v.as_object()) return std::unexpected(args.invalid("crop", "expected an object {x, y, size}"));
  const Args crop(args.command(), v);
  avatar::Crop c;
  c.x = PW_TRY(crop.f64("x"));
  c.y = PW_TRY(crop.f64("y"));
  c.size = PW_TRY(crop.f64("size"));
  return std::optional(c);
}

// Wakes the account's scheduler once, so its next pass publishes the change.
void wake_for_avatar(const AccountPtr& ws) {
  if (auto side = ws->sync()) side->sync_now();
}

json::Value avatar_entry_json(const avatar::AvatarUrls& urls) {
  json::Object o;
  o.insert("h", json::Value(urls.h));
  o.insert("small", json::Value(urls.small));
  o.insert("large", urls.large ? json::Value(*urls.large) : json::Value());
  return json::Value(std::move(o));
}

}  // namespace

void register_avatar_commands(CommandTable& t) {
  t.add("avatar_preview", [](Call& c) -> CommandResult {
    const std::string path = PW_TRY(c.args.text("path"));
    const avatar::AvatarPreview p = PW_TRY(avatar::picture_preview(path));
    json::Object o;
    o.insert("url", json::Value(p.url));
    o.insert("w", json::Value(std::uint64_t{p.width}));
    o.insert("h", json::Value(std::uint64_t{p.height}));
    return json::Value(std::move(o));
  });

  t.add("avatar_set", [](Call& c) -> CommandResult {
    const AccountPtr ws = PW_TRY(named_account(c));
    const std::string path = PW_TRY(c.args.text("path"));
    const auto crop = PW_TRY(read_crop(c.args));
    // The picture work is done before the repository is locked.
    const media::Picture picture = PW_TRY(media::load_picture(path));
    const avatar::AvatarImages photo = PW_TRY(avatar::make_avatar_images(picture, crop));
    auto stored = PW_TRY(ws->with_repo([&](repo::Repo& r) { return avatar::avatar_set_local(r, photo); }));
    if (!stored) return std::unexpected(Error(stored.error().message));
    wake_for_avatar(ws);
    PW_LOG_INFO(kAvatarLog, "foto de perfil cambiada ({} B + {} B)", photo.large.size(), photo.small.size());
    return json::Value();
  });

  t.add("avatar_remove", [](Call& c) -> CommandResult {
    const AccountPtr ws = PW_TRY(named_account(c));
    auto removed = PW_TRY(ws->with_repo([](repo::Repo& r) { return avatar::avatar_set_local(r, std::nullopt); }));
    (void)removed;  // a failed record write is not reported
    wake_for_avatar(ws);
    return json::Value();
  });

  t.add("avatars_view", [](Call& c) -> CommandResult {
    std::map<std::string, avatar::AvatarUrls> merged;
    for (const AccountPtr& ws : c.st.workspaces()) {
      auto table = ws->with_repo([](repo::Repo& r) { return avatar::avatar_table(r, r.user_id()); });
      if (!table) continue;
      for (auto& [user, urls] : *table) merged.emplace(user, std::move(urls));
    }
    json::Object out;
    for (const auto& [user, urls] : merged) out.insert(user, avatar_entry_json(urls));
    return json::Value(std::move(out));
  });
}

}  // namespace plumwick::desktop
