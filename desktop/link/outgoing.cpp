/*
 * Sends one request to another application and flattens its outcome into a result or a single
 * error text. `send_request` makes the message id, has `stage_attachments` replace the payload's
 * file paths with staged copies under that id, and only then makes the call. A staging error
 * therefore ends the request before anything is sent.
 */
#include "desktop/link/outgoing.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "crdt/units/ids.h"
#include "desktop/link/staged_files.h"
#include "desktop/link/suite_link.h"
#include "link/payload.h"
#include "link/staging.h"

namespace plumwick::desktop {

namespace fs = std::filesystem;

// Edits the payload in place. An error part way through leaves the earlier elements already
// rewritten, so the payload should not be sent after a failure.
Result<void> stage_attachments(json::Value& payload, std::string_view message_id) {
  json::Object* obj = payload.as_object();
  json::Value* list = obj ? obj->find("attachments") : nullptr;
  json::Array* items = list ? list->as_array() : nullptr;
  if (!items) return {};
  for (json::Value& item : *items) {
    json::Object* att = item.as_object();
    json::Value* path_value = att ? att->find("path") : nullptr;
    const std::string* path_text = path_value ? path_value->string_ptr() : nullptr;
    // Elements without a text path are left as they are and still travel with the payload.
    if (!path_text) continue;
    const fs::path path(*path_text);
    std::string name;
    const json::Value* name_value = att->find("name");
    if (const std::string* n = name_value ? name_value->string_ptr() : nullptr) {
      name = *n;
    } else {
      // Without a text "name" the path's last part serves: "/home/u/a.pdf" gives "a.pdf".
      name = path.filename().string();
    }
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return err(ec.message());
    // Tested on the file's size before the read, because the whole content is then held in memory.
    if (size > link::kMaxAttachmentBytes) return std::unexpected(link::LinkError::too_big(size).to_error());
    std::ifstream in(path, std::ios::binary);
    if (!in) return err(std::error_code(errno, std::generic_category()).message());
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return err(std::error_code(errno, std::generic_category()).message());
    auto staged = link::stage_file(message_id, name, bytes);
    if (!staged) return std::unexpected(staged.error().to_error());
    *path_value = json::Value(staged->string());
    (*att)["size"] = json::Value(static_cast<std::uint64_t>(bytes.size()));
  }
  return {};
}

Result<json::Value> send_request(std::string_view app, std::string_view action, json::Value payload) {
  const std::string id = ids::new_uuid();
  PW_TRY(stage_attachments(payload, id));
  // Uses the id the files were staged under; the receiver looks attachments up by the request's
  // id.
  auto reply = suite_link()->request(app, action, payload, id);
  if (!reply) return std::unexpected(reply.error().to_error());
  // Success without a result gives JSON null, while an error reply becomes text such as "busy: try
  // later".
  if (reply->ok) return reply->result.value_or(json::Value());
  if (!reply->error) return err("error");
  return err(reply->error->code + ": " + reply->error->msg);
}

}  // namespace plumwick::desktop
