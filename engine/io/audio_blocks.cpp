#include "engine/io/audio_blocks.h"

#include "engine/io/text.h"

namespace plumwick::io {

bool is_audio_mime(std::string_view mime) {
  return (mime.size() >= 6 && mime.starts_with("audio/")) || mime == "application/ogg";
}

void retype_audio_blocks(std::vector<BlockRecord>& blocks,
                         const std::unordered_map<std::string, std::string>& audio_names) {
  if (audio_names.empty()) return;
  // Imported trees can nest deeply: an explicit stack, no recursion.
  std::vector<BlockRecord*> stack;
  for (BlockRecord& b : blocks) stack.push_back(&b);
  while (!stack.empty()) {
    BlockRecord& b = *stack.back();
    stack.pop_back();
    for (BlockRecord& k : b.kids) stack.push_back(&k);
    if (b.t != "file") continue;
    auto att = b.a.find("att");
    if (att == b.a.end() || !att->second.is_string()) continue;
    auto name = audio_names.find(*att->second.string_ptr());
    if (name == audio_names.end()) continue;
    b.t = "audio";
    if (b.text && !is_blank(rich_text::plain_text(*b.text))) continue;
    const std::string& file = name->second;
    const std::size_t dot = file.rfind('.');
    std::string caption = dot == std::string::npos ? file : file.substr(0, dot);
    b.text = caption.empty() ? RichText{} : RichText{Run::text_run(std::move(caption))};
  }
}

}  // namespace plumwick::io
