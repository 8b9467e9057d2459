/*
 * Turns each note that the XML reader hands over into one page and appends it to `ctx.notes`. A
 * note's resources are taken in first, because the markup conversion looks up their hashes to get
 * attachment ids. The hashes the converter met are then compared with the accepted resources, and
 * the rest are linked at the end. Files move into the page record last, after the block step has
 * read them. Warnings and the attachment count gather in the context across notes.
 */
#include "engine/import/notes.h"

#include <algorithm>

#include "engine/import/page_tree.h"
#include "engine/io/attachment_types.h"
#include "engine/io/html_entities.h"
#include "engine/io/text.h"
#include "engine/io/html_writer.h"
#include "engine/io/verified.h"

namespace plumwick::imports {

namespace iopt = io::page_tree;

std::optional<NoteMedia> resolve_note_media(const std::vector<NoteMedia>& accepted, std::string_view hash) {
  for (const NoteMedia& m : accepted) {
    if (m.hash == hash) return m;
  }
  return std::nullopt;
}

namespace {

// The text of note markup: its tags dropped, its references decoded.
std::string markup_text(std::string_view markup) {
  // Each tag leaves a space, so "a<br/>b" gives "a b" and not "ab". References are decoded only
  // after the tags are gone; otherwise a decoded "&lt;" would start a tag.
  std::string text;
  bool in_tag = false;
  for (char c : markup) {
    if (c == '<') {
      in_tag = true;
      text += ' ';
    } else if (c == '>' && in_tag) {
      in_tag = false;
    } else if (!in_tag) {
      text += c;
    }
  }
  return io::html::decode_entities(text);
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

void warn_once(EnexContext& ctx, std::string warning) {
  if (std::find(ctx.warnings.begin(), ctx.warnings.end(), warning) == ctx.warnings.end()) {
    ctx.warnings.push_back(std::move(warning));
  }
}

}  // namespace

void import_xml_notes(EnexContext& ctx, io::XmlNote note, std::uint64_t max_bytes) {
  std::vector<NoteMedia> accepted;
  std::vector<iopt::AttachmentFile> files;
  std::size_t n = 0;
  for (io::XmlResource& res : note.resources) {
    ++n;
    // Resources with an equal hash share the first one's attachment. `n` has already counted the
    // duplicate, so default names follow the position in the note.
    if (resolve_note_media(accepted, res.hash)) continue;
    // A resource of exactly `max_bytes` still passes. A skipped one never enters `accepted`, so
    // the markup's references to it resolve to nothing.
    if (res.data.size() > max_bytes) {
      const std::string shown = res.file_name ? *res.file_name : "resource " + std::to_string(n);
      warn_once(ctx, note.title + ": " + shown + " too large (" + std::to_string(res.data.size()) + " bytes)");
      continue;
    }
    iopt::AttachmentFile file;
    file.name = res.file_name ? *res.file_name : iopt::default_attachment_name(n - 1, res.mime);
    const bool image = iopt::is_image_mime(res.mime);
    // Stated dimensions win, but only as a pair; otherwise an image is measured from its bytes,
    // which must happen before `res.data` is moved away.
    if (res.width && res.height) {
      file.pixel_size = std::pair{*res.width, *res.height};
    } else if (image) {
      file.pixel_size = iopt::image_size(res.data);
    }
    file.id = ctx.new_id();
    file.mime = res.mime;
    file.bytes = std::move(res.data);
    accepted.push_back({res.hash, file.id, file.name, image});
    files.push_back(std::move(file));
  }

  io::html::HtmlConverter conv;
  conv.resolver = [&](std::string_view hash) -> std::optional<io::html::MediaRef> {
    auto m = resolve_note_media(accepted, hash);
    if (!m) return std::nullopt;
    return io::html::MediaRef{m->id, m->name, m->is_image};
  };
  std::string md = io::html::html_to_markdown(conv, note.content);
  // A note holding nothing but media can have blank text too, so the fallback also requires that
  // the converter met no hash.
  if (blank(md) && conv.media_hashes.empty()) {
    // Markup the converter could not read still brings its text.
    const std::string text = markup_text(note.content);
    if (!blank(text)) {
      std::string escaped;
      for (const std::string& line : io::kt::split_lines(text)) {
        if (blank(line)) continue;
        // Escaping keeps plain text from being read as Markdown, and the blank line makes each
        // source line its own paragraph.
        escaped += io::html::escape_line_start(io::html::escape_text(io::trim(line))) + "\n\n";
      }
      md = std::move(escaped);
      warn_once(ctx, note.title + ": marcado de la nota ilegible; se importa su texto");
    }
  }
  std::vector<std::string> links;
  for (const NoteMedia& m : accepted) {
    if (std::find(conv.media_hashes.begin(), conv.media_hashes.end(), m.hash) != conv.media_hashes.end()) continue;
    links.push_back(std::string(m.is_image ? "!" : "") + "[" + m.name + "](att:" + m.id + ")");
  }
  if (!links.empty()) {
    std::size_t end = md.size();
    // Trailing space goes so that one blank line separates text and links. With an empty text the
    // leading newlines this leaves are trimmed below.
    while (end > 0 && (md[end - 1] == ' ' || md[end - 1] == '\t' || md[end - 1] == '\n' || md[end - 1] == '\r')) {
      --end;
    }
    std::string joined;
    for (std::size_t i = 0; i < links.size(); ++i) joined += (i > 0 ? "\n" : "") + links[i];
    md = md.substr(0, end) + "\n\n" + joined;
  }
  ctx.attachments += files.size();

  const std::size_t first = md.find_first_not_of('\n');
  const std::size_t last = md.find_last_not_of('\n');
  md = first == std::string::npos ? std::string() : md.substr(first, last - first + 1);
  std::vector<BlockRecord> blocks = io::to_blocks::markdown_to_blocks_verified(md, false).blocks;
  blocks = iopt::mark_audio_attachments(std::move(blocks), files);

  page_tree::ImportedPage page;
  repo::PageRecord& rec = page.page;
  rec.id = ctx.new_id();
  rec.title = std::move(note.title);
  rec.source_url = std::move(note.source);
  rec.tags = std::move(note.tags);
  // Either date stands in for the other; both stay empty when the note has neither.
  rec.created = note.created ? note.created : note.updated;
  rec.updated = note.updated ? note.updated : note.created;
  if (note.reminder) rec.reminder = Reminder{*note.reminder, note.reminder_done.has_value()};
  rec.blocks = std::move(blocks);
  for (iopt::AttachmentFile& f : files) {
    repo::PageRecordAttachment a;
    if (f.pixel_size) {
      a.w = f.pixel_size->first;
      a.h = f.pixel_size->second;
    }
    a.id = std::move(f.id);
    a.name = std::move(f.name);
    a.mime = std::move(f.mime);
    a.content = std::move(f.bytes);
    rec.attachments.push_back(std::move(a));
  }
  std::vector<page_tree::ImportedPage> one;
  one.push_back(std::move(page));
  page_tree::confine_page_targets(one, io::KnownTargets{{*one.front().page.id}, {}});
  ctx.notes.push_back(std::move(one.front()));
}

Result<void> read_note_export(std::istream& in, EnexContext& ctx) {
  // When the reader fails, its error is returned and the notes converted so far stay in
  // `ctx.notes`.
  return io::read_xml_notes(
      in, [&](io::XmlNote note) { import_xml_notes(ctx, std::move(note)); },
      [&](std::string warning) { warn_once(ctx, std::move(warning)); });
}

}  // namespace plumwick::imports
