// This application's link server on the desktop's runtime: it listens as
// "note", reads connections on the runtime's I/O threads and answers each
// request on the blocking pool through the process's action table
// (`link::dispatch()`, where the action handlers are registered).
#pragma once

#include "link/transport/server.h"

namespace plumwick::desktop {

class AppState;

// Starts the server once; logs "link: servidor del contrato listo", or
// "link: sin servidor (CODE)" and runs on without one (no retry). True when
// it listens. The server then runs for the life of the process.
bool start_link_server(AppState& st);

// The running server's handle; null before a successful start.
const link::ServerHandle* link_server_handle();

}  // namespace plumwick::desktop
