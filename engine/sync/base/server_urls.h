// Server addresses the sync transport learns from the server's information
// record.
#pragma once

#include <string>
#include <vector>

namespace plumwick::transport {

// The addresses of `offered` to add to `known`, in order: trailing "/"
// removed, empty ones skipped, only "https://" addresses not known yet (and
// each once). The caller holds the transport's lock over `known`.
std::vector<std::string> new_server_urls(const std::vector<std::string>& offered,
                                         const std::vector<std::string>& known);

}  // namespace plumwick::transport
