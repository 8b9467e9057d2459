// Device list records: one device as the server describes it, the list
// answer, the rename body, and the interface's view of a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/proto/codec.h"
#include "engine/proto/device_cert.h"

namespace plumwick::proto {

struct DeviceInfoV2 {
  std::string id;
  std::string name;
  std::string platform;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_seen_at;
  std::optional<std::int64_t> revoked_at;
  bool current = false;  // the server's mark; not used by this system
  std::optional<DeviceCertDto> cert;
  bool operator==(const DeviceInfoV2&) const = default;
};

struct DeviceListResponseV2 {
  std::vector<DeviceInfoV2> devices;
  bool operator==(const DeviceListResponseV2&) const = default;
};

struct DeviceUpdateRequest {
  std::string name;
  std::optional<DeviceCertDto> cert;
  bool operator==(const DeviceUpdateRequest&) const = default;
};

// Written with every key; an absent `lastSeenAt` as null.
struct DeviceView {
  std::string id;
  std::string name;
  std::string platform;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_seen_at;
  bool current = false;
  bool operator==(const DeviceView&) const = default;
};

// The devices that are not revoked, in the server's order; `current` marks
// the one whose id is `own_device_id`, byte for byte.
std::vector<DeviceView> devices_to_views(const std::vector<DeviceInfoV2>& devices, std::string_view own_device_id);

template <>
struct Members<DeviceInfoV2> {
  static constexpr std::string_view name = "DeviceInfoV2";
  static auto members() {
    using D = DeviceInfoV2;
    return std::tuple{req("id", &D::id),
                      req("name", &D::name),
                      req("platform", &D::platform),
                      def("createdAt", &D::created_at),
                      opt("lastSeenAt", &D::last_seen_at),
                      opt("revokedAt", &D::revoked_at),
                      def("current", &D::current),
                      opt("cert", &D::cert)};
  }
};

template <>
struct Members<DeviceListResponseV2> {
  static constexpr std::string_view name = "DeviceListResponseV2";
  static auto members() { return std::tuple{req("devices", &DeviceListResponseV2::devices)}; }
};

template <>
struct Members<DeviceUpdateRequest> {
  static constexpr std::string_view name = "DeviceUpdateRequest";
  static auto members() { return std::tuple{req("name", &DeviceUpdateRequest::name), opt("cert", &DeviceUpdateRequest::cert)}; }
};

template <>
struct Members<DeviceView> {
  static constexpr std::string_view name = "DeviceView";
  static auto members() {
    using V = DeviceView;
    return std::tuple{req("id", &V::id),
                      req("name", &V::name),
                      req("platform", &V::platform),
                      req("createdAt", &V::created_at),
                      opt_null("lastSeenAt", &V::last_seen_at),
                      req("current", &V::current)};
  }
};

PW_PROTO_EXTERN(DeviceInfoV2);
PW_PROTO_EXTERN(DeviceListResponseV2);
PW_PROTO_EXTERN(DeviceUpdateRequest);
PW_PROTO_EXTERN(DeviceView);

}  // namespace plumwick::proto
