// Server information ("/v2/info"): every member may be missing and takes an
// empty value; null is accepted only for `publicUrl`, `certSha256` and
// `usernames`. `ServerView` is the interface's summary of the server.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/proto/codec.h"

namespace plumwick::proto {

struct ServerInfoV2 {
  std::vector<std::int64_t> protocols;
  std::string name;
  std::string server_version;
  std::int64_t max_object_bytes = 0;
  std::int64_t max_blob_chunk_bytes = 0;
  std::int64_t max_page_limit = 0;
  bool registration_open = false;
  std::vector<std::string> urls;
  std::map<std::string, std::string> min_client;
  std::optional<std::string> public_url;
  std::string registration;
  std::int64_t max_change_bytes = 0;
  std::int64_t max_snapshot_bytes = 0;
  std::optional<std::string> cert_sha256;
  std::optional<bool> usernames;
  bool operator==(const ServerInfoV2&) const = default;
};

// Written with every key; `publicUrl` null when none.
struct ServerView {
  std::optional<std::string> public_url;
  std::string registration;
  bool teams = false;
  bool usernames = false;
  std::string server_version;
  bool operator==(const ServerView&) const = default;
};

// The summary of `info`; `teams` says whether listing the members of the
// personal space succeeded.
ServerView server_view(const ServerInfoV2& info, bool teams);

template <>
struct Members<ServerInfoV2> {
  static constexpr std::string_view name = "ServerInfoV2";
  static auto members() {
    using S = ServerInfoV2;
    return std::tuple{def("protocols", &S::protocols),
                      def("name", &S::name),
                      def("serverVersion", &S::server_version),
                      def("maxObjectBytes", &S::max_object_bytes),
                      def("maxBlobChunkBytes", &S::max_blob_chunk_bytes),
                      def("maxPageLimit", &S::max_page_limit),
                      def("registrationOpen", &S::registration_open),
                      def("urls", &S::urls),
                      def("minClient", &S::min_client),
                      opt("publicUrl", &S::public_url),
                      def("registration", &S::registration),
                      def("maxChangeBytes", &S::max_change_bytes),
                      def("maxSnapshotBytes", &S::max_snapshot_bytes),
                      opt("certSha256", &S::cert_sha256),
                      opt("usernames", &S::usernames)};
  }
};

template <>
struct Members<ServerView> {
  static constexpr std::string_view name = "ServerView";
  static auto members() {
    using V = ServerView;
    return std::tuple{opt_null("publicUrl", &V::public_url), req("registration", &V::registration),
                      req("teams", &V::teams), req("usernames", &V::usernames),
                      req("serverVersion", &V::server_version)};
  }
};

PW_PROTO_EXTERN(ServerInfoV2);
PW_PROTO_EXTERN(ServerView);

}  // namespace plumwick::proto
