// The native window's "att" scheme: WebKitGTK asks, the attachment source
// answers on the background runtime, and the answer goes back to the web
// view on the main loop, its body streamed from the file.
#pragma once

#include <string>

#include "desktop/shell/file_answer.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace plumwick::desktop::shell {

// Registers "att" on the context (main thread). `origin` is the interface's
// own origin, the only one allowed to read the answers.
void register_att_scheme(WebKitWebContext* context, AttachmentSource source, std::string origin);

}  // namespace plumwick::desktop::shell
