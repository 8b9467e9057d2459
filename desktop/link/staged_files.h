// Files that travel with link requests, on this application's side: reading
// a handed-over attachment out of the staging folder. Files staged for other
// applications go through `link::stage_file`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "link/message.h"

namespace plumwick::desktop {

// The content of a file staged for the request `message_id`: the path must
// lie, once every link is resolved, inside that request's own folder of the
// staging folder (denied "el adjunto no está en la carpeta de paso"
// otherwise, a missing file included); too_big above 50 MiB; io when it
// cannot be read.
link::LinkResult<std::vector<std::uint8_t>> read_request_attachment(std::string_view message_id,
                                                                    std::string_view path);

}  // namespace plumwick::desktop
