// The XML note export reader and the note import: any bytes read to an end
// or a reader error, every resource's hash is the MD5 of its data, and every
// note becomes one page.
#include <sstream>
#include <string>

#include "engine/import/notes.h"
#include "engine/io/xml_notes.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;

PLUMWICK_FUZZ_TARGET(xml_notes) {
  std::istringstream in{std::string(data)};
  imports::EnexContext ctx;
  int n = 0;
  ctx.new_id = [&n] { return "id-" + std::to_string(++n); };
  std::size_t notes = 0;
  auto r = io::read_xml_notes(in, [&](io::XmlNote note) {
    for (const io::XmlResource& res : note.resources) {
      PW_FUZZ_CHECK(res.hash == io::md5_hex(res.data), "a resource carries the hash of its data");
    }
    ++notes;
    imports::import_xml_notes(ctx, std::move(note));
  });
  (void)r;
  PW_FUZZ_CHECK(ctx.notes.size() == notes, "one page per note");
}
