// The interface's device list from the server's.
#include "engine/proto/devices.h"

namespace plumwick::proto {

// Keeps the server's order and copies every device without `revoked_at`, even one with revocation
// time 0.
std::vector<DeviceView> devices_to_views(const std::vector<DeviceInfoV2>& devices, std::string_view own_device_id) {
  std::vector<DeviceView> out;
  for (const DeviceInfoV2& d : devices) {
    if (d.revoked_at) continue;
    // The view's `current` comes from the id comparison alone; the server's `d.current` is not
    // read.
    out.push_back(DeviceView{d.id, d.name, d.platform, d.created_at, d.last_seen_at, d.id == own_device_id});
  }
  return out;
}


PW_PROTO_INSTANTIATE(DeviceInfoV2);
PW_PROTO_INSTANTIATE(DeviceListResponseV2);
PW_PROTO_INSTANTIATE(DeviceUpdateRequest);
PW_PROTO_INSTANTIATE(DeviceView);

}  // namespace plumwick::proto
