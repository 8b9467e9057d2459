// The "att" addresses: an attachment's bytes for the interface, by
// ACCOUNT/PAGE/ATT (each URI-component encoded), with byte ranges so media
// can seek. The native window's "att" scheme and the loopback server's
// "/att/" path both answer through `serve_attachment`.
//
// Every answer carries "X-Content-Type-Options: nosniff", a content security
// policy that lets nothing run, and CORS for the interface's own origin only.
// Types a browser would run as a document (HTML, XML, SVG) are sent as
// downloads ("content-disposition: attachment"), never rendered as a page of
// the interface's origin; an <img> still shows an SVG.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/byte_range.h"
#include "desktop/shell/file_answer.h"

namespace plumwick::desktop {

class AppState;

struct AttAddress {
  std::string account, page, att;
};

// The path's first three segments, percent-decoded (invalid UTF-8 becomes
// U+FFFD); none with fewer than three.
std::optional<AttAddress> parse_att_path(std::string_view path);
// The "Range" value when it is visible ASCII and tabs only; else none.
std::optional<std::string> usable_range(std::optional<std::string_view> raw);
// Whether a document of this type could run script when shown as a page.
bool is_active_type(std::string_view mime);

// The headers of an answered request, in order.
std::vector<std::pair<std::string, std::string>> attachment_headers(std::string_view mime,
                                                                     const shell::RangePlan& plan,
                                                                     std::string_view origin);
// A 400, 404 or 500 with an empty body.
shell::FileAnswer status_answer(int status, std::string_view origin);

// Answers one address on the state's runtime; `done` is called exactly once
// (500 when the work fails unexpectedly).
void serve_attachment(AppState& st, std::string_view path, std::optional<std::string> range, std::string origin,
                      shell::FileAnswerDone done);
// `serve_attachment` as the shells call it (the raw "Range" value checked
// first). `st` must outlive the shells.
shell::AttachmentSource attachment_source(AppState& st);

}  // namespace plumwick::desktop
